/*
 * Maps a request's bearer token to the account of the device whose token hash matches it, without
 * ever waiting on the store mutex. One KnownDevices object keeps a copy of the configuration's
 * device hashes, sorted by hash. Each call tries the store mutex. Only when it gets the mutex does
 * it compare the copy with the configuration and reread the copy on any difference; otherwise it
 * searches the copy as last read. known_devices wraps one shared object in a std::function, so
 * every copy of that function shares the same cache.
 */
#include "server/known_devices.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "model/core/hash.h"
#include "server/auth.h"

namespace server {
namespace {

class KnownDevices {
 public:
  explicit KnownDevices(std::shared_ptr<StoreMutex> store) : store_(std::move(store)) {}

  std::optional<std::string> operator()(const Headers& headers) {
    std::string_view token = bearer_token(headers);
    if (token.empty()) return std::nullopt;
    const std::string digest = model::hash(token);
    // try_to_lock means that while another thread holds the store, the lookup uses the cached copy
    // instead of waiting.
    std::unique_lock store(store_->mutex, std::try_to_lock);
    std::lock_guard lock(mutex_);
    if (store.owns_lock()) {
      if (!same_devices()) read_devices();
      // The store mutex is released before the search, which needs only the copy under mutex_.
      store.unlock();
    }
    // A binary search by hash; it is valid because read_devices sorts devices_ by hash.
    auto found = std::lower_bound(devices_.begin(), devices_.end(), digest,
                                  [](const Device& device, const std::string& d) { return device.hash < d; });
    if (found == devices_.end() || found->hash != digest) return std::nullopt;
    return found->account;
  }

 private:
  struct Device {
    std::string hash;
    std::string account;
  };

  // Under both locks.
  std::string account_of(const std::string& device) const {
    const auto& links = store_->store.config.device_accounts;
    auto link = links.find(device);
    // A device with no link maps to itself: device "d1" missing from device_accounts yields
    // account "d1".
    return link == links.end() ? device : link->second;
  }

  void read_devices() {
    devices_.clear();
    for (const auto& [device, hash] : store_->store.config.devices) devices_.push_back({hash, account_of(device)});
    std::sort(devices_.begin(), devices_.end(), [](const Device& a, const Device& b) { return a.hash < b.hash; });
  }

  // True only when the sizes match and each configured device's hash is in the copy with the same
  // account, so a changed link also forces a reread.
  bool same_devices() const {
    const auto& devices = store_->store.config.devices;
    if (devices.size() != devices_.size()) return false;
    return std::all_of(devices.begin(), devices.end(), [&](const auto& device) {
      auto found = std::lower_bound(devices_.begin(), devices_.end(), device.second,
                                    [](const Device& known, const std::string& d) { return known.hash < d; });
      return found != devices_.end() && found->hash == device.second && found->account == account_of(device.first);
    });
  }

  std::shared_ptr<StoreMutex> store_;
  std::mutex mutex_;
  std::vector<Device> devices_;  // by hash
};

}  // namespace

std::function<std::optional<std::string>(const Headers&)> known_devices(std::shared_ptr<StoreMutex> store) {
  return [known = std::make_shared<KnownDevices>(std::move(store))](const Headers& headers) {
    return (*known)(headers);
  };
}

}  // namespace server
