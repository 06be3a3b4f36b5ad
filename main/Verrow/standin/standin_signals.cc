// Termination signals through a self-pipe: the only work done in the handler is one
// write, which is safe there.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "standin.h"

namespace standin {

namespace {

int signalWrite = -1;

void noteSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already says that a signal has come.
  (void)::write(signalWrite, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = fds[0];
  signalWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = noteSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

void TerminationSignals::clear() {
  char buffer[64];
  while (::read(read_, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace standin
