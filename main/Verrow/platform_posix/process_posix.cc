// Child processes over posix_spawn, with a monitor thread per child that reaps it
// and runs the termination handler.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"
#include "posix_error.h"

extern char** environ;

namespace platform {

struct Process::State {
  std::mutex mutex;
  std::condition_variable exitedChanged;
  pid_t pid = -1;
  bool launched = false;
  bool exited = false;
  int waitStatus = 0;
  std::function<void()> handler;
};

namespace {

// The descriptor that the child gets for a stream, and the parent's end of the
// pipe that must be closed after the launch (null for a plain file handle).
struct ChildEnd {
  int descriptor;
  std::shared_ptr<FileHandle> parentCopy;
};

ChildEnd childEnd(const StandardStream& stream, bool childReads) {
  if (auto* handle = std::get_if<std::shared_ptr<FileHandle>>(&stream))
    return {(*handle)->fileDescriptor(), nullptr};
  const auto& pipe = std::get<Pipe>(stream);
  auto& end = childReads ? pipe.fileHandleForReading : pipe.fileHandleForWriting;
  return {end->fileDescriptor(), end};
}

// Waits for the child without reaping it, then reaps it under the lock, so that
// terminate() never signals a process id that may already belong to another process.
void monitor(std::shared_ptr<Process::State> state) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::function<void()> handler;
  {
    std::lock_guard lock(state->mutex);
    int status = 0;
    while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->waitStatus = status;
    state->exited = true;
    handler = std::move(state->handler);
    state->handler = nullptr;
  }
  state->exitedChanged.notify_all();
  if (handler) handler();
}

}  // namespace

Process::Process() : state_(std::make_shared<State>()) {}

// The child and its monitor go on without this object.
Process::~Process() = default;

void Process::setTerminationHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

Status Process::run() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->launched) return std::unexpected(Error{"The process has already been launched"});
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<std::shared_ptr<FileHandle>> parentCopies;
  const std::optional<StandardStream>* streams[] = {&standardInput, &standardOutput, &standardError};
  for (int target = 0; target < 3; ++target) {
    if (!*streams[target]) continue;
    ChildEnd end = childEnd(**streams[target], target == 0);
    posix_spawn_file_actions_adddup2(&actions, end.descriptor, target);
    if (end.parentCopy) parentCopies.push_back(end.parentCopy);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = executableURL.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(posixError("Could not launch " + program, rc));

  for (auto& copy : parentCopies) (void)copy->close();
  {
    std::lock_guard lock(state_->mutex);
    state_->pid = pid;
    state_->launched = true;
  }
  std::thread(monitor, state_).detach();
  return {};
}

void Process::terminate() {
  std::lock_guard lock(state_->mutex);
  if (state_->launched && !state_->exited) ::kill(state_->pid, SIGTERM);
}

void Process::waitUntilExit() {
  std::unique_lock lock(state_->mutex);
  if (!state_->launched) return;
  state_->exitedChanged.wait(lock, [&] { return state_->exited; });
}

int Process::terminationStatus() const {
  std::lock_guard lock(state_->mutex);
  int status = state_->waitStatus;
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return WEXITSTATUS(status);
}

int Process::processIdentifier() const {
  std::lock_guard lock(state_->mutex);
  return state_->pid;
}

Status sendTermination(int processIdentifier) {
  if (processIdentifier <= 1) return std::unexpected(Error{"No process " + std::to_string(processIdentifier)});
  if (::kill(processIdentifier, SIGTERM) != 0)
    return std::unexpected(posixError("Could not stop process " + std::to_string(processIdentifier), errno));
  return {};
}

}  // namespace platform
