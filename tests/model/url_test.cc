// The WHATWG URL reader. Expected values were taken from a standard-conforming URL
// parser for the same inputs.

#include <gtest/gtest.h>

#include "model/net/url.h"
#include "model/net/url_host.h"

namespace {

// scheme|username|password|host|port|path|?query|#fragment, with "<null>" for no host
// and empty fields for absent port, query and fragment.
std::string describe(std::string_view text) {
  auto url = model::parse_url(text);
  if (!url) return "error: " + url.error().message();
  return url->scheme + "|" + url->username + "|" + url->password + "|" + url->host.value_or("<null>") + "|" +
         (url->port ? std::to_string(*url->port) : "") + "|" + url->path + "|" +
         (url->query ? "?" + *url->query : "") + "|" + (url->fragment ? "#" + *url->fragment : "");
}

struct Case {
  const char* label;
  std::string input;
  std::string expected;
};

TEST(ParseUrl, ReadsSpecialUrls) {
  const Case cases[] = {
      {"bare origin", "https://192.168.1.20", "https|||192.168.1.20||/||"},
      {"scheme and host lowercased", "HtTpS://LocalHost/", "https|||localhost||/||"},
      {"credentials", "https://user:pass@10.0.0.1/", "https|user|pass|10.0.0.1||/||"},
      {"empty credentials vanish", "https://:@10.0.0.1/", "https|||10.0.0.1||/||"},
      {"last @ ends the credentials", "https://u@x@y:z@10.0.0.1/", "https|u%40x%40y|z|10.0.0.1||/||"},
      {"second colon belongs to the password", "https://a:b:c@10.0.0.1/", "https|a|b%3Ac|10.0.0.1||/||"},
      {"userinfo encoding", "https://u^`{}|:p@10.0.0.1/", "https|u%5E%60%7B%7D%7C|p|10.0.0.1||/||"},
      {"hex IPv4 parts", "https://0xC0.0xA8.0x01.0x14/", "https|||192.168.1.20||/||"},
      {"octal IPv4 parts", "https://0300.0250.01.024/", "https|||192.168.1.20||/||"},
      {"three parts", "https://192.168.276/", "https|||192.168.1.20||/||"},
      {"one number", "https://3232235796/", "https|||192.168.1.20||/||"},
      {"mixed radix, two parts", "https://192.0xa80114/", "https|||192.168.1.20||/||"},
      {"trailing dot", "https://192.168.1.20./", "https|||192.168.1.20||/||"},
      {"two trailing dots make a name", "https://192.168.1.20../", "https|||192.168.1.20..||/||"},
      {"largest number", "https://4294967295/", "https|||255.255.255.255||/||"},
      {"bare 0x", "https://0x.0x.0x.0x/", "https|||0.0.0.0||/||"},
      {"name ending in a non-number", "https://foo.0xg/", "https|||foo.0xg||/||"},
      {"IPv6 compressed", "https://[0:0:0:0:0:0:0:1]/", "https|||[::1]||/||"},
      {"IPv6 lowercased", "https://[fE80::ABCD]/", "https|||[fe80::abcd]||/||"},
      {"IPv6 first longest zero run", "https://[1:0:0:2:0:0:0:3]/", "https|||[1:0:0:2::3]||/||"},
      {"IPv6 tie goes to the first run", "https://[1:0:0:2:0:0:3:4]/", "https|||[1::2:0:0:3:4]||/||"},
      {"IPv6 single zero not compressed", "https://[::1:2:3:4:5:6:7]/", "https|||[0:1:2:3:4:5:6:7]||/||"},
      {"IPv6 trailing compression", "https://[1:2:3:4:5:6:7::]/", "https|||[1:2:3:4:5:6:7:0]||/||"},
      {"IPv6 embedded IPv4", "https://[::ffff:192.168.1.20]/", "https|||[::ffff:c0a8:114]||/||"},
      {"IPv6 embedded IPv4 after six pieces", "https://[1:2:3:4:5:6:1.2.3.4]/", "https|||[1:2:3:4:5:6:102:304]||/||"},
      {"port", "https://[fd12::1]:8443", "https|||[fd12::1]|8443|/||"},
      {"default port dropped", "https://10.0.0.1:443/", "https|||10.0.0.1||/||"},
      {"default port with leading zeros", "https://10.0.0.1:0443/", "https|||10.0.0.1||/||"},
      {"many leading zeros", "https://10.0.0.1:00000000000000000008443/", "https|||10.0.0.1|8443|/||"},
      {"empty port", "https://10.0.0.1:/", "https|||10.0.0.1||/||"},
      {"another scheme's default", "http://10.0.0.1:443/", "http|||10.0.0.1|443|/||"},
      {"no slashes", "https:10.0.0.1", "https|||10.0.0.1||/||"},
      {"extra slashes", "https:///10.0.0.1", "https|||10.0.0.1||/||"},
      {"backslashes", "https:\\\\10.0.0.1\\a\\b", "https|||10.0.0.1||/a/b||"},
      {"dot segments", "https://10.0.0.1/a/./b/../c", "https|||10.0.0.1||/a/c||"},
      {"final double dot", "https://10.0.0.1/a/..", "https|||10.0.0.1||/||"},
      {"encoded dots", "https://10.0.0.1/a/%2E%2e", "https|||10.0.0.1||/||"},
      {"above the root", "https://10.0.0.1/../../x", "https|||10.0.0.1||/x||"},
      {"empty segments kept", "https://10.0.0.1//", "https|||10.0.0.1||//||"},
      {"path encoding", "https://10.0.0.1/a b^`{}|\xc3\xa9", "https|||10.0.0.1||/a%20b^%60%7B%7D|%C3%A9||"},
      {"query and fragment", "https://10.0.0.1/a?b'#c?d#e", "https|||10.0.0.1||/a|?b%27|#c?d#e"},
      {"empty query and fragment", "https://10.0.0.1?#", "https|||10.0.0.1||/|?|#"},
      {"fragment encoding", "https://10.0.0.1/#a b`", "https|||10.0.0.1||/||#a%20b%60"},
      {"surrounding controls and spaces", std::string("\x01 https://10.0.0.1/ \x1f\0", 21), "https|||10.0.0.1||/||"},
      {"tabs and newlines anywhere", "ht\ttps://10.0.\n0.1:84\r43/", "https|||10.0.0.1|8443|/||"},
      {"DEL is not trimmed", "https://10.0.0.1/\x7f", "https|||10.0.0.1||/%7F||"},
      {"percent-encoded host", "https://%31%30.0.0.1/", "https|||10.0.0.1||/||"},
      {"full-width digits and dots", "https://\xef\xbc\x91\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e"
                                     "\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x91/",
       "https|||10.0.0.1||/||"},
      {"ideographic full stops", "https://10\xe3\x80\x82" "0\xe3\x80\x82" "0\xe3\x80\x82" "1/",
       "https|||10.0.0.1||/||"},
      {"international name", "https://B\xc3\x9c" "CHER.de/", "https|||xn--bcher-kva.de||/||"},
      {"nontransitional sharp s", "https://fa\xc3\x9f.de/", "https|||xn--fa-hia.de||/||"},
      {"punycode label lowercased", "https://XN--NXASMQ6B/", "https|||xn--nxasmq6b||/||"},
      {"hyphens and empty labels allowed", "https://-a-..b/", "https|||-a-..b||/||"},
      {"file URL", "file:///etc/passwd", "file|||||/etc/passwd||"},
      {"file localhost", "file://LOCALHOST/x", "file|||||/x||"},
      {"file drive letter", "file:///C|/x/../..", "file|||||/C:/||"},
      {"file host", "file:\\\\host\\x", "file|||host||/x||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(c.input), c.expected);
  }
}

TEST(ParseUrl, ReadsOtherSchemesAsTheStandardDoes) {
  const Case cases[] = {
      {"host and port without a scheme", "localhost:8443", "localhost|||<null>||8443||"},
      {"opaque path", "foo:x y?q#f", "foo|||<null>||x y|?q|#f"},
      {"authority", "foo://h/a/../b", "foo|||h||/b||"},
      {"opaque host", "foo://h\xc3\xa9llo%zz/", "foo|||h%C3%A9llo%zz||/||"},
      {"empty host", "foo:///x", "foo|||||/x||"},
      {"no authority", "foo:/x", "foo|||<null>||/x||"},
      {"scheme characters", "a+b-c.d://x/", "a+b-c.d|||x||/||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(c.input), c.expected);
  }
}

TEST(ParseUrl, RefusesWhatTheStandardRefuses) {
  const Case cases[] = {
      {"empty", "", "error: relative URL without a base"},
      {"only spaces", "   ", "error: relative URL without a base"},
      {"no scheme", "10.0.0.1:8443", "error: relative URL without a base"},
      {"scheme starting with a digit", "1http://x/", "error: relative URL without a base"},
      {"scheme with a bad character", "h*ttp://x/", "error: relative URL without a base"},
      {"no host", "https://", "error: empty host"},
      {"scheme only", "https:", "error: empty host"},
      {"credentials without host", "https://user@/", "error: empty host"},
      {"at sign only", "https://@/", "error: empty host"},
      {"port without host", "https://:80/", "error: empty host"},
      {"other scheme, port without host", "foo://:80/", "error: empty host"},
      {"other scheme, credentials without host", "foo://u@/", "error: empty host"},
      {"port too large", "https://10.0.0.1:65536/", "error: port number out of range"},
      {"port far too large", "https://10.0.0.1:99999999999/", "error: port number out of range"},
      {"port with a letter", "https://10.0.0.1:8a/", "error: invalid port number"},
      {"port with a space", "https://10.0.0.1: 80/", "error: invalid port number"},
      {"other scheme, bad port", "foo://h:99999/", "error: port number out of range"},
      {"five IPv4 parts", "https://1.2.3.4.5/", "error: invalid IPv4 address"},
      {"IPv4 part over 255", "https://1.256.0.1/", "error: invalid IPv4 address"},
      {"IPv4 last part too large", "https://1.2.65536/", "error: invalid IPv4 address"},
      {"IPv4 over 32 bits", "https://4294967296/", "error: invalid IPv4 address"},
      {"IPv4 hex over 32 bits", "https://0x100000000/", "error: invalid IPv4 address"},
      {"empty IPv4 part", "https://1..2/", "error: invalid IPv4 address"},
      {"bad octal digit", "https://08/", "error: invalid IPv4 address"},
      {"name ending in a number", "https://foo.1/", "error: invalid IPv4 address"},
      {"name ending in a hex number", "https://foo.0x1/", "error: invalid IPv4 address"},
      {"file URL with a bad IPv4 host", "file://1.2.3.4.5/", "error: invalid IPv4 address"},
      {"unclosed IPv6", "https://[::1/", "error: invalid IPv6 address"},
      {"empty IPv6", "https://[]/", "error: invalid IPv6 address"},
      {"nine IPv6 pieces", "https://[1:2:3:4:5:6:7:8:9]/", "error: invalid IPv6 address"},
      {"two compressions", "https://[1::2::3]/", "error: invalid IPv6 address"},
      {"compression of nothing", "https://[1:2:3:4:5:6:7::8]/", "error: invalid IPv6 address"},
      {"single leading colon", "https://[:1]/", "error: invalid IPv6 address"},
      {"single trailing colon", "https://[1:]/", "error: invalid IPv6 address"},
      {"five hex digits", "https://[12345::]/", "error: invalid IPv6 address"},
      {"short embedded IPv4", "https://[::1.2.3]/", "error: invalid IPv6 address"},
      {"long embedded IPv4", "https://[::1.2.3.4.5]/", "error: invalid IPv6 address"},
      {"embedded IPv4 leading zero", "https://[::01.2.3.4]/", "error: invalid IPv6 address"},
      {"embedded IPv4 over 255", "https://[::256.2.3.4]/", "error: invalid IPv6 address"},
      {"embedded IPv4 after seven pieces", "https://[1:2:3:4:5:6:7:1.2.3.4]/", "error: invalid IPv6 address"},
      {"zone identifier", "https://[fe80::1%25eth0]/", "error: invalid IPv6 address"},
      {"text after the bracket", "https://[::1]x/", "error: invalid IPv6 address"},
      {"other scheme, unclosed IPv6", "foo://[::1/", "error: invalid IPv6 address"},
      {"invalid punycode", "https://xn--a/", "error: invalid international domain name"},
      {"zero width joiner", "https://a\xe2\x80\x8d" "b/", "error: invalid international domain name"},
      {"soft hyphen only", "https://\xc2\xad/", "error: invalid international domain name"},
      {"decoded to a non-UTF-8 byte", "https://%FF/", "error: invalid international domain name"},
      {"space in a host", "https://a b/", "error: forbidden host code point"},
      {"lone percent", "https://%/", "error: forbidden host code point"},
      {"bad escape", "https://%zz/", "error: forbidden host code point"},
      {"encoded slash", "https://a%2fb/", "error: forbidden host code point"},
      {"encoded NUL", "https://a%00b/", "error: forbidden host code point"},
      {"caret", "https://a^b/", "error: forbidden host code point"},
      {"NUL in the host", std::string("https://1\0" "0.0.0.1/", 18), "error: forbidden host code point"},
      {"other scheme, space in host", "foo://a b/", "error: forbidden host code point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(c.input), c.expected);
  }
}

}  // namespace
