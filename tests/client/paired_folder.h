#pragma once
// A paired folder made directly from the records, without a server: a sync folder with its
// state directory, state.json and a config file whose server is a free port on 127.0.0.1.
// Nothing listens there unless a test starts something, so a request fails at once:
// operations that must not touch the network can be run on it, and crash points can be
// set up by writing state.json by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/layout.h"
#include "client/records.h"
#include "client/session.h"
#include "model/core/hash.h"
#include "model/json_file.h"
#include "support/certificate.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

// The Content of `bytes` when they fit in one chunk.
inline model::Content small_content(const std::string& bytes) {
  model::Content content{.hash = model::hash(bytes), .size = bytes.size(), .chunks = {}};
  if (!bytes.empty()) content.chunks.push_back(model::hash(bytes));
  return content;
}

inline model::Entry server_entry(std::uint64_t revision, std::optional<model::Content> content) {
  return {.revision = revision, .content = std::move(content), .device = "other-mac", .time = 1700000000};
}

struct PairedFolder {
  TempDir root;
  std::filesystem::path folder = root / "sync";
  std::filesystem::path state_dir = client::layout::state_dir(folder);
  std::filesystem::path config_path = root / "client.json";
  client::ClientConfig config;
  int port = free_port();

  PairedFolder() {
    std::filesystem::create_directories(state_dir);
    std::filesystem::permissions(state_dir, std::filesystem::perms::owner_all);
    config.invitation = {.server_id = std::nullopt,
                         .account = std::nullopt,
                         .protocol = 1,
                         .server = "https://127.0.0.1:" + std::to_string(port),
                         .certificate = test_certificate().pem,
                         .device = "this-mac",
                         .token = std::string(64, 'a'),
                         .store_id = "store-1"};
    config.folder = folder;
    config.interval_seconds = 5;
    write_config();
    write_state({.store_id = "store-1", .files = {}, .pending = std::nullopt});
  }

  void write_config() const { ASSERT_TRUE(model::write_json(config_path, config)); }
  void write_state(const client::LocalState& state) const {
    ASSERT_TRUE(model::write_json(client::layout::state_file(state_dir), state));
  }
  client::LocalState read_state() const {
    auto state = model::read_json<client::LocalState>(client::layout::state_file(state_dir));
    EXPECT_TRUE(state) << state.error().chain();
    return state ? *state : client::LocalState{};
  }
  std::string state_text() const { return read_file(client::layout::state_file(state_dir)); }

  // Puts `bytes` where a finished download of them is staged.
  std::filesystem::path stage(const std::string& bytes) const {
    auto staged = client::layout::staged_file(state_dir, model::hash(bytes));
    write_file(staged, bytes);
    return staged;
  }
  // Puts `bytes` into the chunk cache under their id.
  void cache(const std::string& bytes) const {
    write_file(client::layout::chunk_cache_file(state_dir, model::hash(bytes)), bytes);
  }

  // The recovery folders made so far.
  std::vector<std::filesystem::path> recovery_folders() const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(client::layout::recovered_dir(state_dir), error))
      found.push_back(entry.path());
    return found;
  }

  model::Result<client::Session> open() const { return client::Session::open(config_path); }
};

}  // namespace testing_support
