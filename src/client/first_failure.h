#pragma once
// The one rule for a failure among items carried in the order of a file, whatever order
// they finish in.

#include <cstddef>
#include <optional>
#include <utility>

#include "model/core/error.h"

namespace client {

// The failure of items carried in the order of a file: the first in that order, whichever
// came first in time. Nothing after it counts any more.
class FirstFailure {
 public:
  void fail_at(std::size_t item, model::Error error) {
    if (!failure_ || item < failure_->first) failure_.emplace(item, std::move(error));
  }
  // Whether `item` comes before the failure, if there is one.
  bool before(std::size_t item) const { return !failure_ || item < failure_->first; }
  explicit operator bool() const { return failure_.has_value(); }
  const model::Error& error() const { return failure_->second; }

 private:
  std::optional<std::pair<std::size_t, model::Error>> failure_;
};

}  // namespace client
