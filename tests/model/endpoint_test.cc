// Server addresses: only HTTPS origins on numeric private-LAN addresses.

#include <gtest/gtest.h>

#include "model/net/endpoint.h"

namespace {

// `input` is the raw text handed to validate_endpoint.
struct Case {
  const char* label;
  std::string input;
  std::string expected;  // the socket address, or the error chain
};

// On success this gives the socket address as text, with IPv6 in brackets and 443 when no port is
// given; on failure it gives "error: " and the chain, where a wrapped cause follows its message
// after a colon.
std::string outcome(std::string_view text) {
  auto address = model::validate_endpoint(text);
  return address ? address->to_string() : "error: " + address.error().chain();
}

// The text is parsed as a URL first, so hex, octal, shortened or single-number IPv4, full-width
// digits, percent-encoding, stray tabs and newlines, backslashes and dot segments all end up as a
// plain address. Each private range is also accepted at its bottom and top address.
TEST(ValidateEndpoint, AcceptsPrivateHttpsOrigins) {
  const Case cases[] = {
      {"no path, default port", "https://192.168.1.20", "192.168.1.20:443"},
      {"port and root path", "https://10.0.0.5:8443/", "10.0.0.5:8443"},
      {"IPv6 with port", "https://[fd12::1]:8443", "[fd12::1]:8443"},
      {"loopback", "https://127.0.0.1", "127.0.0.1:443"},
      {"top of 172.16/12", "https://172.31.255.255", "172.31.255.255:443"},
      {"bottom of 172.16/12", "https://172.16.0.0", "172.16.0.0:443"},
      {"top of 10/8", "https://10.255.255.255:1", "10.255.255.255:1"},
      {"link-local IPv4", "https://169.254.0.1", "169.254.0.1:443"},
      {"192.168/16", "https://192.168.255.255", "192.168.255.255:443"},
      {"IPv6 loopback", "https://[::1]/", "[::1]:443"},
      {"bottom of fc00::/7", "https://[fc00::]", "[fc00::]:443"},
      {"top of fc00::/7", "https://[fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]",
       "[fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:443"},
      {"bottom of fe80::/10", "https://[fe80::1]:8443", "[fe80::1]:8443"},
      {"top of fe80::/10", "https://[febf::1]", "[febf::1]:443"},
      {"explicit default port", "HTTPS://192.168.1.20:443/", "192.168.1.20:443"},
      {"largest port", "https://10.0.0.1:65535", "10.0.0.1:65535"},
      {"port with leading zeros", "https://10.0.0.1:08443", "10.0.0.1:8443"},
      {"empty port", "https://10.0.0.1:", "10.0.0.1:443"},
      {"empty credentials", "https://:@10.0.0.1/", "10.0.0.1:443"},
      {"hex and octal IPv4", "https://0xC0.0250.1.0x14", "192.168.1.20:443"},
      {"shortened IPv4", "https://127.1:8443", "127.0.0.1:8443"},
      {"IPv4 as one number", "https://3232235796", "192.168.1.20:443"},
      {"percent-encoded IPv4", "https://%31%30.0.0.1/", "10.0.0.1:443"},
      {"full-width IPv4", "https://\xef\xbc\x91\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e"
                          "\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x91/",
       "10.0.0.1:443"},
      {"surrounding white space", " \thttps://10.0.0.1/\n ", "10.0.0.1:443"},
      {"newline inside", "https://10.0.\n0.1:84\r43", "10.0.0.1:8443"},
      {"backslashes", "https:\\\\10.0.0.1\\", "10.0.0.1:443"},
      {"missing slashes", "https:10.0.0.1", "10.0.0.1:443"},
      {"dot segments to the root", "https://10.0.0.1/a/..", "10.0.0.1:443"},
      {"encoded dot segment", "https://10.0.0.1/%2e", "10.0.0.1:443"},
      {"uncompressed IPv6", "https://[0:0:0:0:0:0:0:1]", "[::1]:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.input), c.expected);
  }
  // Besides its text, the result holds a v6 flag and the 16 address bytes in network order:
  // fd12::1 gives 0xfd first and 1 last.
  auto v6 = model::validate_endpoint("https://[fd12::1]:8443");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->v6);
  EXPECT_EQ(v6->bytes[0], 0xfd);
  EXPECT_EQ(v6->bytes[15], 1);
}

// The origin form is checked first (https only, no user or password though empty ones pass, no
// path beyond "/", no query or fragment even when empty), then whether the host is numeric, then
// the private range; a public host with the wrong scheme therefore gets the origin error.
TEST(ValidateEndpoint, RefusesAnythingElseInOrder) {
  const std::string origin = "error: server must be an HTTPS origin";
  // Every host that is not a number, down to an IPv4 with two trailing dots, carries this same
  // cause.
  const std::string numeric = "error: use the server's numeric LAN address: invalid IPv6 address syntax";
  // IPv4 forms inside IPv6 are refused even when the IPv4 inside is private or loopback, and of
  // the low IPv6 addresses only ::1 passes; fe80::/10 ends at febf, so fec0 is refused.
  const std::string lan = "error: only private LAN addresses are accepted";
  const Case cases[] = {
      {"http", "http://192.168.1.20/", origin},
      {"websocket", "wss://192.168.1.20/", origin},
      {"file URL", "file:///etc/passwd", origin},
      {"other scheme", "foo://192.168.1.20/", origin},
      {"host and port only", "localhost:8443", origin},
      {"user name", "https://user@192.168.1.20/", origin},
      {"password only", "https://:secret@192.168.1.20/", origin},
      {"path", "https://192.168.1.20/v1/manifest", origin},
      {"double slash path", "https://192.168.1.20//", origin},
      {"empty query", "https://192.168.1.20/?", origin},
      {"query without path", "https://192.168.1.20?a=1", origin},
      {"empty fragment", "https://192.168.1.20#", origin},
      {"fragment", "https://192.168.1.20/#top", origin},
      {"scheme before a public host", "http://8.8.8.8/", origin},
      {"host name", "https://server.local:8443/", numeric},
      {"localhost", "https://localhost/", numeric},
      {"international name", "https://b\xc3\xbc" "cher.de/", numeric},
      {"IPv4 with two trailing dots", "https://192.168.1.20../", numeric},
      {"public IPv4", "https://8.8.8.8", lan},
      {"just above 172.16/12", "https://172.32.0.1", lan},
      {"just below 172.16/12", "https://172.15.255.255", lan},
      {"next to 169.254/16", "https://169.253.0.1", lan},
      {"next to 192.168/16", "https://192.169.0.1", lan},
      {"unspecified IPv4", "https://0.0.0.0", lan},
      {"zero as one number", "https://0", lan},
      {"mapped private IPv4", "https://[::ffff:192.168.1.20]", lan},
      {"mapped loopback", "https://[::ffff:127.0.0.1]", lan},
      {"compatible IPv4", "https://[::10.0.0.1]", lan},
      {"unspecified IPv6", "https://[::]", lan},
      {"::2", "https://[::2]", lan},
      {"below fc00::/7", "https://[fbff::1]", lan},
      {"site-local above fe80::/10", "https://[fec0::1]", lan},
      {"below fe80::/10", "https://[fe7f::1]", lan},
      {"documentation IPv6", "https://[2001:db8::1]:8443", lan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.input), c.expected);
  }
}

// Errors from the URL parser itself come back as the whole chain with no wrapping message; the
// port bound shows at 65536, one above the 65535 accepted earlier.
TEST(ValidateEndpoint, PassesTheUrlReadersErrorOn) {
  const Case cases[] = {
      {"empty", "", "error: relative URL without a base"},
      {"no scheme", "192.168.1.20:8443", "error: relative URL without a base"},
      {"no host", "https://", "error: empty host"},
      {"port too large", "https://10.0.0.1:65536", "error: port number out of range"},
      {"port not a number", "https://10.0.0.1:https", "error: invalid port number"},
      {"bad IPv4", "https://10.0.0.256", "error: invalid IPv4 address"},
      {"bad IPv6", "https://[fd12::1::2]", "error: invalid IPv6 address"},
      {"bad international name", "https://xn--a/", "error: invalid international domain name"},
      {"forbidden host character", "https://10.0.0.1 /", "error: forbidden host code point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.input), c.expected);
  }
}

}  // namespace
