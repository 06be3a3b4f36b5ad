#include "client/transfer_window.h"

namespace client {

bool TransferWindow::start(std::size_t item, const Request& request, std::size_t tag) {
  if (auto started = http_.start(request, tag); !started) {
    fail_at(item, std::move(started).error());
    return false;
  }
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
    if (std::optional<HttpClient::Finished> done = http_.finished_or_woken())
      policy.answered(*this, done->tag, std::move(done->answer));
  }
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
