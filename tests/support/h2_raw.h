#pragma once
// An HTTP/2 client that writes its frames by hand, for tests of what a server does with a
// client that breaks the rules: it never acknowledges the server's SETTINGS unless told
// to, sends DATA whether or not it has window, may announce a zero receive window and
// never give window back. It keeps what the server sent, per stream and for the
// connection, and tracks the send windows the server granted (counted, as a client that
// has not acknowledged the settings may count them, from the default 65,535 bytes).
// Runs over any byte transport (a TLS connection in the tests).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support::h2 {

enum FrameType : std::uint8_t {
  DATA = 0, HEADERS = 1, PRIORITY = 2, RST_STREAM = 3, SETTINGS = 4, PING = 6, GOAWAY = 7,
  WINDOW_UPDATE = 8, CONTINUATION = 9
};
enum Flag : std::uint8_t { END_STREAM = 1, ACK = 1, END_HEADERS = 4 };
enum Setting : std::uint16_t { MAX_CONCURRENT_STREAMS = 3, INITIAL_WINDOW_SIZE = 4, MAX_FRAME_SIZE = 5 };
enum ErrorCode : std::uint32_t {
  NO_ERROR = 0, PROTOCOL_ERROR = 1, INTERNAL_ERROR = 2, FLOW_CONTROL_ERROR = 3, REFUSED_STREAM = 7, CANCEL = 8,
  ENHANCE_YOUR_CALM = 11
};

// What a client sends first, before its SETTINGS.
inline const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::int64_t default_window = 65535;
inline constexpr std::size_t max_frame_payload = 16384;

using Fields = std::vector<std::pair<std::string, std::string>>;

// One frame: 9 bytes of head, then the payload.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload);
// A header block: every field a literal without indexing, no Huffman coding.
std::string header_block(const Fields& fields);

struct Transport {
  std::function<bool(std::string_view)> send;
  // What arrives within `wait` (less when the peer closes).
  std::function<std::string(std::chrono::milliseconds)> receive;
  std::function<bool()> closed;
};

class RawClient {
 public:
  struct Stream {
    int status = 0;                 // of the answer's head, once it came
    std::string body;               // DATA received
    std::optional<std::uint32_t> reset;  // RST_STREAM code received
    bool ended = false;             // the server ended its side
    std::int64_t window = default_window;  // to send, as granted
    std::size_t updates = 0;        // WINDOW_UPDATE frames received for it
    std::int64_t granted = 0;       // their sum
  };

  // Sends the preface and a SETTINGS frame of `settings`.
  RawClient(Transport transport, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& settings = {},
            bool acknowledge_settings = false);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::string_view bytes);
  // Opens a request stream (HEADERS, and CONTINUATION frames as needed); its id.
  std::uint32_t open(const std::string& method, const std::string& path, const Fields& fields = {},
                     bool end_stream = true);
  // DATA frames of `size` bytes in all, whatever the windows; false once sending fails.
  bool data(std::uint32_t stream, std::size_t size, bool end_stream);
  // As much of `size` bytes as the windows allow now; the bytes sent.
  std::size_t data_within_window(std::uint32_t stream, std::size_t size, bool end_stream);
  bool reset(std::uint32_t stream, std::uint32_t code = CANCEL);

  // Reads and takes in what the server sends until `done` holds, the connection ends or
  // `wait` passes; whether `done` holds.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds wait);

  std::map<std::uint32_t, Stream> streams;
  std::optional<std::uint32_t> goaway;  // its error code
  std::int64_t connection_window = default_window;
  bool server_settings_seen = false;
  bool closed() const { return transport_.closed(); }

 private:
  void take(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload);

  Transport transport_;
  bool acknowledge_;
  std::uint32_t next_stream_ = 1;
  std::int64_t initial_window_ = default_window;  // of new streams
  std::string input_;
  void* inflater_ = nullptr;
  std::string header_fragment_;
  std::uint32_t header_stream_ = 0;
  std::uint8_t header_flags_ = 0;
};

}  // namespace testing_support::h2
