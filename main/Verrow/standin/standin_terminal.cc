// The stand-in's terminal: unbuffered line input on descriptor 0, so that the event
// loop's poll sees exactly what has not been read yet.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "standin.h"

namespace standin {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) length = 1;
  else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // No overlong forms, surrogates or code points past U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
      (lead == 0xF4 && byte(1) > 0x8F))
    return 0;
  return length;
}

}  // namespace

std::string Terminal::escaped(std::string_view text) {
  std::string shown;
  char code[8];
  while (!text.empty()) {
    const std::size_t length = sequenceLength(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      if (lead == '\n') shown += "\\n";
      else if (lead == '\r') shown += "\\r";
      else if (lead == '\t') shown += "\\t";
      else {
        std::snprintf(code, sizeof code, "\\x%02x", lead);
        shown += code;
      }
      text.remove_prefix(1);
      continue;
    }
    if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      // A C1 control character, U+0080 to U+009F.
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(text[1]));
      shown += code;
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

void Terminal::print(const std::string& line) {
  std::fputs(escaped(line).c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Terminal::printText(const std::string& text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    print(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

std::optional<std::string> Terminal::readLine(const std::string& prompt, bool secure) {
  // Echo goes off before the prompt shows, so no key typed after the prompt is echoed.
  termios saved{};
  bool hidden = secure && ::isatty(0) && ::tcgetattr(0, &saved) == 0;
  if (hidden) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    ::tcsetattr(0, TCSANOW, &silent);
  }
  std::fputs(escaped(prompt).c_str(), stdout);
  std::fflush(stdout);
  std::string line;
  bool ended = false;
  bool interrupted = false;
  for (;;) {
    // Wait for a key or a termination signal, whichever comes first.
    pollfd fds[2] = {{0, POLLIN, 0}, {signals_.descriptor(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ended = true;
      break;
    }
    if (fds[1].revents & POLLIN) {
      interrupted = true;
      break;
    }
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  if (hidden) ::tcsetattr(0, TCSANOW, &saved);
  if (interrupted || (ended && line.empty())) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool Terminal::confirm(const std::string& question) {
  auto answer = readLine(question + " [y/N] ");
  return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
}

}  // namespace standin
