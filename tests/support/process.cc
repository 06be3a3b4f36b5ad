/*
 * Starts child processes with fork and execvp, with three pipes for their standard streams, and
 * either runs one to the end with run or keeps one running as a Child. run feeds standard input
 * through a nonblocking pipe while it polls standard output and error, so a child that fills one
 * pipe while waiting on another keeps going, then reaps it with waitpid. Child writes its input at
 * once and gathers output only while wait, wait_for_stderr or drain loop. free_port draws a random
 * port below the kernel's range, claims it with an flock on a file in the temporary directory, and
 * checks that it binds on loopback.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {
namespace {

// Both ends of each pipe for the child's standard streams, -1 until pipe2 fills them; index 0 is
// the read end and 1 the write end.
struct Pipes {
  int in[2]{-1, -1};
  int out[2]{-1, -1};
  int err[2]{-1, -1};
};

// Returns the child's pid, with the parent holding p.in[1], p.out[0] and p.err[0]; the child's
// ends are closed here, so reads see end of file once the child and anything it started close
// theirs.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
            Pipes& p) {
  // O_CLOEXEC keeps the original pipe descriptors out of the executed program, while the dup2
  // copies on 0, 1 and 2 lack that flag and so survive exec.
  if (pipe2(p.in, O_CLOEXEC) != 0 || pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.input) {
      dup2(p.in[0], 0);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    // A failing chdir or exec ends the child with status 127 through _exit, which skips the atexit
    // handlers and stdio buffers copied from the parent.
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(127);
    // Removals come before additions, so a name in both unset_env and env ends up set.
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    // An ignored SIGPIPE would stay ignored across exec, so the default is restored for the
    // program.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  close(p.in[0]);
  close(p.out[1]);
  close(p.err[1]);
  return pid;
}

// Only one of the two branches holds for a reaped child; the other field keeps its RunResult
// default.
void fill(RunResult& r, int wstatus) {
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
}

// True while the stream may have more: after data, or after a read cut short by a signal. End of
// file or any other error gives false, and the caller then closes the descriptor.
bool read_some(int fd, std::string& into) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && errno == EINTR;
}

}  // namespace

// The loop ends when both output pipes reach end of file or when the deadline passes; on timeout
// the child gets SIGKILL, waitpid reaps it, and the result carries signal 9 with whatever output
// had arrived.
RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipes p;
  pid_t pid = spawn(program, args, options, p);
  RunResult r;
  std::string input = options.input.value_or("");
  size_t written = 0;
  int in_fd = p.in[1];
  // Empty or absent input closes the write end at once, so the child reads end of file; otherwise
  // the end is made nonblocking so a full pipe gives EAGAIN instead of stalling the loop that
  // empties stdout and stderr.
  if (written == input.size()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = p.out[0], err_fd = p.err[0];
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Recomputed each pass so poll never waits past the deadline: a 60000 ms timeout with 59990 ms
    // spent gives a 10 ms poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // EINTR just starts another pass; any other poll failure leaves the loop and goes on to
    // waitpid.
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Any event counts, POLLHUP and POLLERR included, so a closed peer shows up through the read
      // or write that follows.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write error other than EAGAIN or EINTR counts all input as sent, so the pipe is closed
        // and reading goes on.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else if (fds[i].fd == out_fd) {
        if (!read_some(out_fd, r.out)) {
          close(out_fd);
          out_fd = -1;
        }
      } else if (fds[i].fd == err_fd) {
        if (!read_some(err_fd, r.err)) {
          close(err_fd);
          err_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int wstatus = 0;
  // waitpid is retried only while a signal interrupts it.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  fill(r, wstatus);
  return r;
}

RunResult verrow(const std::vector<std::string>& args, const RunOptions& options) {
  return run(VERROW_BIN, args, options);
}

// Input goes in one write, and the write end is then closed so the child reads end of file next;
// the output pipes are made nonblocking so drain reads until EAGAIN without stalling.
Child::Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipes p;
  pid_ = spawn(program, args, options, p);
  if (options.input) {
    ssize_t ignored = write(p.in[1], options.input->data(), options.input->size());
    (void)ignored;
  }
  close(p.in[1]);
  out_fd_ = p.out[0];
  err_fd_ = p.err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

// A child not yet reaped by wait is killed and reaped here; once wait has reaped it, done_ keeps
// this from signalling a pid that may have been reused.
Child::~Child() {
  if (!done_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int wstatus;
    waitpid(pid_, &wstatus, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// After wait has reaped the child its pid may belong to another process, so the signal is dropped
// then.
void Child::signal(int sig) {
  if (!done_) kill(pid_, sig);
}

// Waits up to wait_ms for either pipe to become readable, then reads both until they would block
// or reach end of file. With 0 it only gathers what is already there; a poll result of zero or
// less returns without reading.
void Child::drain(int wait_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, wait_ms) <= 0) return;
  char buf[65536];
  ssize_t n;
  while ((n = read(out_fd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<size_t>(n));
  while ((n = read(err_fd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<size_t>(n));
}

// Drains before each waitpid and once more after it succeeds, so output written just before exit
// ends up in the result. Between checks, drain(20) both sleeps and collects, which keeps a child
// writing to a full pipe moving.
std::optional<RunResult> Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    drain(0);
    int wstatus = 0;
    pid_t r = waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      done_ = true;
      drain(0);
      RunResult result;
      fill(result, wstatus);
      result.out = out_;
      result.err = err_;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    drain(20);
  }
}

// Searches all of err_ gathered so far, not only new text, so a needle seen earlier returns true
// at once.
bool Child::wait_for_stderr(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (err_.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    drain(20);
  }
  return true;
}

// flock -n fails at once instead of queuing when another process holds the lock, so "held" never
// appears and the expectation fails after 20 s. exec lets sleep replace the shell while keeping
// the locked descriptor, so killing the child releases the lock.
LockHolder::LockHolder(const std::filesystem::path& file)
    : child_("flock", {"-n", file.string(), "-c", "echo held >&2; exec sleep 600"}) {
  EXPECT_TRUE(child_.wait_for_stderr("held", std::chrono::seconds(20))) << child_.err();
}

namespace {

bool can_bind(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bound;
}

// A claim lasts as long as this process: its lock file stays open and locked until exit,
// so no other test process running at once is handed the same port. False when another
// holds it; a lock file that cannot be made claims nothing and refuses nothing.
bool claim(int port) {
  static const std::filesystem::path dir = std::filesystem::temp_directory_path() / "verrow-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  int fd = ::open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  close(fd);
  return false;
}

}  // namespace

// Reads the first number of the range file, so "32768 60999" gives 32768; a missing or unreadable
// file, or a value of 0 or less, gives 49152.
int kernel_ports_start() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return in >> low && low > 0 ? low : 49152;
}

int free_port() {
  // Below the kernel's range where there is room; picked at random so that processes
  // starting together rarely try the same one.
  const int start = kernel_ports_start();
  // With start 32768 the range is 22768 to 32767. A start of 1500 leaves 1024 to 1499, under 1000
  // ports, so the whole 1024 to 65535 is used instead.
  int first = std::max(1024, start - 10000), last = start - 1;
  if (last - first < 1000) first = 1024, last = 65535;
  // One generator per process, seeded once from random_device, so processes started at the same
  // instant draw different sequences.
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> in_range(first, last);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // A claimed port that does not bind stays claimed: it is not tried again.
    int port = in_range(pick);
    if (claim(port) && can_bind(port)) return port;
  }
  throw std::runtime_error("no free port to claim");
}

}  // namespace testing_support
