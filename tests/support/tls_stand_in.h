#pragma once
// A small HTTPS server in Python on 127.0.0.1, standing in for the Verrow server where a
// client test needs answers a real one never gives. The test supplies only how a request
// is answered: `handler` is the body of the handler method `any(self)`, run for every
// method, written at the indentation of a method body (8 spaces). In it `self.answer(status,
// body, headers=())` sends an answer (no body for HEAD), `self.body()` reads the request's
// body, and `args` is the list of the extra arguments.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/certificate.h"
#include "support/process.h"

namespace testing_support {

class TlsStandIn {
 public:
  // Started on `port` with `certificate`, its script written into `dir`; ready (or the test
  // failed) once constructed.
  TlsStandIn(const std::filesystem::path& dir, int port, const Certificate& certificate, const std::string& handler,
             const std::vector<std::string>& args = {});

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const;

 private:
  int port_;
  std::unique_ptr<Child> child_;
};

}  // namespace testing_support
