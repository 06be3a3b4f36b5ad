#pragma once
// The hand-written HTTP/2 client of the tests over a TLS connection to 127.0.0.1.

#include <memory>

#include "harness.h"
#include "support/h2_raw.h"

namespace harness {

// A TLS connection offering "h2" (from the address `source`, if given) and a RawClient over it.
struct RawH2 {
  explicit RawH2(int port, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& settings = {},
                 bool acknowledge_settings = false, const char* source = nullptr)
      : socket(std::make_unique<TlsSocket>(port, std::vector<std::string>{"h2"}, source)),
        client(testing_support::h2::Transport{[s = socket.get()](std::string_view b) { return s->send(b); },
                                              [s = socket.get()](std::chrono::milliseconds w) { return s->receive(w); },
                                              [s = socket.get()] { return s->closed(); }},
               settings, acknowledge_settings) {}

  std::unique_ptr<TlsSocket> socket;
  testing_support::h2::RawClient client;
};

}  // namespace harness
