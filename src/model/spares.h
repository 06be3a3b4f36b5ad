#pragma once
// Idle objects kept for the next taker, so that what is costly to make afresh (memory whose
// pages have been touched) is made once per process and used again.

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace model {

// Thread-safe. Keeps at most `keep` of what it is given and lets the rest go. The one given
// back last is taken first: the likeliest to have its pages in place.
template <class T>
class Spares {
 public:
  explicit Spares(std::size_t keep) : keep_(keep) {}
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;

  // A kept one, or nullopt when none is kept.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return std::nullopt;
    std::optional<T> item(std::move(kept_.back()));
    kept_.pop_back();
    return item;
  }
  // Keeps `item` for a later take, or lets it go when `keep` are kept already.
  void give(T item) {
    std::lock_guard lock(mutex_);
    if (kept_.size() < keep_) kept_.push_back(std::move(item));
  }

 private:
  std::mutex mutex_;
  std::vector<T> kept_;
  const std::size_t keep_;
};

}  // namespace model
