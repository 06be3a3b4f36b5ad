// The stand-in assembled from the environment.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "standin.h"

#ifndef VERROW_BUNDLE_IDENTIFIER
#error "VERROW_BUNDLE_IDENTIFIER must be set by the build"
#endif

namespace standin {

namespace {

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* user = ::getpwuid(::getuid())) return user->pw_dir;
  return "/";
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback.
std::filesystem::path xdgDirectory(const char* variable, std::filesystem::path fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return fallback;
}

// The user's data directory, which stands for Application Support.
std::filesystem::path dataDirectory() { return xdgDirectory("XDG_DATA_HOME", homeDirectory() / ".local" / "share"); }

// The app's support folder, where its one-instance lock lives too: every copy of the
// app run by this user finds it there, whatever else its environment holds.
std::filesystem::path supportFolder() { return dataDirectory() / "Verrow"; }

std::filesystem::path runningExecutable(const char* argv0) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0) : path;
}

// A closed terminal must not end the app in the middle of a write.
std::vector<std::string> ignoringBrokenPipes(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

System::System(int argc, char** argv)
    : executable_(runningExecutable(argv[0])),
      terminal_(signals_),
      statusBar_(terminal_, loop_),
      application_(terminal_, loop_, statusBar_, signals_, ignoringBrokenPipes(argc, argv),
                   supportFolder()),
      workspace_(terminal_),
      fileManager_(dataDirectory(), homeDirectory()),
      bundle_(executable_.parent_path().parent_path().parent_path(), VERROW_BUNDLE_IDENTIFIER),
      loginItems_(xdgDirectory("XDG_CONFIG_HOME", homeDirectory() / ".config") / "autostart" /
                      (std::string(VERROW_BUNDLE_IDENTIFIER) + ".desktop"),
                  executable_) {}

platform::Platform System::platform() {
  return platform::Platform{application_, loop_,     background_, loop_,          clock_,         statusBar_, workspace_,
                            fileManager_, bundle_,   host_,       loginItems_,    dateFormatter_, systemLog_};
}

}  // namespace standin
