/*
 * Parses an absolute URL, without a base, in one pass of a byte-driven state machine. parse_url
 * strips the text, then Parser::run feeds each byte and a final end_of_input to step, which
 * dispatches on state_. A handler consumes the byte, buffers it, or moves pointer_ back so the
 * next state reads it again. Handlers fill url_ directly, while path segments collect in segments_
 * and are joined after the loop unless the path is opaque.
 */
#include "model/net/url.h"

#include <algorithm>
#include <vector>

#include "model/core/text.h"
#include "model/net/url_host.h"

namespace model {

namespace {

// current() yields bytes as 0 to 255, so -1 never collides with input.
constexpr int end_of_input = -1;

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// ---- Percent-encode sets, byte by byte (every byte of a non-ASCII character is encoded).

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// A byte in the set becomes "%" plus two uppercase hex digits of its high and low nibble: a space
// (0x20) gives "%20", and byte 0xE9 gives "%E9".
void append_encoded(std::string& out, char c, bool (*in_set)(unsigned char)) {
  static constexpr char digits[] = "0123456789ABCDEF";
  auto byte = static_cast<unsigned char>(c);
  if (!in_set(byte)) {
    out += c;
    return;
  }
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0x0f];
}

// ---- Path segments ----------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
// Dots may be percent-encoded in either case: ".%2E" counts as "..".
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Leading and trailing C0 controls and spaces go, and every tab and newline.
std::string preprocess(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  // pointer_ runs up to input_.size() inclusive, so the last state also sees end_of_input and
  // flushes its buffer; a handler that decrements pointer_ gets the same byte redelivered to its
  // new state.
  Result<Url> run() {
    for (pointer_ = 0; pointer_ <= static_cast<std::ptrdiff_t>(input_.size()); ++pointer_)
      VERROW_TRY(step(current()));
    // Each segment gains a leading "/": ["a", ""] yields "/a/".
    if (!opaque_path_)
      for (const std::string& segment : segments_) url_.path += "/" + segment;
    return std::move(url_);
  }

 private:
  int current() const {
    return pointer_ < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[pointer_])
                                                                 : end_of_input;
  }
  std::string_view remaining() const {
    return pointer_ + 1 < static_cast<std::ptrdiff_t>(input_.size())
               ? std::string_view(input_).substr(static_cast<std::size_t>(pointer_ + 1))
               : std::string_view();
  }
  bool special() const { return is_special(url_.scheme); }
  // "/" and, in special URLs, "\" end a segment or an authority alike.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == end_of_input || is_slash(c) || c == '?' || c == '#'; }

  Status step(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::special_authority_slashes: return special_authority_slashes(c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
      case State::path_or_authority: return path_or_authority(c);
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: return file(c);
      case State::file_slash: return file_slash(c);
      case State::file_host: return file_host(c);
      case State::path_start: return path_start(c);
      case State::path: return path(c);
      case State::opaque_path: return opaque_path(c);
      case State::query: return query(c);
      case State::fragment: return fragment(c);
    }
    return {};
  }

  Status scheme_start(int c) {
    if (!is_alpha(c)) return fail("relative URL without a base");
    buffer_ += ascii_lower(static_cast<char>(c));
    state_ = State::scheme;
    return {};
  }

  Status scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(static_cast<char>(c));
      return {};
    }
    // Text before anything but ":" was no scheme, and without a base nothing else fits.
    if (c != ':') return fail("relative URL without a base");
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      opaque_path_ = true;
      state_ = State::opaque_path;
    }
    return {};
  }

  // Both slashes of "//" are consumed; otherwise pointer_ steps back so the byte is re-read, which
  // lets "https:h" and "https:/h" reach the authority too.
  Status special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && remaining().starts_with('/')) ++pointer_;
    else --pointer_;
    return {};
  }

  Status special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return {};
  }

  Status path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Status authority(int c) {
    if (c == '@') {
      // Credentials: the last "@" ends them; an earlier one belongs to them.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, b, in_userinfo_set);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
      // Read the host from the start of what followed the credentials.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  // A ":" inside "[...]" belongs to an IPv6 literal, so only a colon outside brackets starts the
  // port.
  Status host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("empty host");
      url_.host = VERROW_TRY(parse_url_host(buffer_, special()));
      buffer_.clear();
      state_ = State::port;
    } else if (ends_authority(c)) {
      --pointer_;
      // Only special schemes refuse an empty host at this point.
      if (special() && buffer_.empty()) return fail("empty host");
      url_.host = VERROW_TRY(parse_url_host(buffer_, special()));
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  // Capping at 65536 keeps long digit runs from overflowing while still refusing them: "08080"
  // gives 8080, and "99999" fails.
  Status port(int c) {
    if (is_digit(c)) {
      // Leading zeros are allowed; anything past 65535 is refused either way.
      port_value_ = std::min<std::uint32_t>(port_value_ * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
      buffer_ += static_cast<char>(c);
      return {};
    }
    // Any other byte, as in "h:8a", is refused.
    if (!ends_authority(c)) return fail("invalid port number");
    if (!buffer_.empty()) {
      if (port_value_ > 65535) return fail("port number out of range");
      auto value = static_cast<std::uint16_t>(port_value_);
      if (default_port(url_.scheme) != value) url_.port = value;
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return {};
  }

  Status file(int c) {
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Status file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  // Collects the text after "//" up to a terminator, then steps back so the next state sees that
  // terminator.
  Status file_host(int c) {
    if (c != end_of_input && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return {};
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x" names a drive, not a host; the buffer becomes the first segment.
      state_ = State::path;
      return {};
    }
    if (buffer_.empty()) {
      url_.host = "";
    } else {
      std::string parsed = VERROW_TRY(parse_url_host(buffer_, true));
      url_.host = parsed == "localhost" ? "" : parsed;
      buffer_.clear();
    }
    state_ = State::path_start;
    return {};
  }

  Status path_start(int c) {
    if (special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != end_of_input) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
    return {};
  }

  // A file URL keeps a leading drive letter when ".." climbs past it.
  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 && is_normalized_windows_drive_letter(segments_.front()))
      return;
    if (!segments_.empty()) segments_.pop_back();
  }

  Status path(int c) {
    if (!(c == end_of_input || is_slash(c) || c == '?' || c == '#')) {
      append_encoded(buffer_, static_cast<char>(c), in_path_set);
      return {};
    }
    // A dot segment not followed by a slash adds an empty segment to keep the trailing "/":
    // "/a/b/.." gives ["a", ""] and path "/a/".
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!is_slash(c)) segments_.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!is_slash(c)) segments_.emplace_back();
    } else {
      // Only the first segment of a file URL has "C|" rewritten to "C:".
      if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      segments_.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
    return {};
  }

  // Bytes go straight into url_.path, encoding only control and non-ASCII bytes, with no dot
  // segments resolved: "mailto:x y" keeps "x y".
  Status opaque_path(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != end_of_input) {
      append_encoded(url_.path, static_cast<char>(c), in_c0_control_set);
    }
    return {};
  }

  Status query(int c) {
    if (c != end_of_input && c != '#') {
      append_encoded(*url_.query, static_cast<char>(c), special() ? in_special_query_set : in_query_set);
      return {};
    }
    if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
    return {};
  }

  // Further "#" bytes stay in the fragment unencoded.
  Status fragment(int c) {
    if (c != end_of_input) append_encoded(*url_.fragment, static_cast<char>(c), in_fragment_set);
    return {};
  }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  // Shared by the scheme, authority, host, port, file-host and path states; file_host leaves a
  // drive letter in it so that path files it as the first segment.
  std::string buffer_;
  Url url_;
  std::vector<std::string> segments_;
  bool opaque_path_ = false;
  // Both flags persist across every "@" of one authority: "a:b@c@h" gives password "b%40c".
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
  std::uint32_t port_value_ = 0;
};

}  // namespace

Result<Url> parse_url(std::string_view text) { return Parser(preprocess(text)).run(); }

}  // namespace model
