#pragma once
// An IPv4 or IPv6 address with a port, in the standard text forms
// "a.b.c.d:port" and "[v6]:port".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace model {

namespace json {
class Reader;
class Writer;
}  // namespace json

struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
  std::uint16_t port = 0;

  // The text form: "192.168.1.20:8443", "[fd12::1]:8443".
  std::string to_string() const;
  // The address alone, without brackets or port.
  std::string host() const;
  // Reads the text form; nullopt when it is not a socket address.
  static std::optional<SocketAddress> parse(std::string_view text);

  bool operator==(const SocketAddress&) const = default;
};

// Whether the address lies in a private LAN range: IPv4 10.0.0.0/8, 127.0.0.0/8,
// 169.254.0.0/16, 172.16.0.0/12, 192.168.0.0/16; IPv6 ::1, fc00::/7, fe80::/10. The
// unspecified addresses and IPv4 mapped into IPv6 are not private. The port is not looked at.
bool is_private(const SocketAddress& address);

// The JSON form, a leaf of the record mapping (model/json/mapping.h): the text form as a
// string. Reading errors: "invalid type: {}, expected socket address"; "invalid socket
// address syntax" for a string that is not one.
bool read_json_value(json::Reader& r, SocketAddress& out);
void write_json_value(json::Writer& w, const SocketAddress& address);

}  // namespace model
