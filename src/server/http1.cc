// HTTP/1.1 sessions over the TLS stream: keep-alive, pipelined requests in order,
// "Expect: 100-continue", and the framework's refusals before a handler runs. Beast parses
// the requests; the reads and writes are plain stream operations, which keeps Beast's
// composed operations (and their compile time) out.

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <optional>

#include "model/core/text.h"
#include "server/connection_deadline.h"
#include "server/transport.h"

namespace server::transport {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Room offered to each read; the parser takes from it what it needs.
constexpr std::size_t read_size = 256 * 1024;

class Http1 final : public Connection {
 public:
  Http1(Registry& registry, TlsStream stream, std::string received)
      : Connection(registry), stream_(std::move(stream)), deadline_(stream_.get_executor()) {
    buffer_.commit(asio::buffer_copy(buffer_.prepare(received.size()), asio::buffer(received)));
  }
  ~Http1() override {
    body_room().give_back(held_);
    answer_room().give_back(answer_held_);
  }

  Executor executor() override { return stream_.get_executor(); }

  void start() override { next_request(); }

  void shut_down() override {
    stopping_ = true;
    if (idle_) close();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    set_gone();
    deadline_.cancel();
    error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  enum class Phase { head, body };

  // Between requests: nothing of the next one has arrived yet.
  void next_request() {
    if (stopping_ || closed_) return close();
    parser_.emplace();
    parser_->header_limit(header_size_limit);
    // The body limit is applied once the head is in, so that a request that is too long
    // is still routed (404 and 405 come first) before it is refused.
    parser_->body_limit(boost::none);
    head_timed_ = false;
    if (buffer_.size() > 0) return read(Phase::head);
    idle_ = true;
    set_idle(true);
    deadline_.arm(idle_time_limit, shared_from_this(), [this] { close(); });
    receive(Phase::head);
  }

  // Parses what is buffered; reads more while the phase needs it.
  void read(Phase phase) {
    error_code error;
    while (buffer_.size() > 0 && !parser_->is_done() && !(phase == Phase::head && parser_->is_header_done())) {
      std::size_t used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == http::error::need_more) {
        error = {};
        break;
      }
      if (error) break;
    }
    if (error) return refuse_malformed(phase, error);
    if (phase == Phase::head && parser_->is_header_done()) return on_head();
    if (parser_->is_done()) return handle();
    // What the parser leaves unconsumed in the body is one unfinished chunk-size line (with
    // its extensions) or the trailers, which it takes only whole; the body limit does not
    // count them.
    if (phase == Phase::body && buffer_.size() > header_size_limit)
      return refuse(ApiError{400, "Failed to buffer the request body: " +
                                      make_error_code(http::error::header_limit).message()});
    // The head has one limit from its first byte on; the body one from its last progress,
    // so bytes that never add to it (framing, extensions, trailers) do not keep it open.
    if (phase == Phase::body) {
      if (std::size_t received = parser_->get().body().size(); received > body_received_) {
        body_received(received - body_received_);
        body_received_ = received;
        deadline_.arm(transfer_time_limit, shared_from_this(), [this] { close(); });
      }
    } else if (!head_timed_) {
      head_timed_ = true;
      deadline_.arm(header_time_limit, shared_from_this(), [this] { close(); });
    }
    receive(phase);
  }

  void receive(Phase phase) {
    stream_.async_read_some(buffer_.prepare(read_size), [self = shared_from_this(), this, phase](
                                                            const error_code& error, std::size_t n) {
      idle_ = false;
      set_idle(false);
      if (error || closed_) return close();  // a request cut short has nobody to answer
      buffer_.commit(n);
      read(phase);
    });
  }

  void refuse_malformed(Phase phase, const error_code& error) {
    if (error == http::error::header_limit) {
      Request unread;
      return refuse(admit(registry_.routes(), unread, true, std::nullopt).error());
    }
    if (error == http::error::body_limit) return refuse(too_large_error());
    if (phase == Phase::head) return refuse(Response(400, "", ""));
    refuse(ApiError{400, "Failed to buffer the request body: " + error.message()});
  }

  void on_head() {
    const auto& head = parser_->get();
    request_ = Request{};
    request_.method = std::string(head.method_string());
    std::string_view target = head.target();
    request_.path = std::string(target.substr(0, target.find('?')));
    for (const auto& field : head) request_.headers.add(std::string(field.name_string()), std::string(field.value()));
    keep_alive_ = head.keep_alive();
    version_ = head.version();
    recognise(request_.headers);

    std::optional<std::uint64_t> announced;
    if (parser_->content_length()) announced = *parser_->content_length();
    auto route = admit(registry_.routes(), request_, false, announced);
    if (!route) return refuse(std::move(route.error()));
    route_ = *route;
    parser_->body_limit(body_limit);
    if (parser_->is_done()) return handle();
    body_received_ = 0;
    deadline_.arm(transfer_time_limit, shared_from_this(), [this] { close(); });
    // Room for the whole body is taken before any of it is read, so that bodies waiting
    // for room never hold each other up.
    body_room_ = announced && *announced > 0 ? static_cast<std::size_t>(*announced) : body_limit;
    if (announced && body_room_ >= pooled_body) parser_->get().body() = registry_.routes().buffers()->take();
    start_body();
  }

  // With `granted`, the budget took the room for this connection while it waited. While
  // it waits, the connection is on no deadline: it is not the client that holds it up.
  void start_body(bool granted = false) {
    if (!granted && !body_room().take(body_room_, [weak = weak_from_this(), executor = executor(),
                                                   account = shared_body_room(), room = body_room_] {
          asio::post(executor, [weak, account, room] {
            if (auto connection = weak.lock()) static_cast<Http1&>(*connection).start_body(true);
            else account->give_back(room);
          });
        })) {
      deadline_.disarm();
      return;
    }
    held_ = body_room_;
    if (closed_) return;
    if (granted) deadline_.arm(transfer_time_limit, shared_from_this(), [this] { close(); });
    const auto& head = parser_->get();
    if (auto expect = head.find(http::field::expect);
        expect != head.end() && model::equals_ignoring_ascii_case(expect->value(), "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(go_on),
                               [self = shared_from_this(), this](const error_code& error, std::size_t) {
                                 if (error || closed_) return close();
                                 read(Phase::body);
                               });
    }
    read(Phase::body);
  }

  void handle() {
    deadline_.disarm();
    body_whole(held_);
    request_.body = std::move(parser_->get().body());
    parser_.reset();
    // A GET's answer may be a chunk (and a HEAD reads one): it runs once it has a chunk's
    // room in the answer budget. Meanwhile the connection is on no deadline: it is not the
    // client that waits.
    bool reads = request_.method == "GET" || request_.method == "HEAD";
    if (reads &&
        !answer_room().take(body_limit, [weak = weak_from_this(), executor = executor(),
                                         account = shared_answer_room()] {
          asio::post(executor, [weak, account] {
            if (auto connection = weak.lock()) static_cast<Http1&>(*connection).run(body_limit);
            else account->give_back(body_limit);
          });
        }))
      return;
    run(reads ? body_limit : 0);
  }

  // `answer_room`: taken from the answer budget for the request's answer.
  void run(std::size_t answer_room) {
    answer_held_ = answer_room;
    if (closed_) return;
    dispatch(registry_, *route_, std::move(request_), executor(), shared_from_this(),
             [self = shared_from_this(), this](Response answer) { respond(std::move(answer), false); });
  }

  // An answer before the request was read in full: the rest of it is left unread, so the
  // connection closes after the answer.
  void refuse(Response answer) { respond(std::move(answer), parser_ && !parser_->is_done()); }

  void respond(Response answer, bool unread_input) {
    body_room().give_back(std::exchange(held_, 0));
    // The answer keeps the room its body needs until it has been written.
    std::size_t kept = answer.head ? 0 : std::min(answer.body.size(), answer_held_);
    answer_room().give_back(answer_held_ - kept);
    answer_held_ = kept;
    if (closed_) return;
    bool keep = keep_alive_ && !unread_input && !stopping_;
    auto status = static_cast<http::status>(answer.status);
    output_ = version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    output_ += std::to_string(answer.status) + " " + std::string(http::obsolete_reason(status)) + "\r\n";
    if (!answer.content_type.empty()) output_ += "Content-Type: " + answer.content_type + "\r\n";
    if (answer.status != 204) output_ += "Content-Length: " + std::to_string(answer.content_length()) + "\r\n";
    if (!keep && version_ != 10) output_ += "Connection: close\r\n";
    if (keep && version_ == 10) output_ += "Connection: keep-alive\r\n";
    output_ += "\r\n";
    // The body goes out from the answer itself, after the head; one not sent (an answer to
    // HEAD) goes back for the next request.
    if (!answer.head) body_ = std::move(answer.body);
    else registry_.routes().buffers()->give_back(std::move(answer.body));
    written_ = 0;
    write(keep, unread_input);
  }

  // Head, then body; the deadline counts from the last progress.
  void write(bool keep, bool unread_input) {
    deadline_.arm(transfer_time_limit, shared_from_this(), [this] { close(); });
    auto rest = written_ < output_.size() ? asio::buffer(output_) + written_
                                          : asio::buffer(body_) + (written_ - output_.size());
    stream_.async_write_some(rest, [self = shared_from_this(), this, keep, unread_input](const error_code& error,
                                                                                        std::size_t n) {
      if (error || closed_) return close();
      written_ += n;
      if (written_ < output_.size() + body_.size()) return write(keep, unread_input);
      made_progress();
      std::string().swap(output_);
      registry_.routes().buffers()->give_back(std::exchange(body_, {}));
      answer_room().give_back(std::exchange(answer_held_, 0));
      if (keep) return next_request();
      if (unread_input) return linger();
      close();
    });
  }

  // Closing with unread input makes the kernel reset the connection, which can destroy the
  // answer before the client has read it; so the input is drained for a moment first.
  void linger() {
    error_code ignored;
    stream_.next_layer().shutdown(asio::socket_base::shutdown_send, ignored);
    deadline_.arm(linger_time_limit, shared_from_this(), [this] { close(); });
    discard();
  }

  void discard() {
    stream_.next_layer().async_read_some(asio::buffer(scratch_),
                                         [self = shared_from_this(), this](const error_code& error, std::size_t) {
                                           if (error || closed_) return close();
                                           discard();
                                         });
  }

  TlsStream stream_;
  Deadline deadline_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  const Routes::Route* route_ = nullptr;
  bool keep_alive_ = true;
  unsigned version_ = 11;
  std::string output_;  // the head of the answer being sent
  std::string body_;    // and its body
  std::size_t written_ = 0;
  std::size_t body_received_ = 0;  // of the body, when the deadline was last moved
  std::size_t body_room_ = 0;      // the body's room in the total budget: wanted
  std::size_t held_ = 0;           // and taken, until the answer
  std::size_t answer_held_ = 0;    // taken from the answer budget, until the answer is written
  std::array<char, 16384> scratch_{};
  bool idle_ = false;
  bool head_timed_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Connection> make_http1(Registry& registry, TlsStream stream, std::string received) {
  return std::make_shared<Http1>(registry, std::move(stream), std::move(received));
}

}  // namespace server::transport
