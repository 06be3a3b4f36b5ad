/*
 * Reads a standard-input record under a size cap and builds a failed command's error report, in
 * which each cause's later lines line up under its first.
 */
#include "main/frame.h"

namespace cli {
namespace {

// `text` after `first`, each further line of it after `rest`.
std::string indented(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out(first);
  for (char c : text) {
    out += c;
    if (c == '\n') out += rest;
  }
  out += '\n';
  return out;
}

}  // namespace

model::Result<std::string> read_input(int fd) {
  // One byte past the limit: a read that fills it shows the input is longer.
  std::string buffer(input_limit + 1, '\0');
  std::size_t filled = VERROW_TRY(model::read_up_to(fd, buffer));
  if (filled > input_limit) return model::fail("input too large");
  buffer.resize(filled);
  return buffer;
}

std::string error_report(const model::Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  std::vector<std::string> causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) return out + indented(causes.front(), "    ", "    ");
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string number = std::to_string(i);
    // Right-aligns the index in five characters, so cause 3 gets "    3: " and its further lines
    // seven spaces.
    if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
    out += indented(causes[i], number + ": ", "       ");
  }
  return out;
}

}  // namespace cli
