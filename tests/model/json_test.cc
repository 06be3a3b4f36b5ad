// The record reader and writer: messages with positions, forms, layouts.

#include <gtest/gtest.h>

#include <cmath>

#include "model/json/json.h"
#include "model/records.h"

namespace {

using model::json::ErrorKind;
using model::json::Layout;

template <class T>
std::string read_error(std::string_view text) {
  // Returns "ok" on success, so each expectation is a single string whether reading fails or not.
  auto r = model::json::read<T>(text);
  if (r) return "ok";
  return r.error().message;
}

template <class T>
std::string roundtrip(std::string_view text, Layout layout = Layout::compact) {
  // Reads and then writes the value again. A failure at either stage comes back as "error: "
  // followed by its message.
  auto r = model::json::read<T>(text);
  if (!r) return "error: " + r.error().message;
  auto w = model::json::write(*r, layout);
  return w ? *w : "error: " + w.error().message();
}

const std::string hash64(64, 'a');

struct Case {
  const char* label;
  std::string input;
  std::string expected;
};

TEST(JsonRead, ContentMessages) {
  const Case cases[] = {
      {"empty input", "", "EOF while parsing a value at line 1 column 0"},
      {"whitespace only", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "null", "invalid type: null, expected struct Content at line 1 column 4"},
      {"string", R"("x\"y")", R"(invalid type: string "x\"y", expected struct Content at line 1 column 6)"},
      {"number", "12", "invalid type: integer `12`, expected struct Content at line 1 column 2"},
      {"hash twice before missing chunks", R"({"hash":"a","hash":"b"})",
       "duplicate field `hash` at line 1 column 19"},
      {"duplicate even after null", R"({"size":null,"size":1})",
       "invalid type: null, expected u64 at line 1 column 12"},
      {"first missing in declaration order", R"({"size":0})", "missing field `hash` at line 1 column 10"},
      {"size -1", R"({"hash":"h","size":-1,"chunks":[]})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {"size 1.5", R"({"hash":"h","size":1.5,"chunks":[]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
      {"size 1e3", R"({"hash":"h","size":1e3,"chunks":[]})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 22"},
      {"size beyond u64", R"({"hash":"h","size":18446744073709551616,"chunks":[]})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 39"},
      {"size as string", R"({"hash":"h","size":"1","chunks":[]})",
       "invalid type: string \"1\", expected u64 at line 1 column 22"},
      {"chunks not a list", R"({"hash":"h","size":0,"chunks":{}})",
       "invalid type: map, expected a sequence at line 1 column 30"},
      {"chunk not a string", R"({"hash":"h","size":0,"chunks":[true]})",
       "invalid type: boolean `true`, expected a string at line 1 column 35"},
      {"short array", R"(["h",0])", "invalid length 2, expected struct Content with 3 elements at line 1 column 7"},
      {"long array", R"(["h",0,[],1])", "trailing characters at line 1 column 11"},
      {"array trailing comma", R"(["h",0,[],])", "trailing comma at line 1 column 11"},
      {"two values", R"({"hash":"h","size":0,"chunks":[]} {})", "trailing characters at line 1 column 35"},
      {"unknown key with malformed value", R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {"unknown key object with bad key", R"({"x":{1:2}})", "expected `\"` at line 1 column 7"},
      {"bad key", R"({1:2})", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"hash" "h"})", "expected `:` at line 1 column 9"},
      {"missing comma", R"({"hash":"h" "size":0})", "expected `,` or `}` at line 1 column 13"},
      {"list missing comma", R"({"chunks":["a" "b"]})", "expected `,` or `]` at line 1 column 16"},
      {"object trailing comma", R"({"hash":"h",})", "trailing comma at line 1 column 13"},
      {"eof in object", R"({"hash":"h")", "EOF while parsing an object at line 1 column 11"},
      {"eof in string", R"({"hash":"h)", "EOF while parsing a string at line 1 column 10"},
      {"misspelt true", R"({"x":trve})", "expected ident at line 1 column 8"},
      {"bad value", R"({"x":?})", "expected value at line 1 column 6"},
      {"bad escape", R"({"hash":"\q"})", "invalid escape at line 1 column 11"},
      {"bad hex escape", R"({"hash":"\u12g4"})", "invalid escape at line 1 column 14"},
      {"lone trailing surrogate", R"({"hash":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {"high surrogate alone", R"({"hash":"\ud800x"})", "unexpected end of hex escape at line 1 column 16"},
      {"control character", "{\"hash\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"invalid utf-8", "{\"hash\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
      {"leading zero", R"({"size":01})", "invalid number at line 1 column 10"},
      {"number out of range", R"({"size":1e400})", "number out of range at line 1 column 13"},
      {"second line", "{\n\"size\": -2}", "invalid value: integer `-2`, expected u64 at line 2 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_error<model::Content>(c.input), c.expected);
  }
}

TEST(JsonRead, NumbersBelowTheSmallestDoubleReadAsZero) {
  // Under a key the record does not have, so only the number decides.
  const std::string zeros(400, '0');
  struct NumberCase {
    const char* label;
    std::string number;
    bool accepted;
    double value;  // when accepted
  };
  // Too small to represent reads as zero and keeps its sign. Too large is refused, and so is an
  // integer of 401 digits even when a negative exponent follows.
  const NumberCase cases[] = {
      {"400 zeros after the point", "0." + zeros + "1", true, 0.0},
      {"negative, 400 zeros after the point", "-0." + zeros + "1", true, -0.0},
      {"negative exponent", "1e-400", true, 0.0},
      {"tiny fraction with a positive exponent", "0." + zeros + "1e5", true, 0.0},
      {"exponent beyond any integer", "1e-99999999999999999999999999", true, 0.0},
      {"zero with a large exponent", "0e99999999999999999999", true, 0.0},
      {"largest double", "1.7976931348623157e308", true, 1.7976931348623157e308},
      {"positive exponent", "1e400", false, 0},
      {"explicit plus", "1E+400", false, 0},
      {"negative", "-1e400", false, 0},
      {"just above the largest double", "1.8e308", false, 0},
      {"400 zeros before a negative exponent", "1" + zeros + "e-10", false, 0},
      {"401-digit integer", "1" + zeros, false, 0},
      {"tiny fraction with a large exponent", "0." + zeros + "1e800", false, 0},
      {"positive exponent beyond any integer", "1e99999999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The number starts at column 6, after the five characters of the key, so its last character
    // is at column 5 plus its length, where the error points.
    std::string text = R"({"x":)" + c.number + R"(,"hash":"h","size":0,"chunks":[]})";
    if (!c.accepted) {
      EXPECT_EQ(read_error<model::Content>(text),
                "number out of range at line 1 column " + std::to_string(5 + c.number.size()));
      continue;
    }
    EXPECT_EQ(read_error<model::Content>(text), "ok");
    // Read as a generic Value, the bare number shows the double itself. signbit is needed to tell
    // -0.0 from 0.0, which compare equal with ==.
    auto v = model::json::read<model::json::Value>(c.number);
    ASSERT_TRUE(v) << v.error().message;
    ASSERT_TRUE(std::holds_alternative<double>(v->data));
    EXPECT_EQ(std::get<double>(v->data), c.value);
    EXPECT_EQ(std::signbit(std::get<double>(v->data)), std::signbit(c.value));
  }
}

TEST(JsonRead, ErrorKindAndPath) {
  struct KindCase {
    const char* label;
    std::string input;
    ErrorKind kind;
    std::string path;
  };
  // Syntax errors carry no path. Data errors give the dotted path to the bad value, with list
  // indices in brackets. A missing field names the record that lacks it, which is empty at the top
  // level.
  const KindCase cases[] = {
      {"truncated", R"({"path":"a")", ErrorKind::syntax, ""},
      {"trailing", R"({"path":"a"} x)", ErrorKind::syntax, ""},
      {"size as string", R"({"path":"a","content":{"hash":"h","size":"1","chunks":[]}})", ErrorKind::data,
       "content.size"},
      {"chunk id", R"({"path":"a","content":{"hash":"h","size":1,"chunks":[1]}})", ErrorKind::data,
       "content.chunks[0]"},
      {"missing path", R"({"content":null})", ErrorKind::data, ""},
      {"missing nested", R"({"path":"a","content":{"hash":"h"}})", ErrorKind::data, "content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = model::json::read<model::Commit>(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().path, c.path);
  }
}

TEST(JsonRead, U32Range) {
  EXPECT_EQ(read_error<model::Manifest>(R"({"protocol":4294967296,"store_id":"s","revision":0,"files":{}})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 22");
  // 4294967295 is the largest u32; one more is refused, with the column just after the number.
  EXPECT_EQ(read_error<model::Manifest>(R"({"protocol":4294967295,"store_id":"s","revision":0,"files":{}})"), "ok");
}

TEST(JsonRead, Forms) {
  // Array form of an empty file's content.
  auto c = model::json::read<model::Content>(R"([")" + hash64 + R"(",0,[]])");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size, 0u);
  EXPECT_TRUE(c->chunks.empty());
  // An Invitation's leading optional fields default in the array form, so an empty array
  // misses element 2 first.
  EXPECT_EQ(read_error<model::Invitation>("[]"),
            "invalid length 2, expected struct Invitation with 8 elements at line 1 column 2");
  EXPECT_EQ(read_error<model::Entry>("[1]"), "invalid length 1, expected struct Entry with 4 elements at line 1 column 3");
  // History records: a tuple of two.
  EXPECT_EQ(read_error<model::HistoryRecord>(R"({"path":"a"})"),
            "invalid type: map, expected a tuple of size 2 at line 1 column 0");
  EXPECT_EQ(read_error<model::HistoryRecord>(R"(["a"])"), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ(read_error<model::HistoryRecord>(R"(["a",[1,null,"d",2],3])"), "trailing characters at line 1 column 21");
  // The second element is read in array form but written back as an object.
  EXPECT_EQ(roundtrip<model::HistoryRecord>(R"(["a",[1,null,"d",2]])"),
            R"(["a",{"revision":1,"content":null,"device":"d","time":2}])");
}

TEST(JsonWrite, RulesAndLayouts) {
  // Missing and null content both read as a deletion and are written as null.
  EXPECT_EQ(roundtrip<model::Entry>(R"({"time":2,"device":"d","revision":1})"),
            R"({"revision":1,"content":null,"device":"d","time":2})");
  EXPECT_EQ(roundtrip<model::Entry>(R"({"content":null,"time":2,"device":"d","revision":1,"extra":[{}]})"),
            R"({"revision":1,"content":null,"device":"d","time":2})");
  // Invitation without its two optional fields leaves the keys out.
  EXPECT_EQ(roundtrip<model::Invitation>(
                R"({"protocol":1,"server":"https://10.0.0.1:1","certificate":"c","device":"d","token":"t","store_id":"s"})"),
            R"({"protocol":1,"server":"https://10.0.0.1:1","certificate":"c","device":"d","token":"t","store_id":"s"})");
  // Optional fields that are present are written before the required ones: server_id and account
  // come ahead of protocol.
  EXPECT_EQ(
      roundtrip<model::Invitation>(
          R"({"protocol":1,"server":"s","certificate":"c","device":"d","token":"t","store_id":"s","server_id":"i",)"
          R"("account":{"id":"a","username":"u","display_name":"D","admin":true,"password_set":false}})"),
      R"({"server_id":"i","account":{"id":"a","username":"u","display_name":"D","admin":true,"password_set":false},)"
      R"("protocol":1,"server":"s","certificate":"c","device":"d","token":"t","store_id":"s"})");
  // Maps are ordered by bytes; a repeated key keeps the later value.
  EXPECT_EQ(roundtrip<model::Manifest>(
                R"({"protocol":1,"store_id":"s","revision":0,"files":{"b":[1,null,"x",0],"B":[2,null,"x",0],"a":[3,null,"x",0],"b":[4,null,"y",0]}})"),
            R"({"protocol":1,"store_id":"s","revision":0,"files":{"B":{"revision":2,"content":null,"device":"x","time":0},)"
            R"("a":{"revision":3,"content":null,"device":"x","time":0},"b":{"revision":4,"content":null,"device":"y","time":0}}})");
  // Deletion commit for a path the manifest did not list.
  EXPECT_EQ(model::json::write(model::Commit{"a/b", std::nullopt, std::nullopt}, Layout::compact).value(),
            R"({"path":"a/b","expected":null,"content":null})");
  // Pretty layout: empty containers on the key's line, no final newline.
  EXPECT_EQ(roundtrip<model::Manifest>(R"({"protocol":1,"store_id":"s","revision":0,"files":{}})", Layout::pretty),
            "{\n  \"protocol\": 1,\n  \"store_id\": \"s\",\n  \"revision\": 0,\n  \"files\": {}\n}");
  EXPECT_EQ(roundtrip<model::Content>(R"({"hash":"h","size":0,"chunks":[]})", Layout::pretty),
            "{\n  \"hash\": \"h\",\n  \"size\": 0,\n  \"chunks\": []\n}");
  EXPECT_EQ(roundtrip<model::Content>(R"({"hash":"h","size":0,"chunks":["a","b"]})", Layout::pretty),
            "{\n  \"hash\": \"h\",\n  \"size\": 0,\n  \"chunks\": [\n    \"a\",\n    \"b\"\n  ]\n}");
}

TEST(JsonWrite, StringEscapes) {
  model::Content c{std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 16), 0, {}};
  EXPECT_EQ(model::json::write(c, Layout::compact).value(),
            "{\"hash\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\",\"size\":0,\"chunks\":[]}");
  // Escapes read back to the same text, surrogate pairs included.
  auto r = model::json::read<model::Content>(R"({"hash":"\ud83d\ude00\u00e9\/","size":0,"chunks":[]})");
  ASSERT_TRUE(r);
  // The surrogate pair becomes one four-byte UTF-8 character, and \/ reads as '/'.
  EXPECT_EQ(r->hash, "\xf0\x9f\x98\x80\xc3\xa9/");
}

struct Located {
  model::Invitation invitation;
  std::filesystem::path folder;
};
// Same shape as in the JSON file tests: the record holds an invitation and a filesystem path.
constexpr auto describe_json(const Located*) {
  using namespace model::json;
  return record("Located", field("invitation", &Located::invitation), field("folder", &Located::folder));
}

TEST(JsonWrite, PathsMustBeUtf8) {
  Located located;
  located.folder = std::filesystem::path("/tmp/\xff");
  auto w = model::json::write(located, Layout::pretty);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "path contains invalid UTF-8 characters");
  // Fields are read in order, so the empty invitation fails on its first required key before the
  // folder's type is ever looked at.
  EXPECT_EQ(read_error<Located>(R"({"invitation":{},"folder":1})"), "missing field `protocol` at line 1 column 16");
}

TEST(JsonValue, SortedKeysAtEveryLevel) {
  model::Content c{hash64, 1, {hash64}};
  // to_value turns the record into a generic Value. Written from there, keys come out sorted at
  // every level instead of in field order: chunks, hash, size.
  auto v = model::json::to_value(c);
  ASSERT_TRUE(v);
  model::json::Object note{{"time", model::json::Value(std::uint64_t{5})}, {"path", "a"}, {"content", *v}};
  auto text = model::json::write(model::json::Value(note), Layout::compact);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"content":{"chunks":[")" + hash64 + R"("],"hash":")" + hash64 + R"(","size":1},"path":"a","time":5})");
}

TEST(JsonRead, DeepNestingIsRefused) {
  // 100000 opening brackets under one key nest far deeper than the reader allows. It stops with a
  // recursion error rather than descending through all of them.
  std::string deep = R"({"x":)" + std::string(100000, '[');
  auto r = model::json::read<model::Content>(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
