#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace testing_support {

namespace {

// Reads the answers file afresh for every request, so a test can change the script
// between two calls; appends one tab-separated line per request to the log.
constexpr const char* handler = R"PY(
        answers, log = args
        line = "\t".join([self.command, self.path, self.headers.get("Authorization", "-"), self.body().decode()])
        with open(log, "a") as f:
            f.write(line + "\n")
        status, body = 404, "not scripted"
        with open(answers) as f:
            for entry in f.read().splitlines():
                request, code, text = entry.split("\t", 2)
                if request == self.command + " " + self.path:
                    status, body = int(code), text
        self.answer(status, body.encode())
)PY";

// Splits at most parts - 1 times, so the last piece keeps any further separators: "a\tb\tc\td\te"
// with 4 gives "a", "b", "c", "d\te". A line with fewer separators gives fewer pieces.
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
  certificate_ = make_certificate(dir_ / "server.crt", dir_ / "server.key");
  start(free_port());
}

ScriptedServer::ScriptedServer(int port, const Certificate& certificate) : certificate_(certificate) { start(port); }

void ScriptedServer::start(int port) {
  // The handler opens the answers file on every request, so it must exist, even empty, before the
  // server takes its first one.
  write_script();
  server_ = std::make_unique<TlsStandIn>(dir_.path(), port, certificate_, handler,
                                         std::vector<std::string>{(dir_ / "answers").string(),
                                                                  (dir_ / "requests").string()});
}

std::string ScriptedServer::origin() const { return server_->origin(); }

void ScriptedServer::answer(const std::string& request, int status, const std::string& body) {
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
  auto temporary = dir_ / "answers.new";
  write_file(temporary, text);
  // rename replaces the file in one step within the same directory, so the handler never reads
  // half a script.
  std::filesystem::rename(temporary, dir_ / "answers");
}

std::vector<SeenRequest> ScriptedServer::take_requests() {
  std::vector<SeenRequest> seen;
  std::istringstream lines(read_file(dir_ / "requests"));
  for (std::string line; std::getline(lines, line);) {
    // A body holding tabs stays whole in the fourth piece; resize pads a line with fewer than
    // three tabs with empty strings.
    auto parts = split(line, '\t', 4);
    parts.resize(4);
    seen.push_back({parts[0], parts[1], parts[2], parts[3]});
  }
  // The handler opens the log in append mode, which creates it again on the next request.
  std::filesystem::remove(dir_ / "requests");
  return seen;
}

}  // namespace testing_support
