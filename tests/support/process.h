#pragma once
// Child processes for tests: run the engine (or any program) with arguments,
// standard input and environment, and collect its output and exit status.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;       // exit status, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, 0 otherwise
  std::string out;       // standard output
  std::string err;       // standard error
};

struct RunOptions {
  std::optional<std::string> input;  // standard input; absent: /dev/null
  std::map<std::string, std::string> env;       // variables set on top of the parent's
  std::vector<std::string> unset_env;           // variables removed
  std::optional<std::string> cwd;
  std::chrono::milliseconds timeout{60000};     // the child is killed after this
};

// Runs `program` with `args` and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// Runs the built engine `verrow` with `args`.
RunResult verrow(const std::vector<std::string>& args, const RunOptions& options = {});

// A long-running child whose standard error is collected; killed (SIGKILL) on destruction
// unless it has been waited for.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits up to `timeout` for the child to end; nullopt if it is still running.
  std::optional<RunResult> wait(std::chrono::milliseconds timeout);
  // Reads what standard error has collected so far, waiting up to `timeout`
  // until it contains `needle`. True if found.
  bool wait_for_stderr(const std::string& needle, std::chrono::milliseconds timeout);
  const std::string& err() const { return err_; }

 private:
  void drain(int wait_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool done_ = false;
};

// Holds the lock of `file` (flock) in another process until destroyed, as a second
// Verrow process would.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file);

 private:
  Child child_;
};

// The first port of the kernel's own range (connect() and binds to port 0 take theirs from
// it); a port below it is never taken by a client's connection of another test.
int kernel_ports_start();

// A TCP port on 127.0.0.1 that was free a moment ago, outside the kernel's own range, and
// handed to no other test process while this one runs.
int free_port();

}  // namespace testing_support
