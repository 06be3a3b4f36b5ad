/*
 * Builds HTTP/2 frames and uncompressed HPACK header blocks by hand and parses the server's frames
 * back. RawClient sends the preface and its SETTINGS on construction, opens streams with odd ids
 * and sends DATA while debiting its own window counters. run_until buffers received bytes, cuts
 * whole frames out of input_ and hands each to take, which records status, body, resets, GOAWAY
 * and window grants in streams and connection_window. One nghttp2 inflater decodes every header
 * block, because HPACK state is kept per connection.
 */
#include "support/h2_raw.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>

namespace testing_support::h2 {
namespace {

// Big-endian; the caller must pass at least four bytes.
std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

// Inverse of read_u32: for example 0x00004000 becomes the bytes 00 00 40 00.
std::string u32(std::uint32_t value) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

// An HPACK integer with a prefix of `bits` bits, the first byte's high bits `high`.
std::string integer(std::size_t value, int bits, std::uint8_t high) {
  // With bits 7, top is 127: a value of 5 fits in one byte; 300 gives 0x7f, then 300 - 127 = 173
  // is written as 0xad (low seven bits 45 with the continuation bit) and then 0x01.
  std::size_t top = (1u << bits) - 1;
  if (value < top) return std::string(1, static_cast<char>(high | value));
  std::string out(1, static_cast<char>(high | top));
  value -= top;
  while (value >= 128) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  return out + static_cast<char>(value);
}

nghttp2_hd_inflater* as_inflater(void* p) { return static_cast<nghttp2_hd_inflater*>(p); }

}  // namespace

// Head: 24-bit length, type, flags, then the 32-bit stream id.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::size_t length = payload.size();
  std::string out;
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  out += u32(stream);
  out += payload;
  return out;
}

std::string header_block(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += '\0';  // literal without indexing, new name
    // A 7-bit prefix with the high bit clear means the string is not Huffman coded.
    out += integer(name.size(), 7, 0) + name;
    out += integer(value.size(), 7, 0) + value;
  }
  return out;
}

RawClient::RawClient(Transport transport, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& settings,
                     bool acknowledge_settings)
    : transport_(std::move(transport)), acknowledge_(acknowledge_settings) {
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  // Stored as void*, so every use goes through as_inflater.
  inflater_ = inflater;
  std::string payload;
  for (const auto& [id, value] : settings) {
    // Each setting is a 16-bit id and a 32-bit value, six bytes per entry.
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id & 0xff);
    payload += u32(value);
  }
  // The server's SETTINGS is acknowledged later, in take, and only when acknowledge_ is set.
  send(preface + frame(SETTINGS, 0, 0, payload));
}

RawClient::~RawClient() { nghttp2_hd_inflate_del(as_inflater(inflater_)); }

bool RawClient::send(std::string_view bytes) { return transport_.send(bytes); }

std::uint32_t RawClient::open(const std::string& method, const std::string& path, const Fields& fields,
                              bool end_stream) {
  // Client stream ids are odd and grow by two: 1, 3, 5 and so on.
  std::uint32_t id = next_stream_;
  next_stream_ += 2;
  // A new stream starts with the initial window taken from acknowledged settings, or 65,535.
  streams[id].window = initial_window_;
  Fields all{{":method", method}, {":scheme", "https"}, {":path", path}, {":authority", "127.0.0.1"}};
  all.insert(all.end(), fields.begin(), fields.end());
  std::string block = header_block(all);
  std::string out;
  std::uint8_t type = HEADERS;
  // Cuts the block into 16,384-byte pieces: HEADERS first, CONTINUATION after it, END_HEADERS only
  // on the last piece and END_STREAM only on HEADERS. A 40,000-byte block gives pieces at 0,
  // 16,384 and 32,768, the last of 7,232 bytes; an empty block still gives one HEADERS frame.
  for (std::size_t at = 0;; at += max_frame_payload) {
    std::string_view piece = std::string_view(block).substr(at, max_frame_payload);
    bool last = at + max_frame_payload >= block.size();
    std::uint8_t flags = (last ? END_HEADERS : 0) | (type == HEADERS && end_stream ? END_STREAM : 0);
    out += frame(type, flags, id, piece);
    type = CONTINUATION;
    if (last) break;
  }
  send(out);
  return id;
}

bool RawClient::data(std::uint32_t stream, std::size_t size, bool end_stream) {
  const std::string filler(max_frame_payload, 'd');
  std::string out;
  // do/while, so a size of 0 still sends one empty DATA frame, which can carry END_STREAM.
  do {
    std::size_t n = std::min(size, max_frame_payload);
    size -= n;
    out += frame(DATA, size == 0 && end_stream ? END_STREAM : 0, stream, std::string_view(filler).substr(0, n));
    // Windows are debited even below zero, since this client sends regardless of them.
    streams[stream].window -= static_cast<std::int64_t>(n);
    connection_window -= static_cast<std::int64_t>(n);
    // Up to 16 full frames are batched into one send; the rest goes out with the last frame.
    if (out.size() >= 16 * max_frame_payload || size == 0) {
      if (!send(out)) return false;
      out.clear();
    }
  } while (size > 0);
  return true;
}

std::size_t RawClient::data_within_window(std::uint32_t stream, std::size_t size, bool end_stream) {
  // The smaller window bounds the amount: stream 10,000, connection 4,000 and size 6,000 send
  // 4,000 bytes without END_STREAM.
  std::int64_t room = std::min(streams[stream].window, connection_window);
  std::size_t n = room > 0 ? std::min(size, static_cast<std::size_t>(room)) : 0;
  // No room means nothing is sent, except an empty end-of-stream frame, which needs no window.
  if (n == 0 && !(size == 0 && end_stream)) return 0;
  return data(stream, n, end_stream && n == size) ? n : 0;
}

bool RawClient::reset(std::uint32_t stream, std::uint32_t code) { return send(frame(RST_STREAM, 0, stream, u32(code))); }

bool RawClient::run_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    // Each receive waits at most 10 ms so done is checked often; the loop ends at the deadline or
    // once the transport is closed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || closed()) break;
    input_ += transport_.receive(std::min(left, std::chrono::milliseconds(10)));
    std::size_t at = 0;
    // A frame is taken only when its 9-byte head and full payload are in; a partial frame stays in
    // input_ for the next receive.
    while (input_.size() - at >= 9) {
      std::string_view head = std::string_view(input_).substr(at, 9);
      std::size_t length = (static_cast<std::uint8_t>(head[0]) << 16) | (static_cast<std::uint8_t>(head[1]) << 8) |
                           static_cast<std::uint8_t>(head[2]);
      if (input_.size() - at < 9 + length) break;
      // The reserved top bit of the stream id is masked off.
      take(static_cast<std::uint8_t>(head[3]), static_cast<std::uint8_t>(head[4]), read_u32(head.substr(5)) & 0x7fffffff,
           std::string_view(input_).substr(at + 9, length));
      at += 9 + length;
    }
    // Consumed bytes are erased only after the loop, so the string_views into input_ stay valid
    // while take runs.
    input_.erase(0, at);
  }
  return done();
}

void RawClient::take(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  switch (type) {
    case DATA: {
      // With PADDED (0x8) the first byte is the pad length: 10 bytes with pad length 3 keep bytes
      // 1 to 6.
      std::size_t pad = (flags & 0x8) && !payload.empty() ? static_cast<std::uint8_t>(payload[0]) + 1 : 0;
      streams[stream].body += payload.substr(pad ? 1 : 0, payload.size() - pad);
      if (flags & END_STREAM) streams[stream].ended = true;
      break;
    }
    case HEADERS:
    case CONTINUATION: {
      if (type == HEADERS) {
        // The flags of HEADERS are kept, because END_STREAM must take effect only once the whole
        // block, CONTINUATION frames included, is in.
        header_stream_ = stream;
        header_flags_ = flags;
        std::size_t skip = (flags & 0x8) ? 1 : 0, pad = skip ? static_cast<std::uint8_t>(payload[0]) : 0;
        // PRIORITY (0x20) puts 5 bytes of dependency and weight before the fragment.
        if (flags & 0x20) skip += 5;
        header_fragment_ = std::string(payload.substr(skip, payload.size() - skip - pad));
      } else {
        header_fragment_ += payload;
      }
      // The block is inflated only when END_HEADERS arrives, all at once.
      if (!(flags & END_HEADERS)) break;
      Stream& s = streams[header_stream_];
      auto* in = reinterpret_cast<const std::uint8_t*>(header_fragment_.data());
      std::size_t left = header_fragment_.size();
      for (;;) {
        nghttp2_nv field;
        int inflate_flags = 0;
        // The last argument marks this as the final input of the block. Each call emits at most
        // one field; only :status is kept, but every field is decoded so the HPACK table stays in
        // step with the server.
        auto n = nghttp2_hd_inflate_hd2(as_inflater(inflater_), &field, &inflate_flags, in, left, 1);
        // A decoding error drops the rest of this block.
        if (n < 0) break;
        in += n;
        left -= static_cast<std::size_t>(n);
        if (inflate_flags & NGHTTP2_HD_INFLATE_EMIT) {
          std::string_view name(reinterpret_cast<const char*>(field.name), field.namelen);
          if (name == ":status") s.status = std::stoi(std::string(reinterpret_cast<const char*>(field.value), field.valuelen));
        }
        if (inflate_flags & NGHTTP2_HD_INFLATE_FINAL) {
          nghttp2_hd_inflate_end_headers(as_inflater(inflater_));
          break;
        }
        // Stops when the input is used up and nothing more was emitted.
        if (left == 0 && !(inflate_flags & NGHTTP2_HD_INFLATE_EMIT)) break;
      }
      if (header_flags_ & END_STREAM) s.ended = true;
      break;
    }
    case RST_STREAM:
      if (payload.size() == 4) streams[stream].reset = read_u32(payload);
      break;
    case SETTINGS:
      // The server's acknowledgements of our SETTINGS are ignored.
      if (!(flags & ACK)) {
        server_settings_seen = true;
        if (acknowledge_) {
          // Acknowledged: the server's initial window now counts for every stream.
          for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
            std::uint16_t id = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[at]) << 8) |
                                                          static_cast<std::uint8_t>(payload[at + 1]));
            if (id != INITIAL_WINDOW_SIZE) continue;
            // The change is taken from 65,535: an initial window of 1,048,576 adds 983,041 to
            // every known stream and becomes the window of new streams.
            std::int64_t delta = static_cast<std::int64_t>(read_u32(payload.substr(at + 2))) - default_window;
            for (auto& entry : streams) entry.second.window += delta;
            initial_window_ = default_window + delta;
          }
          send(frame(SETTINGS, ACK, 0, ""));
        }
      }
      break;
    case GOAWAY:
      // The error code follows the 4-byte last stream id.
      if (payload.size() >= 8) goaway = read_u32(payload.substr(4));
      break;
    case WINDOW_UPDATE: {
      if (payload.size() != 4) break;
      std::int64_t increment = read_u32(payload) & 0x7fffffff;
      // Stream 0 is the connection window; other grants also count updates and their total, and
      // create an entry for an unknown stream.
      if (stream == 0) {
        connection_window += increment;
      } else {
        Stream& s = streams[stream];
        s.window += increment;
        s.granted += increment;
        ++s.updates;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace testing_support::h2
