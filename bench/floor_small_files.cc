// The design floor of syncing many small files: the durable file steps that the protocol
// requires for each file, done with nothing else (no hashing, no network, no JSON), from
// prepared buffers, on the file system under test. Each atomic rewrite is a temporary file,
// one write, a flush, a rename and a flush of the directory.
//
//   floor_small_files DIR up|down FILES FILE_BYTES HISTORY_BYTES MANIFEST_BYTES STATE_BYTES
//
// up, per file: the server stores the chunk, writes the history file and rewrites
// manifest.json; the client rewrites state.json. down, per file: the client stores the
// chunk in its cache, writes and flushes the assembled file and renames it to its staged
// name, rewrites state.json with the pending replacement, renames the staged file into the
// folder and flushes that directory, and rewrites state.json again. manifest.json and
// state.json grow evenly from nothing to the final sizes given.
// Prints "total_s last_file_ms", then the seconds of each kind of step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  if (ok) return;
  std::perror(what);
  std::exit(1);
}

void flush_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  check(fd >= 0 && ::fsync(fd) == 0 && ::close(fd) == 0, dir.c_str());
}

void write_flushed(const std::string& path, const char* bytes, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  check(fd >= 0, path.c_str());
  check(::write(fd, bytes, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0 && ::close(fd) == 0,
        path.c_str());
}

void atomic_rewrite(const std::string& dir, const std::string& name, const char* bytes, std::size_t size) {
  std::string temporary = dir + "/.tmp-" + name;
  write_flushed(temporary, bytes, size);
  check(::rename(temporary.c_str(), (dir + "/" + name).c_str()) == 0, name.c_str());
  flush_directory(dir);
}

// Seconds spent per kind of step.
struct Split {
  std::map<std::string, double> seconds;
  template <class F>
  void time(const char* kind, F&& step) {
    auto start = Clock::now();
    step();
    seconds[kind] += std::chrono::duration<double>(Clock::now() - start).count();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s DIR up|down FILES FILE_BYTES HISTORY_BYTES MANIFEST_BYTES STATE_BYTES\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1], mode = argv[2];
  const std::size_t files = std::strtoull(argv[3], nullptr, 10), file_bytes = std::strtoull(argv[4], nullptr, 10),
                    history_bytes = std::strtoull(argv[5], nullptr, 10),
                    manifest_bytes = std::strtoull(argv[6], nullptr, 10),
                    state_bytes = std::strtoull(argv[7], nullptr, 10);
  const bool up = mode == "up";
  check(up || mode == "down", "mode");
  const std::vector<char> bytes(2 * std::max({file_bytes, history_bytes, manifest_bytes, state_bytes}) + 1, 'x');
  for (const char* sub : {"", "/chunks", "/history", "/folder"}) {
    std::string path = dir + sub;
    check(::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST, path.c_str());
  }

  Split split;
  auto start = Clock::now();
  double last_file_ms = 0;
  for (std::size_t i = 0; i < files; ++i) {
    auto file_start = Clock::now();
    const std::size_t manifest_size = manifest_bytes * (i + 1) / files, state_size = state_bytes * (i + 1) / files;
    const std::string name = "file-" + std::to_string(i);
    if (up) {
      split.time("chunk", [&] { atomic_rewrite(dir + "/chunks", name, bytes.data(), file_bytes); });
      split.time("history", [&] { atomic_rewrite(dir + "/history", name, bytes.data(), history_bytes); });
      split.time("manifest", [&] { atomic_rewrite(dir, "manifest.json", bytes.data(), manifest_size); });
      split.time("state", [&] { atomic_rewrite(dir, "state.json", bytes.data(), state_size); });
    } else {
      split.time("chunk", [&] { atomic_rewrite(dir + "/chunks", name, bytes.data(), file_bytes); });
      split.time("placement", [&] {
        write_flushed(dir + "/assembly", bytes.data(), file_bytes);
        check(::rename((dir + "/assembly").c_str(), (dir + "/staged").c_str()) == 0, "staged");
      });
      // The pending record is about one entry more than the state.
      split.time("state", [&] { atomic_rewrite(dir, "state.json", bytes.data(), state_size + state_bytes / files); });
      split.time("placement", [&] {
        check(::rename((dir + "/staged").c_str(), (dir + "/folder/" + name).c_str()) == 0, "placed");
        flush_directory(dir + "/folder");
      });
      split.time("state", [&] { atomic_rewrite(dir, "state.json", bytes.data(), state_size); });
    }
    last_file_ms = std::chrono::duration<double, std::milli>(Clock::now() - file_start).count();
  }
  std::printf("%.3f %.2f", std::chrono::duration<double>(Clock::now() - start).count(), last_file_ms);
  for (const auto& [kind, seconds] : split.seconds) std::printf(" %s=%.3f", kind.c_str(), seconds);
  std::printf("\n");
}
