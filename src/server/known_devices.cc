#include "server/known_devices.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "model/core/hash.h"
#include "server/auth.h"

namespace server {
namespace {

class KnownDevices {
 public:
  explicit KnownDevices(std::shared_ptr<StoreMutex> store) : store_(std::move(store)) {}

  bool operator()(const Headers& headers) {
    std::string_view token = bearer_token(headers);
    if (token.empty()) return false;
    const std::string digest = model::hash(token);
    std::unique_lock store(store_->mutex, std::try_to_lock);
    std::lock_guard lock(mutex_);
    if (store.owns_lock()) {
      if (!same_devices()) {
        hashes_.clear();
        for (const auto& [device, hash] : store_->store.config.devices) hashes_.push_back(hash);
        std::sort(hashes_.begin(), hashes_.end());
      }
      store.unlock();
    }
    return std::binary_search(hashes_.begin(), hashes_.end(), digest);
  }

 private:
  // Under both locks.
  bool same_devices() const {
    const auto& devices = store_->store.config.devices;
    if (devices.size() != hashes_.size()) return false;
    return std::all_of(devices.begin(), devices.end(), [&](const auto& device) {
      return std::binary_search(hashes_.begin(), hashes_.end(), device.second);
    });
  }

  std::shared_ptr<StoreMutex> store_;
  std::mutex mutex_;
  std::vector<std::string> hashes_;  // sorted
};

}  // namespace

std::function<bool(const Headers&)> known_devices(std::shared_ptr<StoreMutex> store) {
  return [known = std::make_shared<KnownDevices>(std::move(store))](const Headers& headers) {
    return (*known)(headers);
  };
}

}  // namespace server
