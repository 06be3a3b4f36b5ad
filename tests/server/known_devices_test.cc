// The look-up of a request head's token that decides where its body's room comes from.

#include "server/known_devices.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "model/core/hash.h"
#include "server_root.h"

namespace {

using handler_tests::bearer;
using handler_tests::ServerRoot;

TEST(KnownDevices, KnowsTheTokensOfTheStoresDevicesAndTheirAccounts) {
  ServerRoot root;
  std::string alice_id = root.add_account("alice", "alice password 1");
  std::string owner = root.add_device("mac");
  std::string alice = root.add_device("laptop", "alice");
  std::string alice_too = root.add_device("desk", "alice");
  auto store = root.open();
  auto known = server::known_devices(store);

  auto owners = known(bearer(owner));
  ASSERT_TRUE(owners);
  EXPECT_NE(*owners, alice_id);
  EXPECT_EQ(known(bearer(alice)), alice_id);
  EXPECT_EQ(known(bearer(alice_too)), alice_id);
  EXPECT_FALSE(known(bearer(std::string(64, '0'))));
  EXPECT_FALSE(known(bearer(store->store.config.devices.at("mac"))));  // the hash is no token
  EXPECT_FALSE(known({}));
  server::Headers lower;
  lower.add("authorization", "bearer " + owner);
  EXPECT_FALSE(known(lower));
}

// While a handler holds the store mutex, the devices as last read are asked, without
// waiting; the next look with the mutex free sees the change.
TEST(KnownDevices, NeverWaitsForTheStoreMutex) {
  ServerRoot root;
  std::string owner = root.add_device("mac");
  auto store = root.open();
  auto known = server::known_devices(store);
  EXPECT_TRUE(known(bearer(owner)));

  // A handler on another thread changes the devices and keeps the mutex meanwhile.
  const std::string added = std::string(64, 'a');
  std::promise<void> changed, asked;
  std::thread handler([&] {
    std::lock_guard held(store->mutex);
    store->store.config.devices["new-mac"] = model::hash(added);
    store->store.config.devices.erase("mac");
    changed.set_value();
    asked.get_future().wait();
  });
  changed.get_future().wait();
  EXPECT_TRUE(known(bearer(owner)));
  EXPECT_FALSE(known(bearer(added)));
  asked.set_value();
  handler.join();
  EXPECT_FALSE(known(bearer(owner)));
  EXPECT_TRUE(known(bearer(added)));
}

}  // namespace
