#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace e2e {

struct Relay::Pair {
  int fds[2] = {-1, -1};       // 0: the client's side, 1: the server's side
  std::string pending[2];      // read from fds[i], still to be written to fds[1 - i]
  // pairs_ holds every pair until the Relay is destroyed, so pump and cut only shut sockets down
  // and the closing happens here; a pair dropped after a failed connect closes the accepted client
  // at once.
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

Relay::Relay(int target_port) : target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 lets the kernel choose a free port, read back by getsockname into port_.
  sockaddr_in address = loopback(0);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("relay: cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Relay::~Relay() {
  // Joining the acceptor first means threads_ no longer grows while it is joined without the
  // mutex.
  stopping_ = true;
  acceptor_.join();
  for (std::thread& t : threads_) t.join();
  ::close(listen_fd_);
}

void Relay::accept_loop() {
  while (!stopping_) {
    pollfd ready{listen_fd_, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    auto pair = std::make_shared<Pair>();
    pair->fds[0] = client;
    pair->fds[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback(target_port_);
    if (::connect(pair->fds[1], reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) continue;
    // Non-blocking sockets let send and recv return EAGAIN, so one slow direction cannot stall the
    // other.
    for (int fd : pair->fds) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::lock_guard guard(mutex_);
    pairs_.push_back(pair);
    threads_.emplace_back([this, pair] { pump(pair); });
  }
}

bool Relay::should_freeze() const { return up_ >= freeze_up_at_ || down_ >= freeze_down_at_; }

void Relay::pump(std::shared_ptr<Pair> pair) {
  char buffer[65536];
  bool ended[2] = {false, false};  // side i sent its end of stream
  bool passed_on[2] = {false, false};  // and that end was passed to the other side
  bool failed = false;
  while (!stopping_ && !failed && !(passed_on[0] && passed_on[1])) {
    if (frozen_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // An end of stream is passed on only once pending is empty, so every byte read before the
      // end reaches the other side first.
      if (ended[i] && pair->pending[i].empty() && !passed_on[i]) {
        ::shutdown(pair->fds[1 - i], SHUT_WR);
        passed_on[i] = true;
      }
    }
    pollfd watch[2];
    for (int i = 0; i < 2; ++i) {
      // Read from a side only once what it sent before has been passed on.
      short events = !ended[i] && pair->pending[i].empty() ? POLLIN : 0;
      if (!pair->pending[1 - i].empty()) events |= POLLOUT;
      watch[i] = {pair->fds[i], events, 0};
    }
    if (::poll(watch, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && !failed; ++i) {
      if (watch[i].revents & POLLOUT) {
        std::string& out = pair->pending[1 - i];
        ssize_t n = ::send(pair->fds[i], out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) out.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) failed = true;
      }
      if ((watch[i].revents & (POLLIN | POLLHUP | POLLERR)) && !ended[i]) {
        ssize_t n = ::recv(pair->fds[i], buffer, sizeof buffer, 0);
        if (n > 0) {
          pair->pending[i].append(buffer, static_cast<std::size_t>(n));
          (i == 0 ? up_ : down_) += static_cast<std::uint64_t>(n);
          // A threshold is checked after the whole read is counted, so the counter can pass it:
          // with freeze_after_up(1000) and a 4096-byte read, up_ is 4096 when frozen_ is set, and
          // those bytes wait in pending until release.
          if (should_freeze()) frozen_ = true;
        } else if (n == 0) {
          ended[i] = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          failed = true;
        }
      }
    }
  }
  for (int fd : pair->fds) ::shutdown(fd, SHUT_RDWR);
}

bool Relay::wait_frozen(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!frozen_) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Relay::release() {
  // Thresholds are lifted before frozen_ is cleared so a pump does not freeze again on its next
  // read.
  freeze_up_at_ = UINT64_MAX;
  freeze_down_at_ = UINT64_MAX;
  frozen_ = false;
}

void Relay::cut() {
  std::lock_guard guard(mutex_);
  for (auto& pair : pairs_)
    for (int fd : pair->fds) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace e2e
