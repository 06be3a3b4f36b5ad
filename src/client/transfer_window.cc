#include "client/transfer_window.h"

#include <chrono>

#include "model/records.h"

namespace client {
namespace {

using Clock = LinkRate::Clock;

// Bodies on their way at once are as many as end, at the rate shown, within this share of
// the whole-request limit: the rest is the margin for a link whose rate drops meanwhile.
constexpr Clock::duration body_time = whole_request_limit / 2;

bool carries_body(Method method) { return method == Method::put || method == Method::get; }

}  // namespace

bool TransferWindow::room_for_body() const {
  const LinkRate& rate = http_.link_rate();
  return rate.in_flight() < rate.allowed(Clock::now(), model::chunk_size, body_time);
}

bool TransferWindow::start(std::size_t item, const Request& request, std::size_t tag) {
  if (auto started = http_.start(request, tag); !started) {
    fail_at(item, std::move(started).error());
    return false;
  }
  if (carries_body(request.method))
    bodies_[tag] = Body{.timed = http_.link_rate().began(Clock::now()), .sent = request.body.size()};
  return true;
}

model::Status TransferWindow::run(Policy& policy) {
  StartedRequests started(http_);
  for (;;) {
    if (!cut_ && enough_ && *enough_) cut_ = policy.next_item();
    policy.start_requests(*this);
    if (policy.step(*this)) continue;
    if (!policy.unfinished(*this)) break;
    if (http_.running() == 0) {
      policy.wait_beside();
      continue;
    }
    // None: woken, by work beside the connection or because enough was set.
    if (std::optional<HttpClient::Finished> done = http_.finished_or_woken()) {
      if (auto body = bodies_.find(done->tag); body != bodies_.end()) {
        // Only an answer tells that the body moved whole.
        const std::size_t moved =
            done->answer ? body->second.sent + done->answer->body.size() + done->answer->buffer.size : 0;
        http_.link_rate().ended(Clock::now(), body->second.timed, moved);
        bodies_.erase(body);
      }
      policy.answered(*this, done->tag, std::move(done->answer));
    }
  }
  // What is left on its way is given up with the window.
  for (const auto& [tag, body] : bodies_) http_.link_rate().dropped(Clock::now(), body.timed);
  bodies_.clear();
  if (failure_) return model::fail(failure_.error());
  return {};
}

model::Status finish_beside(model::SideThread& finisher, HttpClient& http, const std::function<model::Status()>& finish,
                            const std::function<void(const std::atomic<bool>& enough)>& head_start) {
  std::atomic<bool> failed = false;
  model::Status outcome;
  finisher.begin([&] {
    outcome = finish();
    if (outcome) return;
    failed = true;
    http.wake();
  });
  head_start(failed);
  VERROW_TRY(finisher.wait());
  return outcome;
}

}  // namespace client
