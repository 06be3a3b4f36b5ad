#include "server_root.h"

#include <gtest/gtest.h>

#include "accounts/offline.h"
#include "model/hash.h"
#include "model/json_file.h"
#include "model/socket_address.h"
#include "server/account_routes.h"
#include "server/admin.h"
#include "server/chunk_routes.h"
#include "server/open_store.h"

namespace handler_tests {

ServerRoot::ServerRoot() : root_(dir_ / "root") {
  auto made = server::init(root_, *model::SocketAddress::parse("127.0.0.1:8443"));
  EXPECT_TRUE(made) << made.error().chain();
}

std::string ServerRoot::add_device(const std::string& name, const std::optional<std::string>& username) {
  auto output = dir_ / ("invitation-" + std::to_string(++invitations_) + ".json");
  auto added = server::add_device_for(root_, name, username, output);
  EXPECT_TRUE(added) << added.error().chain();
  auto invitation = model::read_json<model::Invitation>(output);
  EXPECT_TRUE(invitation) << invitation.error().chain();
  return invitation ? invitation->token : std::string();
}

std::string ServerRoot::add_account(const std::string& username, const std::string& password) {
  auto info = accounts::add_offline(root_, {.username = username, .display_name = username, .password = password});
  EXPECT_TRUE(info) << info.error().chain();
  return info ? info->id : std::string();
}

std::shared_ptr<server::StoreMutex> ServerRoot::open() {
  auto store = server::open_store(root_);
  EXPECT_TRUE(store) << store.error().chain();
  if (!store) return nullptr;
  return std::make_shared<server::StoreMutex>(std::move(*store));
}

accounts::ServerConfig ServerRoot::config_on_disk() const {
  auto config = model::read_json<accounts::ServerConfig>(root_ / "server.json");
  EXPECT_TRUE(config) << config.error().chain();
  return config ? *config : accounts::ServerConfig{};
}

std::string ServerRoot::server_id() const { return config_on_disk().store_id; }

server::Headers bearer(const std::string& token) {
  server::Headers headers;
  headers.add("Authorization", "Bearer " + token);
  return headers;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == "server.lock") continue;
    files[entry.path().lexically_relative(dir).string()] =
        entry.is_regular_file() ? testing_support::read_file(entry.path()) : "<dir>";
  }
  return files;
}

void upload(server::StoreMutex& store, const std::string& token, const std::string& bytes) {
  auto answer = server::put_chunk(store, bearer(token), model::hash(bytes), bytes);
  EXPECT_EQ(answer.status, 204u) << answer.body;
}

void set_owner_password(server::StoreMutex& store, const std::string& token) {
  auto info = server::change_password_task(
      store, bearer(token), {.username = "owner", .current_password = "", .password = owner_password});
  ASSERT_TRUE(info) << info.error().message;
}

}  // namespace handler_tests
