// The ports the test servers listen on: test processes run side by side, and two of them
// handed one port would let a client speak to another test's server.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "support/process.h"

namespace {

TEST(FreePort, ProcessesRunningAtOnceGetPortsOfTheirOwnOutsideTheKernelsRange) {
  constexpr int processes = 4, each = 50;
  std::vector<int> pipes;
  std::vector<pid_t> children;
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  for (int p = 0; p < processes; ++p) {
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ports[0]);
      close(release[1]);
      for (int i = 0; i < each; ++i) {
        int port = testing_support::free_port();
        if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
      }
      close(ports[1]);
      // Alive, and so holding its ports, until every process has taken its own.
      char ignored;
      (void)read(release[0], &ignored, 1);
      _exit(0);
    }
    close(ports[1]);
    pipes.push_back(ports[0]);
    children.push_back(child);
  }
  std::multiset<int> seen;
  for (int fd : pipes) {
    int port = 0;
    while (read(fd, &port, sizeof port) == sizeof port) seen.insert(port);
    close(fd);
  }
  close(release[1]);
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(release[0]);

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(processes * each));
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size()) << "a port was handed out twice";
  EXPECT_LT(*seen.rbegin(), testing_support::kernel_ports_start());
}

}  // namespace
