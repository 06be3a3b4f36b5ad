#pragma once
// A stand-in for the Verrow server in client tests: a TLS server on 127.0.0.1, answering
// each "METHOD /path" with the status and body given to it (404 for anything else) and
// recording every request it receives.

#include <memory>
#include <string>
#include <vector>

#include "support/certificate.h"
#include "support/temp_dir.h"
#include "support/tls_stand_in.h"

namespace testing_support {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;  // "-" when the request had none
  std::string body;
};

class ScriptedServer {
 public:
  // On a free port, with a throwaway certificate of its own for 127.0.0.1.
  ScriptedServer();
  // On `port` with `certificate`, where a client was configured to look.
  ScriptedServer(int port, const Certificate& certificate);

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  // The PEM text of the server's certificate.
  const std::string& certificate() const { return certificate_.pem; }

  // From now on `request` ("POST /v1/login") is answered with `status` and `body`.
  // `body` must hold no line feed (compact JSON and one-line texts do not).
  void answer(const std::string& request, int status, const std::string& body);
  // Drops every answer given so far.
  void reset();
  // Every request received since the last call, in order of arrival.
  std::vector<SeenRequest> take_requests();

 private:
  void start(int port);
  void write_script() const;

  TempDir dir_;
  Certificate certificate_;
  std::vector<std::string> answers_;
  std::unique_ptr<TlsStandIn> server_;
};

}  // namespace testing_support
