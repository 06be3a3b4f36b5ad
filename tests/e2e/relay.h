#pragma once
// A TCP relay on 127.0.0.1 in front of the server, for seeing and steering traffic from
// outside the client: it counts the bytes that pass each way (TLS records, so an upload of
// N bytes of file data shows as a little over N), and can freeze, holding every connection
// still, so that a test can act at a chosen moment of a transfer (change a file, kill the
// client or the server) before letting it go on.
//
// The server's certificate names its IP address, not its port, so a client whose config
// names the relay's port verifies the server through it unchanged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

class Relay {
 public:
  explicit Relay(int target_port);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // Bytes forwarded from clients to the server, and back, since the last reset.
  std::uint64_t up() const { return up_; }
  std::uint64_t down() const { return down_; }
  void reset() {
    up_ = 0;
    down_ = 0;
  }

  // Freezes every connection once `up` (or `down`) passes `bytes`; nothing more is
  // forwarded until `release`. Frozen connections keep their sockets open.
  void freeze_after_up(std::uint64_t bytes) { freeze_up_at_ = bytes; }
  void freeze_after_down(std::uint64_t bytes) { freeze_down_at_ = bytes; }
  // Waits until the relay froze; false after `timeout`.
  bool wait_frozen(std::chrono::milliseconds timeout) const;
  void release();
  // Closes every open connection (both sides), frozen or not.
  void cut();

 private:
  struct Pair;
  void accept_loop();
  void pump(std::shared_ptr<Pair> pair);
  bool should_freeze() const;

  int listen_fd_ = -1;
  int port_ = 0;
  int target_port_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<std::uint64_t> up_{0}, down_{0};
  std::atomic<std::uint64_t> freeze_up_at_{UINT64_MAX}, freeze_down_at_{UINT64_MAX};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Pair>> pairs_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace e2e
