// HTTP/2 sessions: an nghttp2 server session driven over the TLS stream. Many streams per
// connection; each complete request goes to the route table, answers go out as they come.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <map>
#include <optional>

#include "server/connection_deadline.h"
#include "server/transport.h"

namespace server::transport {
namespace {

using boost::system::error_code;

// A stream starts without window: once its body has room in the budgets it gets the whole
// body as its window at once (the room is reserved anyway), and never more, so a client
// can send no byte the server has not made room for. Window is never given back for
// bytes received.
constexpr std::int32_t initial_stream_window = 0;
// Until the client acknowledges the settings it may send up to the default window on every
// stream; the connection window (left at its default until then) bounds what all of them
// hold without room. Afterwards no stream can send beyond its grant and the connection
// window only paces the bodies that have room.
constexpr std::int32_t connection_window = static_cast<std::int32_t>(connection_body_budget);
// Output is gathered before each write in pieces up to this size.
constexpr std::size_t io_size = 256 * 1024;
// Input is read in pieces of one TLS record at most, which is all one read gives: a
// connection that sends little costs little.
constexpr std::size_t read_size = 16 * 1024;
// Decoded header lists held by the open streams of one connection: the first
// `own_header_bytes` are the connection's own, the rest, up to `connection_header_budget`,
// is taken from the header room of its address and of all (Registry::header_room). A
// stream whose list finds no room is refused (REFUSED_STREAM). Many ordinary heads fit in
// the connection's own bytes: this system's client sends a few hundred bytes a request.
constexpr std::size_t own_header_bytes = 16 * 1024;
constexpr std::size_t connection_header_budget = header_size_limit + own_header_bytes;
// Requests of one connection at a handler or with an answer not yet gone to the socket;
// later ones wait before they run. The client asks for two chunks at a time.
constexpr std::size_t connection_answer_limit = 4;

class Http2 final : public Connection {
 public:
  Http2(Registry& registry, TlsStream stream, std::string received)
      : Connection(registry), stream_(std::move(stream)), deadline_(stream_.get_executor()),
        received_(std::move(received)) {
    error_code ignored;
    peer_ = stream_.lowest_layer().remote_endpoint(ignored).address();
  }

  ~Http2() override {
    for (auto& [id, stream] : streams_) {
      body_room().give_back(stream.reserved);
      answer_room().give_back(stream.answer_room);
    }
    registry_.header_room().give_back(peer_, shared_header_bytes_);
    if (session_) nghttp2_session_del(session_);
  }

  Executor executor() override { return stream_.get_executor(); }

  void start() override {
    if (!open_session()) return close();
    if (!received_.empty()) {
      std::string early = std::move(received_);
      if (!receive(reinterpret_cast<const std::uint8_t*>(early.data()), early.size())) return;
    }
    read();
    flush();
  }

  void shut_down() override {
    if (closed_ || stopping_) return;
    stopping_ = true;
    // Streams up to the last one seen are still answered; later ones are refused.
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    flush();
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
  struct Stream {
    Request request;
    const Routes::Route* route = nullptr;
    std::size_t header_bytes = 0;
    bool head_over_limit = false;  // the header list passed header_size_limit
    // The framework's refusal, known from the head; sent when the request has ended, so
    // that a client still sending a short body is not reset. The body is not kept.
    std::optional<Response> pending_refusal;
    std::size_t body_bytes = 0;
    std::optional<std::uint64_t> announced;  // the body's Content-Length
    // Taken from the budgets for the whole body (its announced length, else the body limit)
    // before it gets any window: a body given its room can always end, so bodies waiting
    // for room never hold each other up.
    std::size_t reserved = 0;
    bool wants_window = false;  // a body is to come and has no window yet
    bool granted = false;       // has its window: the whole body it may send
    std::int32_t window = 0;    // that window
    // Received before the grant, on the window the settings left it until acknowledged;
    // its connection window comes back only with the grant.
    std::size_t held = 0;
    bool refusal_sent = false;   // a refusal is submitted; what more comes of the request is dropped
    bool request_ended = false;  // the client has ended its side
    std::string answer;     // body being sent
    std::size_t offered = 0;  // of it, put in DATA frames
    std::size_t sent = 0;     // of it, gone to the output
    bool answering = false;    // the answer has a body not yet all gone to the output
    std::size_t answer_room = 0;  // taken from the registry's answer budget
  };

  static Http2& self(void* user_data) { return *static_cast<Http2*>(user_data); }

  bool open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, send_data);
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
      nghttp2_session_callbacks_del(callbacks);
      return false;
    }
    nghttp2_option_set_stream_reset_rate_limit(options, std::numeric_limits<std::uint64_t>::max(), 0);
    nghttp2_option_set_no_auto_window_update(options, 1);
    int failed = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (failed != 0) return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, stream_limit},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(initial_stream_window)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(header_size_limit)},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
  }

  // ---- Input ------------------------------------------------------------------------------

  void read() {
    deadline_.arm(idle_time_limit, shared_from_this(), [this] { on_quiet(); });
    reading_ = true;
    stream_.async_read_some(asio::buffer(input_.get(), read_size),
                            [self = shared_from_this(), this](const error_code& error, std::size_t n) {
                              reading_ = false;
                              if (error || closed_) return close();
                              if (!receive(input_.get(), n)) return;
                              if (lingering_) return discard();
                              if (nghttp2_session_want_read(session_)) read();
                            });
  }

  // The session is over. Closing with unread input makes the kernel reset the connection,
  // which can destroy the last answers before the client has read them; so the sending
  // side is shut and the input drained for a moment first.
  void linger() {
    if (lingering_) return;
    lingering_ = true;
    error_code ignored;
    stream_.lowest_layer().shutdown(asio::socket_base::shutdown_send, ignored);
    deadline_.arm(linger_time_limit, shared_from_this(), [this] { close(); });
    discard();
  }

  void discard() {
    if (reading_ || closed_) return;
    reading_ = true;
    stream_.async_read_some(asio::buffer(input_.get(), read_size), [self = shared_from_this(), this](const error_code& error, std::size_t) {
      reading_ = false;
      if (error || closed_) return close();
      discard();
    });
  }

  // Feeds bytes to the session, starts the requests they completed and sends what is due.
  // False once the connection is closed.
  bool receive(const std::uint8_t* data, std::size_t size) {
    if (nghttp2_session_mem_recv(session_, data, size) < 0) {
      close();
      return false;
    }
    if (resets_exceeded_ && !terminated_) {
      terminated_ = stopping_ = true;
      nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
    }
    if (settings_acknowledged_ && !window_opened_) open_windows();
    if (answers_stalled()) {
      close();
      return false;
    }
    // A terminated session sends no more answers, so it starts no more requests: one run
    // now could apply a change whose answer never leaves.
    run_ready();
    grant_all();
    set_idle(streams_.empty() && handlers_ == 0);
    flush();
    return !closed_;
  }

  // The client now counts every stream's window from zero: the connection window opens,
  // and streams granted before get back the part of their window that the change took.
  void open_windows() {
    window_opened_ = true;
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, connection_window);
    for (auto& [id, stream] : streams_)
      if (stream.granted && !stream.request_ended)
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, id, stream.window);
  }

  // Answers wait with nothing to send, the client's window closed, and none has moved for
  // longer than an answer may stand still: the reader holds them without reading.
  bool answers_stalled() const {
    return unsent_ > 0 && output_.empty() && !writing_ &&
           std::chrono::steady_clock::now() - answer_progress_ > transfer_time_limit;
  }

  // No traffic for a while: nothing is going on unless a handler is still at work, or a
  // body waits for room.
  void on_quiet() {
    if (handlers_ > 0 || budget_wait_) {
      deadline_.arm(idle_time_limit, shared_from_this(), [this] { on_quiet(); });
      return;
    }
    close();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      self(user_data).streams_.try_emplace(frame->hd.stream_id);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers
    Http2& connection = self(user_data);
    Stream* stream = connection.find(frame->hd.stream_id);
    if (!stream || stream->head_over_limit) return 0;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts them.
    std::size_t size = name_length + value_length + 32;
    std::size_t held = connection.header_bytes_ + size;
    if (held > connection_header_budget || !connection.hold_headers(held)) {
      connection.refuse_stream(frame->hd.stream_id);
      return 0;
    }
    connection.header_bytes_ += size;
    stream->header_bytes += size;
    if (stream->header_bytes > header_size_limit) {
      stream->head_over_limit = true;
      return 0;
    }
    std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":method") {
      stream->request.method = std::move(text);
    } else if (key == ":path") {
      stream->request.path = text.substr(0, text.find('?'));
    } else if (!key.starts_with(':')) {
      stream->request.headers.add(std::string(key), std::move(text));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2& connection = self(user_data);
    std::int32_t id = frame->hd.stream_id;
    // A stream still in the map has not been answered and closed yet.
    if (frame->hd.type == NGHTTP2_RST_STREAM && connection.find(id) &&
        !connection.registry_.resets().spend(connection.peer_))
      connection.resets_exceeded_ = true;
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK))
      connection.settings_acknowledged_ = true;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      connection.on_request_head(id, !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM));
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      connection.on_request_end(id);
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                           std::size_t length, void* user_data) {
    Http2& connection = self(user_data);
    Stream* stream = connection.find(id);
    // What is dropped, or kept within a grant, has its connection window back at once.
    if (!stream || stream->refusal_sent) {
      nghttp2_session_consume_connection(connection.session_, length);
      return 0;
    }
    stream->body_bytes += length;
    // Refused as soon as the body passes the limit, not when the client has sent it all.
    if (stream->body_bytes > body_limit) {
      nghttp2_session_consume_connection(connection.session_, length);
      connection.refuse(id, *stream,
                        stream->pending_refusal ? std::move(*stream->pending_refusal) : too_large_error());
      return 0;
    }
    if (stream->pending_refusal) {
      nghttp2_session_consume_connection(connection.session_, length);
      return 0;
    }
    stream->request.body.append(reinterpret_cast<const char*>(data), length);
    connection.body_received(length);
    if (stream->granted)
      nghttp2_session_consume_connection(connection.session_, length);
    else
      stream->held += length;
    return 0;
  }

  // Gives the stream's window back once its body has room in the budgets; until then it
  // waits for a give-back (budget_freed).
  // A body to be dropped (a refusal) costs nothing and gets its window at once.
  void grant(std::int32_t id, Stream& stream) {
    if (!stream.wants_window) return;
    if (!stream.pending_refusal && !stream.refusal_sent) {
      std::size_t room = stream.announced ? static_cast<std::size_t>(*stream.announced) : body_limit;
      if (reserved_ + room > connection_body_budget) return;
      if (prepaid_ >= room) {
        prepaid_ -= room;
      } else if (budget_wait_) {
        return;
      } else if (!body_room().take(room, budget_waker(room))) {
        // Set only now: the waker runs on this connection's own thread, so not before.
        budget_wait_ = true;
        return;
      }
      reserved_ += room;
      stream.reserved = room;
      if (stream.announced && room >= pooled_body) {
        // What arrived before the grant stays in front.
        std::string buffer = registry_.routes().buffers()->take();
        buffer.append(stream.request.body);
        stream.request.body = std::move(buffer);
      } else if (stream.announced) {
        stream.request.body.reserve(room);
      }
    }
    stream.wants_window = false;
    stream.granted = true;
    // One byte past the body: a client ends its stream with an empty DATA frame only while
    // it has window, and a body of unknown length shows with it that it is too long. A byte
    // past an announced length is refused as such.
    stream.window = static_cast<std::int32_t>((stream.announced ? *stream.announced : body_limit) + 1);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, id, stream.window);
    release_held(stream);
  }

  void release_held(Stream& stream) {
    if (stream.held > 0) nghttp2_session_consume_connection(session_, std::exchange(stream.held, 0));
  }

  // Runs once the total budget has taken `room` for this connection, which waited in line.
  std::function<void()> budget_waker(std::size_t room) {
    return [weak = weak_from_this(), executor = executor(), budget = shared_body_room(), room] {
      asio::post(executor, [weak, budget, room] {
        if (auto connection = weak.lock()) static_cast<Http2&>(*connection).budget_freed(room);
        else budget->give_back(room);
      });
    };
  }

  // The room taken for this connection goes to the first stream it fits; what none can
  // use goes back, to whoever waits next.
  void budget_freed(std::size_t room) {
    budget_wait_ = false;
    prepaid_ += room;
    if (!closed_) grant_all();
    body_room().give_back(std::exchange(prepaid_, 0));
    if (!closed_) flush();
  }

  // Safe inside the session's callbacks: sends nothing itself.
  void grant_all() {
    for (auto& [id, stream] : streams_) grant(id, stream);
  }

  // The caller grants and flushes afterwards, outside the session's callbacks.
  void give_back(std::size_t bytes) {
    if (bytes == 0) return;
    reserved_ -= bytes;
    body_room().give_back(bytes);
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    // An early answer is complete: ask the client to stop sending the request.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      Stream* stream = self(user_data).find(frame->hd.stream_id);
      if (stream && stream->refusal_sent && !stream->request_ended)
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
    self(user_data).forget(id);
    return 0;
  }

  // The stream is over for this connection: what it held goes back.
  void forget(std::int32_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Stream& stream = it->second;
    // A handler still waiting for its turn has nobody to answer: it does not run.
    stream.request.hearing.end();
    std::size_t reserved = stream.reserved;
    header_bytes_ -= stream.header_bytes;
    std::size_t needed = header_bytes_ > own_header_bytes ? header_bytes_ - own_header_bytes : 0;
    if (needed < shared_header_bytes_)
      registry_.header_room().give_back(peer_, std::exchange(shared_header_bytes_, needed) - needed);
    release_held(stream);
    answer_out(stream);
    registry_.routes().buffers()->give_back(std::move(stream.request.body));
    streams_.erase(it);
    give_back(reserved);
  }

  // Takes from the shared header room what open header lists of `bytes` need beyond the
  // connection's own; false when it has not that much left.
  bool hold_headers(std::size_t bytes) {
    std::size_t needed = bytes > own_header_bytes ? bytes - own_header_bytes : 0;
    if (needed <= shared_header_bytes_) return true;
    if (!registry_.header_room().take(peer_, needed - shared_header_bytes_)) return false;
    shared_header_bytes_ = needed;
    return true;
  }

  // Its header list does not fit beside those of the other open streams. Safe inside the
  // session's callbacks.
  void refuse_stream(std::int32_t id) {
    forget(id);
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
  }

  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
  }

  void on_request_head(std::int32_t id, bool body_follows) {
    Stream* stream = find(id);
    if (!stream) return;
    stream->wants_window = body_follows;
    recognise(stream->request.headers);
    std::optional<std::uint64_t> announced;
    if (auto length = stream->request.headers.find("content-length")) {
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size()) announced = value;
    }
    auto route = admit(registry_.routes(), stream->request, stream->head_over_limit, announced);
    if (route) {
      stream->route = *route;
      stream->announced = announced;
      return;
    }
    // A body announced too long is refused at once; the other refusals wait for the end of
    // the request.
    if (route.error().status == 413) return refuse(id, *stream, std::move(route.error()));
    stream->pending_refusal = std::move(route.error());
  }

  void on_request_end(std::int32_t id) {
    Stream* stream = find(id);
    if (!stream) return;
    stream->request_ended = true;
    if (stream->refusal_sent) return;
    if (stream->pending_refusal) return refuse(id, *stream, std::move(*stream->pending_refusal));
    ready_.push_back(id);
  }

  void refuse(std::int32_t id, Stream& stream, Response answer) {
    stream.refusal_sent = true;
    stream.wants_window = false;  // what more comes of it is reset
    release_held(stream);
    registry_.routes().buffers()->give_back(std::exchange(stream.request.body, {}));
    give_back(std::exchange(stream.reserved, 0));
    submit(id, stream, std::move(answer));
  }

  // Starts the complete requests, in order, as far as the connection's answer limit lets
  // it. A GET (whose answer may be a chunk) waits until its stream's window is open, so a
  // reader that takes nothing holds no answer; a GET or a HEAD (which reads the chunk)
  // then waits for a place of the answer budget.
  // Not safe inside the session's callbacks: a handler may answer at once.
  void run_ready() {
    if (running_ready_ || terminated_ || closed_) return;
    running_ready_ = true;
    for (auto it = ready_.begin(); it != ready_.end() && handlers_ + unsent_ < connection_answer_limit;) {
      std::int32_t id = *it;
      Stream* stream = find(id);
      if (!stream || stream->refusal_sent) {
        it = ready_.erase(it);
        continue;
      }
      // A HEAD may read the chunk too (one not yet verified), though its answer keeps none of it.
      const std::string& method = stream->request.method;
      bool large = method == "GET" || method == "HEAD";
      if (method == "GET" && (nghttp2_session_get_stream_remote_window_size(session_, id) <= 0 ||
                              nghttp2_session_get_remote_window_size(session_) <= 0)) {
        ++it;
        continue;
      }
      if (large && !answer_prepaid_) {
        if (answer_wait_) break;
        if (!answer_room().take(body_limit, answer_waker())) {
          answer_wait_ = true;  // set only now: the waker runs on this connection's own thread
          break;
        }
        answer_prepaid_ = true;
      }
      it = ready_.erase(it);
      run_request(id, *stream, large && std::exchange(answer_prepaid_, false));
      if (closed_) break;
    }
    running_ready_ = false;
  }

  // Runs once the answer budget has taken for this connection the room it waited for.
  std::function<void()> answer_waker() {
    return [weak = weak_from_this(), executor = executor(), answers = shared_answer_room()] {
      asio::post(executor, [weak, answers] {
        auto connection = weak.lock();
        if (!connection) return answers->give_back(body_limit);
        auto& self = static_cast<Http2&>(*connection);
        self.answer_wait_ = false;
        self.answer_prepaid_ = true;
        self.run_ready();
        // Room that no request took goes to whoever waits next.
        if (std::exchange(self.answer_prepaid_, false)) answers->give_back(body_limit);
        self.flush();
      });
    };
  }

  void run_request(std::int32_t id, Stream& stream, bool answer_room) {
    ++handlers_;
    // The body stays held, and counted, until its handler is done with it.
    std::size_t held = std::exchange(stream.reserved, 0);
    body_whole(held);
    std::size_t room = answer_room ? body_limit : 0;
    dispatch(registry_, *stream.route, std::move(stream.request), executor(), shared_from_this(),
             [self = shared_from_this(), this, id, held, room](Response answer) {
               give_back(held);
               answered(id, std::move(answer), room);
             });
  }

  void answered(std::int32_t id, Response answer, std::size_t room) {
    --handlers_;
    made_progress();
    set_idle(streams_.empty() && handlers_ == 0);
    Stream* stream = closed_ ? nullptr : find(id);
    // A stream the client has reset meanwhile is gone: its answer is dropped. Otherwise the
    // answer keeps the room its body needs.
    std::size_t kept = stream && !answer.head ? std::min(answer.body.size(), room) : 0;
    answer_room().give_back(room - kept);
    if (stream) {
      stream->answer_room = kept;
      submit(id, *stream, std::move(answer));
    } else {
      registry_.routes().buffers()->give_back(std::move(answer.body));
    }
    if (closed_) return;
    grant_all();
    run_ready();
    flush();
  }

  // The stream's answer has gone to the output, or the stream is gone: its places are free.
  void answer_out(Stream& stream) {
    if (stream.answering) {
      stream.answering = false;
      --unsent_;
    }
    answer_room().give_back(std::exchange(stream.answer_room, 0));
  }

  // ---- Output -----------------------------------------------------------------------------

  void submit(std::int32_t id, Stream& stream, Response answer) {
    std::string status = std::to_string(answer.status);
    std::string length = std::to_string(answer.content_length());
    auto pair = [](std::string_view name, const std::string& value) {
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    std::vector<nghttp2_nv> headers{pair(":status", status)};
    if (!answer.content_type.empty()) headers.push_back(pair("content-type", answer.content_type));
    if (answer.status != 204) headers.push_back(pair("content-length", length));
    nghttp2_data_provider body{};
    bool with_body = !answer.head && !answer.body.empty();
    if (with_body) {
      stream.answer = std::move(answer.body);
      stream.offered = 0;
      stream.sent = 0;
      body.source.ptr = &stream;
      body.read_callback = read_answer;
      if (unsent_++ == 0) answer_progress_ = std::chrono::steady_clock::now();
      stream.answering = true;
    } else {
      answer_out(stream);
    }
    if (nghttp2_submit_response(session_, id, headers.data(), headers.size(), with_body ? &body : nullptr) != 0)
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    // A body not sent (an answer to HEAD) goes back for the next request.
    registry_.routes().buffers()->give_back(std::move(answer.body));
  }

  // The answer's bytes go from the stream straight to the output (send_data), not through
  // the session's own buffer. One call of the session may offer every answer whose window
  // allows it, so an output that is full defers them until it has been written: it then
  // holds a piece of the answers, never their copy.
  static ssize_t read_answer(nghttp2_session*, std::int32_t id, std::uint8_t*, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void* user_data) {
    Http2& connection = self(user_data);
    if (connection.output_.size() >= io_size) {
      connection.deferred_.push_back(id);
      return NGHTTP2_ERR_DEFERRED;
    }
    Stream& stream = *static_cast<Stream*>(source->ptr);
    std::size_t n = std::min(length, stream.answer.size() - stream.offered);
    stream.offered += n;
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (stream.offered == stream.answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int send_data(nghttp2_session*, nghttp2_frame*, const std::uint8_t* head, std::size_t length,
                       nghttp2_data_source* source, void* user_data) {
    constexpr std::size_t frame_head_size = 9;
    Http2& connection = self(user_data);
    Stream& stream = *static_cast<Stream*>(source->ptr);
    connection.output_.append(reinterpret_cast<const char*>(head), frame_head_size);
    connection.output_.append(stream.answer, stream.sent, length);
    stream.sent += length;
    connection.answer_progress_ = std::chrono::steady_clock::now();
    if (stream.sent == stream.answer.size()) {
      connection.registry_.routes().buffers()->give_back(std::exchange(stream.answer, {}));
      connection.answer_out(stream);
    }
    return 0;
  }

  // Writes what the session has to send; closes the connection once the session is done
  // with it (after a GOAWAY, when its last stream has ended).
  void flush() {
    if (closed_ || writing_) return;
    while (output_.size() < io_size) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return close();
      if (n == 0) break;
      output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (output_.empty()) {
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_) && handlers_ == 0) linger();
      return;
    }
    writing_ = true;
    deadline_.arm(transfer_time_limit, shared_from_this(), [this] { close(); });
    asio::async_write(stream_, asio::buffer(output_),
                      [self = shared_from_this(), this](const error_code& error, std::size_t) {
                        writing_ = false;
                        output_.clear();
                        for (std::int32_t id : std::exchange(deferred_, {})) nghttp2_session_resume_data(session_, id);
                        if (error || closed_) return close();
                        deadline_.arm(idle_time_limit, shared_from_this(), [this] { on_quiet(); });
                        run_ready();  // answers gone out may have made room
                        flush();
                      });
  }

  TlsStream stream_;
  Deadline deadline_;
  std::string received_;
  nghttp2_session* session_ = nullptr;
  asio::ip::address peer_;
  std::map<std::int32_t, Stream> streams_;
  std::deque<std::int32_t> ready_;  // complete requests not started yet, in arrival order
  std::vector<std::int32_t> deferred_;  // answers waiting for the output to be written
  std::unique_ptr<std::uint8_t[]> input_ = std::make_unique_for_overwrite<std::uint8_t[]>(read_size);
  std::string output_;
  std::size_t handlers_ = 0;  // requests at a handler, not answered yet
  std::size_t reserved_ = 0;  // the sum of the streams' reserved, and of those at a handler
  bool budget_wait_ = false;  // this connection waits in line for the total budget
  std::size_t prepaid_ = 0;   // room taken for it while it waited, not yet given to a stream
  std::size_t header_bytes_ = 0;  // the sum of the open streams' header_bytes
  std::size_t shared_header_bytes_ = 0;  // of them, taken from the registry's header room
  std::size_t unsent_ = 0;        // streams answering
  std::chrono::steady_clock::time_point answer_progress_;  // an answer's last move to the output
  bool answer_wait_ = false;      // this connection waits in line for the answer budget
  bool answer_prepaid_ = false;   // a place taken for it, not yet given to a request
  bool running_ready_ = false;
  bool settings_acknowledged_ = false;
  bool window_opened_ = false;
  bool resets_exceeded_ = false;
  bool terminated_ = false;  // the session is ended at once, no more answers sent
  bool writing_ = false;
  bool reading_ = false;
  bool lingering_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Connection> make_http2(Registry& registry, TlsStream stream, std::string received) {
  return std::make_shared<Http2>(registry, std::move(stream), std::move(received));
}

}  // namespace server::transport
