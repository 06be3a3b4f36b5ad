/*
 * The one error of a subcommand missing from this build.
 */
#include "main/commands.h"

namespace cli {

std::unexpected<model::Error> not_available() { return model::fail("not available in this build"); }

}  // namespace cli
