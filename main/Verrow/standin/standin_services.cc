// The stand-in's system services: clock, xdg-open, host name, XDG autostart entry,
// ICU date formatting and syslog.

#include <syslog.h>
#include <unistd.h>

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "exists_posix.h"
#include "posix_error.h"
#include "standin.h"

namespace standin {

namespace {

// Returns the first PATH entry, in order, where `program` is executable, or nullopt when PATH is
// unset or no entry has it. For example, PATH "/a:/b" tries /a/program and then /b/program.
std::optional<std::filesystem::path> findInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / program;
    if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last entry has no colon after it, so the loop stops here once it has been tried.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The executable as one argument of a desktop entry's Exec key: quoted for the Exec
// rules, then escaped for the entry's string rules.
std::string execArgument(const std::filesystem::path& executable) {
  // Inside double quotes, a backslash goes before each ", `, $ and \, and each % is doubled so it
  // is not read as a field code. For example, /opt/50%$x becomes "/opt/50%%\$x".
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  // The entry's string rules then double each backslash, so the quoted \$ above is written as \\$.
  for (char c : quoted) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

double SystemClock::now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns false after printing the address when no xdg-open is on PATH; otherwise returns whether
// the child ran.
bool Workspace::open(const std::filesystem::path& url) {
  auto opener = findInPath("xdg-open");
  if (!opener) {
    terminal_.print("Open " + url.string());
    return false;
  }
  platform::Process child;
  child.executableURL = *opener;
  child.arguments = {url.string()};
  return child.run().has_value();
}

std::optional<std::string> Host::localizedName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name stays terminated
  // even when it is cut.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

platform::LoginItemService::State AutostartEntry::status() {
  // Only the existence of the entry, following links, decides the state; its contents are not
  // read.
  return platform::existsFollowed(entry_) ? State::enabled : State::notRegistered;
}

platform::Status AutostartEntry::registerMainApp() {
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected(platform::posixError("Could not create " + entry_.parent_path().string(), ec.value()));
  // The entry is written to a .new file and renamed over the old one, so the entry is replaced
  // whole.
  auto temporary = entry_;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Verrow\n"
        << "Comment=Private folder sync on your local network\n"
        << "Exec=" << execArgument(executable_) << "\n"
        << "Terminal=true\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.close();
    // The stream is tested after close, so a failed final flush counts as a failed write and the
    // rename is skipped.
    if (!out) return std::unexpected(platform::Error{"Could not write " + temporary.string()});
  }
  std::filesystem::rename(temporary, entry_, ec);
  if (ec) return std::unexpected(platform::posixError("Could not write " + entry_.string(), ec.value()));
  return {};
}

platform::Status AutostartEntry::unregisterMainApp() {
  std::error_code ec;
  // remove returns false when nothing was removed, so an absent entry is an error, reported as
  // ENOENT.
  if (!std::filesystem::remove(entry_, ec))
    return std::unexpected(platform::posixError("Could not remove " + entry_.string(), ec ? ec.value() : ENOENT));
  return {};
}

std::string DateFormatter::shortDateAndTime(double secondsSince1970) {
  // Built once: the locale and time zone are the process's own.
  static std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort));
  std::string text;
  if (!format) return text;
  icu::UnicodeString formatted;
  // ICU dates count milliseconds, so 1.5 seconds is passed as 1500.
  format->format(secondsSince1970 * 1000.0, formatted);
  formatted.toUTF8String(text);
  return text;
}

// LOG_PERROR also copies each message to standard error.
SystemLog::SystemLog() { ::openlog("Verrow", LOG_PID | LOG_PERROR, LOG_USER); }

void SystemLog::log(const std::string& message) { ::syslog(LOG_NOTICE, "%s", message.c_str()); }

}  // namespace standin
