// The engine's own SHA-256 cost of one pass over files, the unit of the hashing a sync
// requires: the CPU of hashing alone (the reads not counted), in seconds per GiB.
//   bench_hash_pass FILE...   prints "<seconds per GiB>"
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "model/core/hash.h"

namespace {

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::size_t block = 4 << 20;
  auto buffer = std::make_unique<char[]>(block);
  double cpu = 0;
  double bytes = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    model::Sha256 whole;
    for (;;) {
      ssize_t n = ::read(fd, buffer.get(), block);
      if (n < 0) {
        std::perror(argv[i]);
        return 1;
      }
      if (n == 0) break;
      const double t0 = thread_cpu();
      whole.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
      cpu += thread_cpu() - t0;
      bytes += static_cast<double>(n);
    }
    (void)whole.finish();
    ::close(fd);
  }
  if (bytes == 0) return 1;
  std::printf("%.3f\n", cpu / (bytes / (1024.0 * 1024 * 1024)));
  return 0;
}
