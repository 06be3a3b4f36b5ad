// A connection until its TLS handshake is done and its protocol known; then it hands the
// stream to an HTTP/1.1 or HTTP/2 session. ALPN decides; a client without ALPN speaks
// HTTP/2 when its first bytes are the HTTP/2 connection preface.

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "server/connection_deadline.h"
#include "server/transport.h"

namespace server::transport {
namespace {

// These are the 24 bytes every HTTP/2 client sends first; sniff compares what has arrived against
// them.
constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

class Handshake final : public Connection {
 public:
  Handshake(Registry& registry, TlsStream stream)
      : Connection(registry), stream_(std::move(stream)), deadline_(stream_.get_executor()) {}

  Executor executor() override { return stream_.get_executor(); }

  void start() override {
    // One deadline covers the whole TLS handshake. On expiry, close() shuts the socket, and the
    // pending handshake ends with an error.
    deadline_.arm(handshake_time_limit, shared_from_this(), [this] { close(); });
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this(), this](const boost::system::error_code& error) {
                              // closed_ is checked because the deadline may have closed the stream
                              // before this handler ran.
                              if (error || closed_) return close();
                              choose_protocol();
                            });
  }

  void shut_down() override { close(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    set_gone();
    deadline_.cancel();
    boost::system::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  void choose_protocol() {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &name, &length);
    // A null name, meaning no ALPN was agreed, becomes an empty view, so neither comparison
    // matches and the first bytes are sniffed.
    std::string_view alpn(reinterpret_cast<const char*>(name), name ? length : 0);
    if (alpn == "h2") return hand_over(true);
    if (alpn == "http/1.1") return hand_over(false);
    // A fresh deadline now covers the first bytes, so a silent client without ALPN cannot hold the
    // connection open.
    deadline_.arm(header_time_limit, shared_from_this(), [this] { close(); });
    sniff();
  }

  void sniff() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this(), this](
                                                        const boost::system::error_code& error, std::size_t n) {
      if (error || closed_) return close();
      received_.append(scratch_.data(), n);
      std::string_view seen(received_);
      // Only as much as has arrived is compared. For example, 10 bytes "PRI * HTTP" match so far
      // and another read follows, while any mismatch chooses HTTP/1.1 at once.
      std::size_t compared = std::min(seen.size(), http2_preface.size());
      if (seen.substr(0, compared) != http2_preface.substr(0, compared)) return hand_over(false);
      if (compared == http2_preface.size()) return hand_over(true);
      sniff();
    });
  }

  void hand_over(bool http2) {
    // The deadline is cancelled first so its timer cannot close the stream the session now owns.
    deadline_.cancel();
    // Once closed_ is set, a later close() or shut_down() on this object leaves the handed-over
    // stream alone.
    closed_ = true;  // the stream is the session's from now on
    // received_ passes on the bytes already read while sniffing, so the session starts with them.
    auto session = http2 ? make_http2(registry_, std::move(stream_), std::move(received_))
                         : make_http1(registry_, std::move(stream_), std::move(received_));
    session->succeed(*this);
    registry_.hand_over(shared_from_this(), session);
    session->start();
  }

  TlsStream stream_;
  Deadline deadline_;
  // The buffer takes reads of at most 64 bytes; each read is appended to received_, so nothing
  // sniffed is lost.
  std::array<char, 64> scratch_{};
  std::string received_;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Connection> make_handshake(Registry& registry, TlsStream stream) {
  return std::make_shared<Handshake>(registry, std::move(stream));
}

}  // namespace server::transport
