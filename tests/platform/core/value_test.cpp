/*
 * Pins down the rules of a dynamically typed value: which kinds differ, how numbers compare and
 * hash, when containers share storage, and how conversions behave at the limits. Assigning a
 * container hands on the same storage, so a write through one handle shows in the others until a
 * deep copy separates them. The last test builds extremely deep values to check how they are
 * released.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/value.h"

using platform::Value;

TEST(Value, AbsentNullAndScalarsAreDistinct) {
  EXPECT_TRUE(Value().isAbsent());
  EXPECT_TRUE(Value(Value::null).isNull());
  EXPECT_FALSE(Value() == Value(Value::null));
  EXPECT_FALSE(Value("1") == Value(1));
}

TEST(Value, NumbersCompareByValueAcrossKinds) {
  // The two 18446744073709551615 rows use an unsigned value whose 64 bits match those of -1, so
  // comparing bits alone would call them equal. In the last row the double literal rounds up to
  // 2^63, one more than the integer, so converting the integer to double first would hide the
  // difference.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(true), Value(1), true},
      {Value(1), Value(1.0), true},
      {Value(1.5), Value(1), false},
      {Value(18446744073709551615ULL), Value(-1), false},
      {Value(18446744073709551615ULL), Value(18446744073709551615ULL), true},
      {Value(-1), Value(-1.0), true},
      {Value(9223372036854775807LL), Value(9223372036854775807.0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.debugDescription() << " vs " << c.b.debugDescription();
    if (c.equal) {
      // Values that compare equal must hash alike, or a hashed lookup could miss a key stored as
      // another number kind.
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
}

TEST(Value, ContainersAreSharedUntilDeepCopied) {
  Value parent = Value::dictionary();
  Value child = Value::dictionary();
  parent.set("child", child);
  Value alias = parent["child"];
  alias.set("name", "x");
  EXPECT_EQ(child["name"], Value("x"));
  EXPECT_TRUE(alias.isSameContainer(child));

  Value copy = parent.deepCopy();
  copy["child"].set("name", "y");
  EXPECT_EQ(child["name"], Value("x"));
  EXPECT_EQ(copy["child"]["name"], Value("y"));
  EXPECT_FALSE(copy["child"].isSameContainer(child));
}

TEST(Value, SettingAbsentRemovesKey) {
  Value d = Value::dictionary();
  d.set("a", 1);
  d.set("a", Value());
  EXPECT_EQ(d.size(), 0u);
}

TEST(Value, DoubleConversionsClampInsteadOfOverflowing) {
  // Casting an out-of-range double to an integer is undefined in C++, so the conversion has to
  // clamp first. NaN has no nearest integer and gives 0, as does a negative value read as
  // unsigned.
  EXPECT_EQ(Value(1e300).intValue(), INT64_MAX);
  EXPECT_EQ(Value(-1e300).intValue(), INT64_MIN);
  EXPECT_EQ(Value(std::nan("")).intValue(), 0);
  EXPECT_EQ(Value(-3.0).uintValue(), 0u);
}

TEST(Value, ADeeplyNestedValueIsReleasedWithoutExhaustingTheStack) {
  // Far deeper than any reader allows: such values can only be built in code.
  constexpr int kDepth = 1'000'000;
  struct Case {
    const char* name;
    Value (*wrap)(Value inner, int level);
  } cases[] = {
      {"arrays", [](Value inner, int) { return Value(platform::Array{std::move(inner)}); }},
      {"dictionaries", [](Value inner, int) { return Value(platform::Dictionary{{"k", std::move(inner)}}); }},
      {"both, beside scalars", [](Value inner, int level) {
         if (level % 2) return Value(platform::Array{Value(level), std::move(inner), Value("s")});
         return Value(platform::Dictionary{{"a", std::move(inner)}, {"b", Value(level)}});
       }},
  };
  for (const auto& c : cases) {
    Value deep = Value::array();
    Value middle;  // a level also held elsewhere outlives the release of the rest
    for (int level = 0; level < kDepth; ++level) {
      // Each round moves the value built so far into a new container, so level n sits inside level
      // n + 1.
      deep = c.wrap(std::move(deep), level);
      if (level == kDepth / 2) middle = deep;
    }
    // Drops the outer levels down to the one that `middle` shares. A destructor that recursed once
    // per level would run out of stack here.
    deep = Value();
    EXPECT_GT(middle.size(), 0u) << c.name;
    middle = Value();
  }
}
