// The JSON writer of search documents and update bodies: every byte that
// must be escaped is escaped wherever it falls in a key or a value, and
// everything else is copied as it is.

#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace tesmo::json {
namespace {

// The escaped form of one byte, as RFC 8259 allows and the writer chooses.
std::string escaped(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20) return std::string(1, c);
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xf];
}

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += escaped(c);
  return out + "\"";
}

// The object written member by member, each key and value through
// append_string: the general path beside the one-piece write of a plain
// object.
std::string member_by_member(std::span<const Member> members) {
  std::string out = "{";
  for (const Member& m : members) {
    if (&m != members.data()) out += ',';
    append_string(out, m.key);
    out += ':';
    append_string(out, m.value);
  }
  return out + "}";
}

TEST(JsonWriter, EscapesEveryByteAtEveryPositionOfKeysAndValues) {
  // Texts are looked at in blocks and overlapping pieces: every length up to
  // a few blocks, every position, plain fillers with and without the high bit.
  const char specials[] = {'"', '\\', '\0', '\x01', '\x1f', '\n', '\t', ' ', '!', '#',
                           '[', ']',  '\x7f', '\x80', '\xff'};
  for (const char fill : {'a', '\xa2'}) {
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (const char c : specials) {
          std::string text(length, fill);
          text[at] = c;
          std::string value_out;
          const Member as_value[] = {{"k", text}, {"other", "plain"}};
          append_object(value_out, as_value);
          EXPECT_EQ(value_out, "{\"k\":" + literal(text) + ",\"other\":\"plain\"}")
              << "length " << length << " at " << at << " byte " << int(c);
          EXPECT_EQ(value_out, member_by_member(as_value));
          std::string key_out;
          const Member as_key[] = {{"plain", "v"}, {text, "v"}};
          append_object(key_out, as_key);
          EXPECT_EQ(key_out, "{\"plain\":\"v\"," + literal(text) + ":\"v\"}")
              << "length " << length << " at " << at << " byte " << int(c);
          EXPECT_EQ(key_out, member_by_member(as_key));
          std::string string_out = "x";
          append_string(string_out, text);
          EXPECT_EQ(string_out, "x" + literal(text));
          // The checks that let a writer copy a text as it is.
          const bool plain = literal(text) == '"' + text + '"';
          EXPECT_EQ(is_plain(text), plain) << "length " << length << " at " << at;
          const bool ascii = std::all_of(text.begin(), text.end(),
                                         [](char b) { return static_cast<unsigned char>(b) < 0x80; });
          EXPECT_EQ(is_plain_ascii(text), plain && ascii) << "length " << length << " at " << at;
        }
      }
    }
  }
}

TEST(JsonWriter, ObjectsAppendToWhatIsThere) {
  std::string out = "prefix";
  append_object(out, {});
  EXPECT_EQ(out, "prefix{}");
  const Member members[] = {{"", ""}, {"a", "b"}, {"é", "€😀"}};
  append_object(out, members);
  EXPECT_EQ(out, "prefix{}{\"\":\"\",\"a\":\"b\",\"é\":\"€😀\"}");
  EXPECT_EQ(nlohmann::json::parse(out.substr(8)),
            nlohmann::json::parse(R"({"":"","a":"b","é":"€😀"})"));
}

TEST(JsonWriter, ArraysOfElements) {
  ArrayWriter array;
  EXPECT_TRUE(array.empty());
  EXPECT_EQ(array.take(), "[]");
  array.push_back("{\"a\":\"1\"}");
  array.push_back("{}");
  EXPECT_EQ(array.size(), 2u);
  EXPECT_EQ(array.take(), "[{\"a\":\"1\"},{}]");
  EXPECT_TRUE(array.empty());
  array.push_back("{}");
  EXPECT_EQ(array.take(), "[{}]");
  // Elements written in place, among others.
  array.begin_element() += "{\"b\":\"2\"}";
  array.push_back("{}");
  array.begin_element() += "[]";
  EXPECT_EQ(array.size(), 3u);
  EXPECT_EQ(array.take(), "[{\"b\":\"2\"},{},[]]");
}

}  // namespace
}  // namespace tesmo::json

namespace tesmo::json {
namespace {

// The structured writer lays out JSON exactly as nlohmann's dump does,
// compact and indented, so that the files the program writes read the same
// whichever wrote them; invalid UTF-8 is replaced, never copied.
TEST(JsonWriter, LaysOutAsDumpDoes) {
  using Json = nlohmann::ordered_json;
  const std::string broken = std::string("caf\xc3") + "\xff!";
  Json expected = {{"name", "a\"b\\c\n\x01"},
                   {"empty_object", Json::object()},
                   {"empty_array", Json::array()},
                   {"numbers", {uint64_t{18446744073709551615u}, int64_t{-5}, 0}},
                   {"nested", {{"flag", true}, {"none", nullptr}, {"list", {"x", "y"}}}},
                   {"raw", {{"k", "v"}}},
                   {"broken", broken}};
  for (const int indent : {-1, 2}) {
    Writer out(indent);
    out.begin_object();
    out.key("name").string("a\"b\\c\n\x01");
    out.key("empty_object").begin_object().end_object();
    out.key("empty_array").begin_array().end_array();
    out.key("numbers").begin_array();
    out.number(uint64_t{18446744073709551615u}).number(int64_t{-5}).number(uint64_t{0});
    out.end_array();
    out.key("nested").begin_object();
    out.key("flag").boolean(true);
    out.key("none").null();
    out.key("list").begin_array().string("x").string("y").end_array();
    out.end_object();
    out.key("raw").raw(indent < 0 ? R"({"k":"v"})" : "{\n    \"k\": \"v\"\n  }");
    out.key("broken").string(broken);
    out.end_object();
    EXPECT_EQ(out.take(), expected.dump(indent, ' ', false, Json::error_handler_t::replace))
        << indent;
  }
}

}  // namespace
}  // namespace tesmo::json
