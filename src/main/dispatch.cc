#include <variant>

#include "main/commands.h"

namespace cli {

model::Status dispatch(const Command& command) {
  // Every subcommand record has its own `run` overload; a missing one does not compile.
  return std::visit([](const auto& chosen) { return run(chosen); }, command);
}

}  // namespace cli
