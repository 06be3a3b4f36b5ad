#include "scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

namespace testing_support {

namespace {

// Reads the answers file afresh for every request, so a test can change the script
// between two calls; appends one tab-separated line per request to the log.
constexpr const char* server_script = R"PY(
import http.server, ssl, sys
port, cert, key, answers, log = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def any(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        line = "\t".join([self.command, self.path, self.headers.get("Authorization", "-"), data.decode()])
        with open(log, "a") as f:
            f.write(line + "\n")
        status, body = 404, "not scripted"
        with open(answers) as f:
            for entry in f.read().splitlines():
                request, code, text = entry.split("\t", 2)
                if request == self.command + " " + self.path:
                    status, body = int(code), text
        payload = body.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)
    do_GET = do_HEAD = do_PUT = do_POST = any

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", file=sys.stderr, flush=True)
server.serve_forever()
)PY";

// Splits at the first parts - 1 separators and leaves the rest in the last piece, so a body
// containing tabs stays whole. For example, "GET\t/a\t-\tx\ty" with 4 parts gives GET, /a, -, and
// "x\ty". A line with fewer separators gives fewer pieces.
std::vector<std::string> split(const std::string& line, char separator, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < parts) {
    std::size_t end = line.find(separator, start);
    if (end == std::string::npos) break;
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

}  // namespace

ScriptedServer::ScriptedServer() {
  port_ = free_port();
  auto cert = (dir_ / "server.crt").string();
  auto key = (dir_ / "server.key").string();
  // -nodes leaves the key unencrypted so the server can load it, and the IP subjectAltName lets a
  // client that verifies by IP address accept the certificate.
  auto made = run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", key, "-out", cert});
  EXPECT_EQ(made.status, 0) << made.err;
  certificate_ = read_file(cert);
  // The answers file must exist before the server starts, because it is opened on every request.
  write_script();
  write_file(dir_ / "server.py", server_script);
  child_ = std::make_unique<Child>("python3", std::vector<std::string>{(dir_ / "server.py").string(),
                                                                       std::to_string(port_), cert, key,
                                                                       (dir_ / "answers").string(),
                                                                       (dir_ / "requests").string()});
  // ready is printed only after the socket is wrapped in TLS, so waiting for it keeps the first
  // request from racing the startup.
  EXPECT_TRUE(child_->wait_for_stderr("ready", std::chrono::seconds(20))) << child_->err();
}

std::string ScriptedServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void ScriptedServer::answer(const std::string& request, int status, const std::string& body) {
  // The line is appended; because later lines win, this replaces any earlier answer to the same
  // request.
  answers_.push_back(request + "\t" + std::to_string(status) + "\t" + body);
  write_script();
}

void ScriptedServer::reset() {
  answers_.clear();
  write_script();
}

void ScriptedServer::write_script() const {
  // Later lines win, so a new answer for a request replaces the earlier one.
  std::string text;
  for (const std::string& line : answers_) text += line + "\n";
  // Writing beside the target and renaming within the same directory means a request reads either
  // the old file or the new one whole, never a partial write.
  auto temporary = dir_ / "answers.new";
  write_file(temporary, text);
  std::filesystem::rename(temporary, dir_ / "answers");
}

std::vector<SeenRequest> ScriptedServer::take_requests() {
  std::vector<SeenRequest> seen;
  std::istringstream lines(read_file(dir_ / "requests"));
  for (std::string line; std::getline(lines, line);) {
    auto parts = split(line, '\t', 4);
    // Pads any missing fields with empty strings so the four indexes below stay in range.
    parts.resize(4);
    seen.push_back({parts[0], parts[1], parts[2], parts[3]});
  }
  // Removing the log means the next call returns only later requests; the server's append mode
  // recreates the file.
  std::filesystem::remove(dir_ / "requests");
  return seen;
}

}  // namespace testing_support
