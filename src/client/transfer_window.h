#pragma once
// What an upload and a download of one file share: a window of requests in flight over one
// connection, as many bodies on their way as the link carries in time, the first failure
// in the order of the file, the stop once the caller has had enough, and the finishing of
// one file beside a head start on the next.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>

#include "client/first_failure.h"
#include "client/http_client.h"
#include "client/link_rate.h"
#include "model/core/error.h"
#include "model/core/side_thread.h"

namespace client {

// Drives the requests of one transfer, whose items (chunks, in the order of the file) a
// policy begins, carries through their requests and ends. Items are begun in order. After
// the first failure nothing after it goes on; once `enough` is set no further item is
// begun, and those begun still go on. Requests that carry a body (PUT, GET) are timed on
// the connection's `LinkRate`, which tells whether one more may start.
class TransferWindow {
 public:
  class Policy {
   public:
    virtual ~Policy() = default;
    // Starts the requests there is room for (`TransferWindow::start`), beginning items
    // while `wanted`.
    virtual void start_requests(TransferWindow& window) = 0;
    // One piece of work that needs no answer (a block read, a chunk handed on); false when
    // there is none to do now.
    virtual bool step(TransferWindow& window) = 0;
    // Whether anything is left to do.
    virtual bool unfinished(const TransferWindow& window) = 0;
    // Waits for work done beside the connection; called while no request runs and `step`
    // has none.
    virtual void wait_beside() {}
    virtual void answered(TransferWindow& window, std::size_t tag, model::Result<Response> answer) = 0;
    // The first item not begun yet.
    virtual std::size_t next_item() const = 0;
  };

  TransferWindow(HttpClient& http, const std::atomic<bool>* enough) : http_(http), enough_(enough) {}

  HttpClient& http() { return http_; }
  std::size_t running() const { return http_.running(); }
  // Whether `item` is still to be carried on: before the first failure, and, once enough,
  // begun already.
  bool wanted(std::size_t item) const { return failure_.before(item) && (!cut_ || item < *cut_); }
  void fail_at(std::size_t item, model::Error error) { failure_.fail_at(item, std::move(error)); }
  // Whether a request with a body may start beside those on their way: a link that has
  // shown itself slow carries fewer at once, so that each ends well within the
  // whole-request limit. Always for the first.
  bool room_for_body() const;
  // Starts a request for `item` tagged `tag`; a request that cannot start is its failure.
  bool start(std::size_t item, const Request& request, std::size_t tag);

  // Runs `policy` until it has nothing left; the first failure, if any.
  model::Status run(Policy& policy);

 private:
  HttpClient& http_;
  const std::atomic<bool>* enough_;
  FirstFailure failure_;
  std::optional<std::size_t> cut_;  // the first item not begun when enough was set
  struct Body {
    LinkRate::Body timed;
    std::size_t sent = 0;  // the request's own bytes
  };
  std::unordered_map<std::size_t, Body> bodies_;  // by tag
};

// Runs `finish` on `finisher` while `head_start` runs on the calling thread, told through
// its flag to begin nothing more once `finish` has failed (`http`, the head start's
// connection, is woken then); returns the outcome of `finish` once both are over.
// Whatever the head start leaves undone, or fails at, is done again by its own transfer.
model::Status finish_beside(model::SideThread& finisher, HttpClient& http, const std::function<model::Status()>& finish,
                            const std::function<void(const std::atomic<bool>& enough)>& head_start);

}  // namespace client
