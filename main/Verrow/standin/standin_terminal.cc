// The stand-in's terminal: unbuffered line input on descriptor 0, so that the event
// loop's poll sees exactly what has not been read yet.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "standin.h"

namespace standin {

void Terminal::print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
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
  std::fputs(prompt.c_str(), stdout);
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
