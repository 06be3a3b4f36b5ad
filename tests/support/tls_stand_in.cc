/*
 * Runs a Python HTTPS server as a child process for client tests. The test's handler text is
 * placed between a fixed prologue and epilogue to form one script. The script is written into the
 * given directory and run with python3, with the port, certificate, key and extra arguments on its
 * command line. The constructor waits until the server's startup line appears on stderr.
 */
#include "support/tls_stand_in.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.h"

namespace testing_support {

namespace {

// Ends on the `def any(self):` header, so the handler text placed right after it becomes that
// method's body.
constexpr const char* prologue = R"PY(
import http.server, ssl, sys, time
port, cert, key, args = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""
    def any(self):
)PY";

// Drops back to class-body indentation so that every verb maps to `any`. It then wraps the
// listening socket in TLS and prints the exact line the constructor waits for.
constexpr const char* epilogue = R"PY(
    do_GET = do_HEAD = do_PUT = do_POST = any

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("stand-in listening on 127.0.0.1:%d" % port, file=sys.stderr, flush=True)
server.serve_forever()
)PY";

}  // namespace

TlsStandIn::TlsStandIn(const std::filesystem::path& dir, int port, const Certificate& certificate,
                       const std::string& handler, const std::vector<std::string>& args)
    : port_(port) {
  auto script = dir / "stand_in.py";
  write_file(script, std::string(prologue) + handler + epilogue);
  // The order must match the script's sys.argv reads: port at 1, certificate at 2, key at 3, and
  // the extra arguments from 4 on.
  std::vector<std::string> argv{script.string(), std::to_string(port), certificate.cert_file.string(),
                                certificate.key_file.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<Child>("python3", argv);
  // The whole line: a failed bind's "Address already in use" holds the word "ready".
  EXPECT_TRUE(child_->wait_for_stderr("stand-in listening on 127.0.0.1:" + std::to_string(port) + "\n",
                                      std::chrono::seconds(20)))
      << child_->err();
}

std::string TlsStandIn::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace testing_support
