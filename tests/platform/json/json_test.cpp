#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/JSONError.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

using namespace platform;
using namespace std::literals;

namespace {

Value parseOK(std::string_view text, bool fragments = false) {
  auto r = json::parse(text, json::ReadOptions{fragments});
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error()->description());
  return r.ok() ? *r : Value();
}

std::string writeOK(const Value& v, bool pretty = false) {
  auto r = json::write(v, json::WriteOptions{pretty, true});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()->description());
  return r.ok() ? *r : std::string();
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JSONRoundTrip, EveryScalarKeepsItsKindAndText) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  const Case cases[] = {
      {"1", Value::Kind::Int},
      {"-1", Value::Kind::Int},
      {"9223372036854775807", Value::Kind::Int},
      {"-9223372036854775808", Value::Kind::Int},
      {"18446744073709551615", Value::Kind::UInt},
      {"1.0", Value::Kind::Double},
      {"0.1", Value::Kind::Double},
      {"-0.0", Value::Kind::Double},
      {"1e+100", Value::Kind::Double},
      {"5e-324", Value::Kind::Double},
      // The fewest digits that read back to the same double, in whichever
      // notation is shorter.
      {"1.2345678901234568e+20", Value::Kind::Double},
      {"1152921504606847000.0", Value::Kind::Double},  // 2^60
      {"4611686018427388000.0", Value::Kind::Double},  // 2^62
      {"1e+20", Value::Kind::Double},
      {"1e-07", Value::Kind::Double},
      {"123456.5", Value::Kind::Double},
      {"true", Value::Kind::Bool},
      {"false", Value::Kind::Bool},
      {"null", Value::Kind::Null},
      {"\"1\"", Value::Kind::String},
  };
  for (const auto& c : cases) {
    Value v = parseOK(c.text, true);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(writeOK(v), c.text);
    // And inside containers, which are what a response holds.
    std::string wrapped = std::string("{\"k\":[") + c.text + "]}";
    EXPECT_EQ(writeOK(parseOK(wrapped)), wrapped);
  }
  EXPECT_EQ(parseOK("18446744073709551615", true).uintValue(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parseOK("0.1", true).doubleValue(), 0.1);
  EXPECT_EQ(parseOK("1152921504606847000.0", true).doubleValue(), std::ldexp(1.0, 60));
  EXPECT_EQ(parseOK("4611686018427388000.0", true).doubleValue(), std::ldexp(1.0, 62));
  EXPECT_TRUE(std::signbit(parseOK("-0.0", true).doubleValue()));
  // Beyond 64 bits an integer can only be a real.
  EXPECT_EQ(parseOK("18446744073709551616", true).kind(), Value::Kind::Double);
}

TEST(JSONReader, RefusesBadTextWithAnErrorValueAndOffset) {
  const std::string_view bad[] = {
      "",          "{",          "[1,]",        "{\"a\" 1}", "[1] x",       "nul",      "01",
      "[\"\xff\"]", "[\"\xc3\"]", "[\"\xed\xa0\x80\"]",       "[\"\\ud800\"]", "[\"a\nb\"]", "[1e400]",
      "[NaN]",     "/*c*/[1]",   "\xef\xbb",
      // Only whitespace may follow the value, and a NUL is not whitespace.
      "[1]\0]"sv, "{}\0junk"sv, "{\"a\":1}\0{\"a\":2}"sv, "123\0"sv, "[1]\0"sv, "[\"a\0\"]"sv,
  };
  for (std::string_view text : bad) {
    auto r = json::parse(text, json::ReadOptions{true});
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error()->domain(), json::kErrorDomain);
    EXPECT_EQ(r.error()->code(), json::kSyntaxError) << text;
    EXPECT_TRUE(r.error()->userInfoValue(json::kOffsetKey).isInteger()) << text;
  }
  // The offset points at the fault.
  auto r = json::parse("[1, 2, x]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->userInfoValue(json::kOffsetKey).intValue(), 8);
}

TEST(JSONReader, NestingUpToTheCapIsReadAndBeyondIsRefused) {
  Value v = parseOK(nested(json::kMaxDepth));
  EXPECT_TRUE(v.isArray());
  EXPECT_TRUE(json::write(v).ok());
  auto deeper = json::parse(nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error()->code(), json::kTooDeep);
  // Far beyond the cap must not exhaust the stack either.
  EXPECT_FALSE(json::parse(std::string(1'000'000, '[')).ok());
}

TEST(JSONReader, FragmentsOnlyWhenAllowedAndTypedShapes) {
  auto r = json::parse("\"text\"");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->code(), json::kFragmentNotAllowed);
  EXPECT_EQ(parseOK("\"text\"", true).string(), "text");

  auto list = json::parseArray("[{\"a\":1},2]");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ((*list)->size(), 2u);
  auto notDict = json::parseDictionary("[1]");
  ASSERT_FALSE(notDict.ok());
  EXPECT_EQ(notDict.error()->code(), json::kUnexpectedType);
  auto dict = json::parseDictionary("{\"a\":1,\"a\":2,\"b\":{\"c\":[]}}");
  ASSERT_TRUE(dict.ok());
  EXPECT_EQ((*dict)->at("a").intValue(), 2);  // the last duplicate wins
  EXPECT_TRUE((*dict)->at("b")["c"].isArray());
}

TEST(JSONReader, KeepsUnicodeAndBytesExactly) {
  Value v = parseOK(R"(["\u00e9\ud83d\ude00", "é😀", "a\/b", "\u0000x"])");
  EXPECT_EQ(v[0].string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v[1].string(), v[0].string());
  EXPECT_EQ(v[2].string(), "a/b");
  EXPECT_EQ(v[3].string(), std::string("\0x", 2));
}

TEST(JSONWriter, GoldenCompactAndPrettyOutput) {
  Dictionary inner{{"z", Value(Value::null)}, {"a", Value(Array{Value(1), Value(2.5), Value(false)})}};
  Dictionary top{{"name", Value("tab\t\"q\" \\ / \x01 é")},
                 {"count", Value(3)},
                 {"ratio", Value(2.0)},
                 {"float", Value(0.1f)},
                 {"empty", Value(Array{})},
                 {"none", Value(Dictionary{})},
                 {"inner", Value(std::move(inner))}};
  Value v(std::move(top));
  EXPECT_EQ(writeOK(v),
            R"({"count":3,"empty":[],"float":0.1,"inner":{"a":[1,2.5,false],"z":null},)"
            R"("name":"tab\t\"q\" \\ / \u0001 é","none":{},"ratio":2.0})");
  EXPECT_EQ(writeOK(v, true),
            "{\n"
            "  \"count\": 3,\n"
            "  \"empty\": [],\n"
            "  \"float\": 0.1,\n"
            "  \"inner\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      false\n"
            "    ],\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"name\": \"tab\\t\\\"q\\\" \\\\ / \\u0001 é\",\n"
            "  \"none\": {},\n"
            "  \"ratio\": 2.0\n"
            "}");
  // What is written reads back equal (a float reads back as the double of its text).
  v.set("float", Value());
  EXPECT_EQ(parseOK(writeOK(v, true)), v);
}

TEST(JSONWriter, RefusesWhatIsNotJSON) {
  struct Case {
    Value value;
    json::ErrorCode code;
  };
  auto self = Value::array();
  self.append(self);  // a container that holds itself
  const Case cases[] = {
      {Value(Array{Value(std::nan(""))}), json::kNotFinite},
      {Value(Array{Value(std::numeric_limits<double>::infinity())}), json::kNotFinite},
      {Value(Array{Value(Bytes{1, 2})}), json::kUnsupportedValue},
      {Value(Array{Value(Date{1})}), json::kUnsupportedValue},
      {Value(Array{Value()}), json::kUnsupportedValue},
      {Value(Dictionary{{"k", Value(std::make_shared<Object>())}}), json::kUnsupportedValue},
      {Value(Array{Value("\xff")}), json::kInvalidString},
      {Value(Dictionary{{"\xc3", Value(1)}}), json::kInvalidString},
      {Value("top"), json::kFragmentNotAllowed},
      {self, json::kTooDeep},
  };
  for (const auto& c : cases) {
    auto r = json::write(c.value);
    ASSERT_FALSE(r.ok()) << c.value.debugDescription();
    EXPECT_EQ(r.error()->domain(), json::kErrorDomain);
    EXPECT_EQ(r.error()->code(), c.code);
    EXPECT_FALSE(json::isWritable(c.value));
  }
  self.arrayRef()->clear();  // break the cycle so the test does not leak
}
