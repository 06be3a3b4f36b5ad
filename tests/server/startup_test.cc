// What keeps the service from serving: unreadable or unusable TLS files, and a listen
// address that cannot be bound (after the listening line).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "gtest/gtest.h"
#include "harness.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

model::SocketAddress loopback(int port) {
  return model::SocketAddress::parse("127.0.0.1:" + std::to_string(port)).value();
}

struct Outcome {
  model::Status status;
  std::string log;
};

// Runs server::run with empty routes on the calling thread and returns its status with everything
// it printed. It only returns when run does, so tests use it only where run fails or stops on its
// own.
Outcome run_once(const std::filesystem::path& root, int port) {
  testing::internal::CaptureStderr();
  auto status = server::run(root, loopback(port), server::Routes());
  std::string log = testing::internal::GetCapturedStderr();
  return {status, log};
}

// A completed TCP connect means something is listening on the port.
bool accepts_connections(int port) {
  int fd = harness::connect_tcp(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// In an empty directory the certificate is read first: the error names its full path with ENOENT,
// nothing is printed and nothing listens. With the certificate present and the key removed, the
// key's path is named instead.
TEST(Startup, UnreadableFilesAreNamed) {
  testing_support::TempDir root;
  const int port = testing_support::free_port();
  auto outcome = run_once(root.path(), port);
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message(), "cannot read " + (root / "certificate.pem").string());
  EXPECT_EQ(outcome.status.error().os_error(), ENOENT);
  EXPECT_EQ(outcome.log, "");
  EXPECT_FALSE(accepts_connections(port));

  harness::make_certificate(root.path());
  std::filesystem::remove(root / "key.pem");
  outcome = run_once(root.path(), testing_support::free_port());
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message(), "cannot read " + (root / "key.pem").string());
}

TEST(Startup, UnusableKeyIsRefusedBeforeListening) {
  testing_support::TempDir root;
  harness::make_certificate(root.path());
  testing_support::write_file(root / "key.pem", "");
  auto outcome = run_once(root.path(), testing_support::free_port());
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message(), "The private key file contained no keys");
  EXPECT_EQ(outcome.log, "");
}

TEST(Startup, BindFailureComesAfterTheListeningLine) {
  testing_support::TempDir root;
  harness::make_certificate(root.path());
  // Binding with port 0 lets the kernel choose a free port, and getsockname reads it back. The
  // socket is kept listening so the service's own bind fails with EADDRINUSE, yet only after its
  // listening line has been printed.
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);

  auto outcome = run_once(root.path(), port);
  // The port stays taken until run has returned.
  close(taken);
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().os_error(), EADDRINUSE);
  EXPECT_EQ(outcome.log, "Verrow listening on https://127.0.0.1:" + std::to_string(port) + " (LAN only)\n");
}

TEST(Startup, ShutdownAskedBeforeListeningStopsTheServiceOnceItListens) {
  testing_support::TempDir root;
  harness::make_certificate(root.path());
  // The handle is asked to shut down before run starts: run still returns success, and afterwards
  // nothing listens on the port.
  server::ShutdownHandle handle;
  handle.graceful_shutdown(std::chrono::milliseconds(0));
  const int port = testing_support::free_port();
  testing::internal::CaptureStderr();
  auto status = server::run(root.path(), loopback(port), server::Routes(), handle);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(status);
  EXPECT_FALSE(accepts_connections(port));
}

}  // namespace
