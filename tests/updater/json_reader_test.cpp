/*
 * Checks the updater's small JSON reader: which texts it accepts, how it stores nodes in one flat
 * array with each container after its children, how numbers and string escapes are read, its
 * limits on nesting depth and node count, and the string-member lookup that reads the first
 * occurrence of a key.
 */
#include "updater/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zemtar::JsonDocument;
using zemtar::JsonKind;

// The cursor covers the whole text from offset 0. Parsing returns false for any refused input.
bool Parse(const std::string& text, JsonDocument& document) {
  zemtar::JsonCursor cursor{text.data(), text.size(), 0};
  return zemtar::ParseJsonDocument(cursor, document);
}

// Trailing commas, missing separators, raw tabs or newlines in strings, unknown escapes, bare
// fractions or exponents, text after the value, and blank input are all refused.
TEST(JsonReaderTest, AcceptsAndRefusesDocuments) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"[ ]", true},       {"{ \n\t}", true},  {" [1, 2] ", true},   {"[1, 2,]", false}, {"[1 2]", false},
      {"truex", false},    {"[true]", true},   {"[tru]", false},     {"", false},        {"  ", false},
      {"1.", false},       {"1e", false},      {".5", false},        {"\"a\tb\"", false}, {"\"a\nb\"", false},
      {"\"\\x\"", false},  {"{\"a\" 1}", false}, {"{\"a\":1,}", false}, {"[1] 2", false}, {"nul", false},
  };
  for (const Case& c : cases) {
    JsonDocument d;
    EXPECT_EQ(Parse(c.text, d), c.ok) << c.text;
  }
}

TEST(JsonReaderTest, ContainersComeAfterTheirChildren) {
  JsonDocument d;
  ASSERT_TRUE(Parse("{\"a\": [1, {\"b\": null}], \"c\": false}", d));
  // Nodes are appended once their children are done, so the root is the last node and each item's
  // index is below its container's.
  EXPECT_EQ(d.root, d.nodes.size() - 1);
  const zemtar::JsonNode& root = d.nodes[d.root];
  ASSERT_EQ(root.kind, JsonKind::kObject);
  ASSERT_EQ(root.members.size(), 2u);
  const zemtar::JsonNode& array = d.nodes[root.members[0].value];
  ASSERT_EQ(array.kind, JsonKind::kArray);
  ASSERT_EQ(array.items.size(), 2u);
  for (uint32_t item : array.items) EXPECT_LT(item, root.members[0].value);
  EXPECT_EQ(d.nodes[root.members[1].value].kind, JsonKind::kBool);
}

// Only the integer part of a number is kept: 12.5e3 gives 12, not 12500. A negative number gives
// 0, and leading zeros are accepted.
TEST(JsonReaderTest, NumbersKeepTheirIntegerPart) {
  struct Case {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"12.5e3", 12},
      {"-5", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      // The first 20 digits fit; each later one would overflow and is skipped.
      {"1234567890123456789012345", 12345678901234567890ull},
  };
  for (const Case& c : cases) {
    JsonDocument d;
    ASSERT_TRUE(Parse(c.text, d)) << c.text;
    EXPECT_EQ(d.nodes[d.root].number, c.value) << c.text;
  }
}

// A lone surrogate escape is written out as its own three UTF-8 bytes instead of being refused.
TEST(JsonReaderTest, StringEscapesDecodeToUtf8) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"},
      {"\"\\ud83d\"", "\xED\xA0\xBD"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    JsonDocument d;
    ASSERT_TRUE(Parse(c.text, d)) << c.text;
    EXPECT_EQ(d.nodes[d.root].text, c.value) << c.text;
  }
}

TEST(JsonReaderTest, NestingIsLimitedTo32LevelsBelowTheTop) {
  JsonDocument d;
  // The top level plus 32 nested levels makes 33 brackets, which is accepted. 34 is one level too
  // many.
  EXPECT_TRUE(Parse(std::string(33, '[') + std::string(33, ']'), d));
  EXPECT_FALSE(Parse(std::string(34, '[') + std::string(34, ']'), d));
}

TEST(JsonReaderTest, NodeCountIsLimited) {
  std::string many = "[";
  // 70000 items plus the array make 70001 nodes, which is over the limit.
  for (int i = 0; i < 70000; ++i) many += i == 0 ? "0" : ",0";
  many += "]";
  JsonDocument d;
  EXPECT_FALSE(Parse(many, d));
}

TEST(JsonReaderTest, StringMemberTakesTheFirstOccurrence) {
  JsonDocument d;
  ASSERT_TRUE(Parse("{\"tag_name\":\"v1\",\"tag_name\":\"v2\",\"n\":5}", d));
  EXPECT_EQ(zemtar::GetStringMember(d, d.root, "tag_name", "x"), "v1");
  EXPECT_EQ(zemtar::GetStringMember(d, d.root, "n", "x"), "x");
  EXPECT_EQ(zemtar::GetStringMember(d, d.root, "missing", "x"), "x");
  ASSERT_TRUE(Parse("{\"tag_name\":1,\"tag_name\":\"v2\"}", d));
  // The first occurrence decides even when it is not a string, so the default comes back, not the
  // later "v2".
  EXPECT_EQ(zemtar::GetStringMember(d, d.root, "tag_name", "x"), "x");
  ASSERT_TRUE(Parse("[\"a\"]", d));
  // A root that is not an object gives the default.
  EXPECT_EQ(zemtar::GetStringMember(d, d.root, "a", "x"), "x");
}

}  // namespace
