/*
 * Reports an unrecoverable failure on standard error, flushed before the abort so that the line is
 * not lost.
 */
#include "model/core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace model {

void fatal(std::string_view reason) {
  std::string line = "fatal: " + std::string(reason) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace model
