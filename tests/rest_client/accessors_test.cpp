// Typed accessors: what each kind reads from and writes to the JSON.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TestRecords.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "platform/log.h"

using platform::Value;

namespace {

// Fragments are allowed here and in text(), so neither helper is tied to a top-level container.
Value json(std::string_view text) { return platform::json::parse(text, {.allowFragments = true}).value(); }
std::string text(const Value& v) { return platform::json::write(v, {.allowFragments = true}).value(); }

// Stores the raw JSON past the typed setters, so the getter under test does the whole conversion.
// The key is the JSON key, which equals the field name for the fields used with this helper.
std::shared_ptr<TestRecord> withValue(const char* key, Value v) {
  auto record = TestRecord::object();
  record->setJSONValue(key, std::move(v));
  return record;
}

}  // namespace

TEST(BNXAccessorsTest, IntegerFieldsReadNumbersAndNumericText) {
  // Text is read as a leading integer: blanks are skipped and the rest is dropped, so "  42x"
  // gives 42 and "1.5" gives 1. Text without digits gives 0, and text beyond the range gives the
  // nearest bound. Values of other kinds, such as null or an array, read as 0 instead of failing.
  struct Case {
    Value json;
    std::int64_t expected;
  } cases[] = {
      {Value("123"), 123},
      {Value("-5"), -5},
      {Value("1.5"), 1},
      {Value(), 0},
      {Value(7.9), 7},
      {Value(true), 1},
      {Value::null, 0},
      {Value("abc"), 0},
      {Value("  42x"), 42},
      {Value("-99999999999999999999"), std::numeric_limits<std::int64_t>::min()},
      // Doubles beyond the range read as the nearest bound, NaN as 0.
      {Value(1e300), std::numeric_limits<std::int64_t>::max()},
      {Value(-1e300), std::numeric_limits<std::int64_t>::min()},
      {Value(std::numeric_limits<double>::quiet_NaN()), 0},
      {Value(platform::Array{}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withValue("i64", c.json)->i64(), c.expected) << c.json.debugDescription();
  }
  // 18446744073709551615 is the largest 64-bit unsigned value and must survive exactly, which a
  // detour through a signed integer or a double would spoil. The longer number on the next line
  // stops at the same bound.
  EXPECT_EQ(withValue("u64", Value("18446744073709551615"))->u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(withValue("u64", Value("99999999999999999999999"))->u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FLOAT_EQ(withValue("ratio", Value("2.5"))->ratio(), 2.5f);
  EXPECT_DOUBLE_EQ(withValue("real", Value("-0.25"))->real(), -0.25);
  EXPECT_DOUBLE_EQ(withValue("real", Value())->real(), 0.0);

  auto record = TestRecord::object();
  // Zero is a value like any other: the key is written as "i64":0 and not dropped.
  record->setI64(0);
  record->setRatio(1.5f);
  record->setReal(2.0);
  record->setU64(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(text(record->JSON()), R"({"i64":0,"ratio":1.5,"real":2.0,"u64":18446744073709551615})");
  // A float must stay a float in the JSON and not be widened to a double. The written text 1.5
  // would not show the difference.
  EXPECT_TRUE(record->JSON()["ratio"].isFloat());
}

TEST(BNXAccessorsTest, BooleanFields) {
  // Signs, blanks and leading zeros do not make text true, but a later nonzero digit does: "
  // +0001" and "009" are true, "  -00" is false. A number is true when it differs from zero, so
  // 0.5 is true although it would truncate to 0.
  struct Case {
    Value json;
    bool expected;
  } cases[] = {
      {Value(2), true},       {Value("yes"), true},  {Value("0"), false},  {Value(" +0001"), true},
      {Value("True"), true},  {Value("no"), false},  {Value(), false},     {Value(false), false},
      {Value("  -00"), false}, {Value(0.5), true},   {Value::null, false}, {Value("009"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withValue("flag", c.json)->flag(), c.expected) << c.json.debugDescription();
  }
  auto record = TestRecord::object();
  // The generic setter converts by the field's kind, so 2 is stored as the JSON value true and not
  // as a number.
  record->setValueForField("flag", Value(2));
  EXPECT_TRUE(record->JSON()["flag"].isBool());
  EXPECT_EQ(text(record->JSON()), R"({"flag":true})");
  record->setFlag(false);
  EXPECT_EQ(text(record->JSON()), R"({"flag":false})");
}

TEST(BNXAccessorsTest, NumberFieldsConvertTextAndKeepNumbers) {
  EXPECT_EQ(withValue("number", Value("42"))->number(), Value(42));
  EXPECT_TRUE(withValue("number", Value("42"))->number().isInteger());
  // Text without a decimal point that holds no number gives 0, whereas "x.y" below gives NaN.
  // Callers cannot rely on one marker for unreadable text.
  EXPECT_EQ(withValue("number", Value("true"))->number(), Value(0));
  EXPECT_TRUE(withValue("number", Value(true))->number().isBool());
  EXPECT_EQ(withValue("number", Value("1.5"))->number(), Value(1.5));
  // NaN is unequal to itself, so this needs isnan and not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(withValue("number", Value("x.y"))->number().doubleValue()));
  EXPECT_TRUE(withValue("number", Value::null)->number().isNull());
  // A missing key reads as an empty Value, which differs from the JSON null on the line above.
  EXPECT_FALSE(TestRecord::object()->number());

  auto record = TestRecord::object();
  record->setNumber(Value(true));
  record->setText("t");
  EXPECT_EQ(text(record->JSON()), R"({"number":true,"text":"t"})");
  // An empty Value, like nullopt for a string, removes the key. It does not write null, so the
  // record ends as {}.
  record->setNumber(Value());
  record->setText(std::nullopt);
  EXPECT_EQ(text(record->JSON()), "{}");
}

TEST(BNXAccessorsTest, NullIsNotNone) {
  auto record = TestRecord::object();
  record->setWhen(Value::null);
  record->setChild(Value::null);
  record->setChildren(Value::null);
  // The fields were set in the order when, child, children, but the text lists them sorted by key.
  // Expected strings in these tests must use sorted order.
  EXPECT_EQ(text(record->JSON()), R"({"child":null,"children":null,"when":null})");
  EXPECT_TRUE(record->valueForField("when").isNull());
  EXPECT_TRUE(record->valueForField("child").isNull());
  EXPECT_TRUE(record->valueForField("children").isNull());
  // The typed getters map null to none, so a caller who must tell null from a missing key has to
  // use valueForField.
  EXPECT_FALSE(record->when());
  EXPECT_FALSE(record->children());

  // A null pointer removes the key, unlike Value::null. The children field is not touched and
  // keeps its null.
  record->setWhen(nullptr);
  record->setChild(nullptr);
  EXPECT_EQ(text(record->JSON()), R"({"children":null})");
  EXPECT_FALSE(record->valueForField("when"));
  EXPECT_FALSE(TestRecord::object()->text());
}

TEST(BNXAccessorsTest, DateTimeAndDurationFieldsAreCachedUntilSet) {
  auto record = TestRecord::objectWithJSON(json(R"({"when":"2019-01-02T10:20:30Z","length":"1.5s"})"));
  auto when = record->when();
  ASSERT_TRUE(when);
  // The second read must return the same object as the first, not an equal one parsed again.
  EXPECT_EQ(record->when(), when);
  EXPECT_EQ(when->RFC3339String(), "2019-01-02T10:20:30Z");
  ASSERT_TRUE(record->length());
  EXPECT_EQ(record->length()->nanos(), 500000000);
  EXPECT_EQ(record->length(), record->length());

  auto later = BNXDateTime::dateTimeWithRFC3339String("2020-05-06T07:08:09.010+01:00");
  record->setWhen(later);
  // The setter replaces the cached object, so the old date is not served after a set. The JSON
  // text keeps the offset +01:00 and the milliseconds as given, without conversion to UTC.
  EXPECT_EQ(record->when(), later);
  EXPECT_EQ(record->JSON()["when"].string(), "2020-05-06T07:08:09.010+01:00");
  // Seconds and nanoseconds both carry the minus sign: -2 s and -250000000 ns join to "-2.250s",
  // with the fraction written in three digits.
  record->setLength(BNXDuration::durationWithSeconds(-2, -250000000));
  EXPECT_EQ(record->JSON()["length"].string(), "-2.250s");

  // Text that is no duration reads as none; a non-text value too.
  EXPECT_FALSE(withValue("length", Value("soon"))->length());
  EXPECT_FALSE(withValue("when", Value(5))->when());
}

TEST(BNXAccessorsTest, RecordsShareTheParentsSubDictionaries) {
  auto parent = TestRecord::objectWithJSON(json(R"({"child":{"name":"a"},"children":[{"name":"b"},{"name":"c"}]})"));
  auto child = parent->child();
  ASSERT_TRUE(child);
  EXPECT_EQ(parent->child(), child);  // served from the cache
  // The child works on the dictionary inside the parent's JSON, so a change made through it shows
  // in the parent without setting the child again.
  child->setCount(3);
  EXPECT_EQ(parent->JSON()["child"]["count"], Value(3));

  auto children = parent->children();
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  // Items are cached along with their array: a second read gives the same item objects, so edits
  // through either list reach the same data.
  EXPECT_EQ(parent->children()->at(0), children->at(0));
  children->at(1)->setName("changed");
  EXPECT_EQ(parent->JSON()["children"][1]["name"].string(), "changed");

  // A record without JSON gets an empty dictionary that the parent shares.
  auto fresh = TestChild::object();
  // The order matters: the child is attached while it has no JSON yet, and its name is set
  // afterwards. The parent sees "late" only because both hold the same dictionary from this point
  // on.
  parent->setChild(fresh);
  EXPECT_EQ(parent->child(), fresh);
  fresh->setName("late");
  EXPECT_EQ(parent->JSON()["child"]["name"].string(), "late");

  // An empty JSON object read as a record is shared as well.
  auto withEmpty = TestRecord::objectWithJSON(json(R"({"child":{}})"));
  withEmpty->child()->setName("z");
  EXPECT_EQ(text(withEmpty->JSON()), R"({"child":{"name":"z"}})");

  auto list = TestRecord::object();
  auto item = TestChild::object();
  // The same sharing holds for items put into an array while still empty: the name set on the next
  // line appears in the list's JSON.
  list->setChildren(std::vector<std::shared_ptr<TestChild>>{item});
  item->setName("i");
  EXPECT_EQ(text(list->JSON()), R"({"children":[{"name":"i"}]})");
}

TEST(BNXAccessorsTest, WrongShapesAreLoggedAndHandedBack) {
  // The recorder has to exist before the reads below, since the conversions log while they run.
  platform::log::Recorder log;
  auto record = TestRecord::objectWithJSON(json(R"({"child":[1],"children":"text","text":5})"));
  EXPECT_FALSE(record->child());
  EXPECT_TRUE(record->valueForField("child").isArray());
  EXPECT_TRUE(log.contains("BNXObject: unexpected JSON: TestRecord.child should be a dictionary, actually is a array"));
  // A value of the wrong shape in a record field is handed back raw but not cached, so a later
  // read examines the JSON again.
  EXPECT_FALSE(record->cacheChildForKey("child"));

  EXPECT_EQ(record->valueForField("children"), Value("text"));
  EXPECT_TRUE(log.contains("TestRecord.children should be an array"));
  // An array field behaves differently from a record field here: the text found in place of the
  // array is cached. The typed getter on the next line still reads it as none.
  EXPECT_EQ(record->cacheChildForKey("children"), Value("text"));
  EXPECT_FALSE(record->children());
  EXPECT_FALSE(record->text());  // a string field holding a number
  EXPECT_EQ(record->valueForField("text"), Value(5));
}

TEST(BNXAccessorsTest, ArraysOfStringsUntypedItemsAndAnyObject) {
  auto record = TestRecord::objectWithJSON(json(R"({"tags":["a","b"],"loose":[{"x":1},"s",2],"any":{"y":2}})"));
  EXPECT_EQ(record->tags(), (std::vector<std::string>{"a", "b"}));
  auto loose = record->loose();
  ASSERT_TRUE(loose);
  ASSERT_EQ(loose->size(), 3u);
  // A dictionary in an untyped array becomes a plain BNXObject, checked by the address of its
  // class. Text and numbers in the same array stay bare values.
  EXPECT_EQ(&loose->at(0).objectAs<BNXObject>()->objectClass(), &BNXObject::bnxClass());
  EXPECT_EQ(loose->at(1), Value("s"));
  EXPECT_EQ(loose->at(2), Value(2));
  auto any = record->any().objectAs<BNXObject>();
  ASSERT_TRUE(any);
  // Both sides must wrap the same object, which shows that the second read of the field came from
  // the cache.
  EXPECT_EQ(record->any().object(), Value(any).object());

  record->setTags(std::vector<std::string>{"c"});
  record->setAny(Value("plain"));
  EXPECT_EQ(text(record->JSON()["tags"]), R"(["c"])");
  EXPECT_EQ(record->any(), Value("plain"));
  // Setting plain text must also drop the object cached by the earlier read. Otherwise the getter
  // could go on serving the old object.
  EXPECT_FALSE(record->cacheChildForKey("any"));
}

TEST(BNXAccessorsTest, RenamedFieldsUseTheirJSONKey) {
  auto record = TestRecord::object();
  record->setRenamed("v");
  EXPECT_EQ(text(record->JSON()), R"({"the-key":"v"})");
  // Only the JSON key counts when reading: the entry "renamed" holds "x" but is ignored, and the
  // value comes from "the-key".
  EXPECT_EQ(TestRecord::objectWithJSON(json(R"({"the-key":"w","renamed":"x"})"))->renamed(), "w");
  auto keys = TestRecord::bnxClass().allKnownKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "the-key"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "renamed"), keys.end());
  // A subclass sees its base class's fields.
  auto sub = TestSub::object();
  sub->setRenamed("s");
  sub->setExtra("e");
  EXPECT_EQ(text(sub->JSON()), R"({"extra":"e","the-key":"s"})");
  // A field name that is not in the table raises, so a misspelt name is not mistaken for a field
  // without a value.
  EXPECT_THROW((void)sub->valueForField("undeclared"), BNXAssertionFailure);
}

TEST(BNXAccessorsTest, ConversionsBetweenJSONAndObjects) {
  bool cacheable = false;
  // The class given applies to the items of the array, so each string becomes a date object. A
  // date without a time keeps its short form when written back.
  Value dates = BNXRuntimeCommon::objectFromJSON(json(R"(["2019-01-02","2019-01-03T00:00:00Z"])"),
                                                 &BNXDateTime::bnxClass(), nullptr, &cacheable);
  EXPECT_TRUE(cacheable);
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[0].objectAs<BNXDateTime>()->RFC3339String(), "2019-01-02");

  Value seven = BNXRuntimeCommon::objectFromJSON(Value("7"), &BNXNumber::bnxClass(), nullptr, &cacheable);
  // The flag is true from the call before, so this also shows that the conversion writes it in
  // both cases. Text turned into a number is not worth keeping as an object and reports false.
  EXPECT_FALSE(cacheable);
  EXPECT_EQ(seven, Value(7));
  EXPECT_TRUE(seven.isInteger());

  // With no expected class a dictionary still becomes an object, of the base class BNXObject.
  Value record = BNXRuntimeCommon::objectFromJSON(json(R"({"a":1})"), nullptr, nullptr, &cacheable);
  EXPECT_TRUE(cacheable);
  EXPECT_EQ(&record.objectAs<BNXObject>()->objectClass(), &BNXObject::bnxClass());

  platform::log::Recorder log;
  auto child = TestChild::object();
  // A class mismatch is logged but does not stop the conversion. The result is the child's own
  // dictionary, not a copy, so later changes to the child still reach it.
  Value back = BNXRuntimeCommon::jsonFromAPIObject(Value(child), &TestRecord::bnxClass(), &cacheable);
  EXPECT_TRUE(cacheable);
  EXPECT_TRUE(back.isSameContainer(child->JSON()));
  EXPECT_TRUE(log.contains("BNXRuntimeCommon: jsonFromAPIObject expected class 'TestRecord' instead got 'TestChild'"));
  // Arrays are converted item by item: the child without fields gives {}, and the text passes
  // through unchanged.
  EXPECT_EQ(text(BNXRuntimeCommon::jsonFromAPIObject(Value(platform::Array{Value(child), Value("s")}), nullptr)),
            R"([{},"s"])");
}

namespace {

// An owner that is no resource object (as a query is): its parameters in a
// dictionary of its own, its fields from a table.
class TestParameters : public platform::Object, public BNXRuntimeCommon {
 public:
#define TEST_PARAMETER_FIELDS(F)                 \
  F(Int64, pageSize, PageSize, void, "")         \
  F(String, pageToken, PageToken, void, "")      \
  F(Array, ids, Ids, BNXString, "")              \
  F(Bool, fetchAll, FetchAll, void, "all")
  // The table has no base class and no items key. The fetchAll row is stored under "all", so the
  // expected JSON below uses that key.
  BNX_FIELD_TABLE(TestParameters, nullptr, nullptr, BNXClassHooks{}, TEST_PARAMETER_FIELDS)

  void setJSONValue(std::string_view key, Value value) override { parameters_.set(key, std::move(value)); }
  [[nodiscard]] Value JSONValueForKey(std::string_view key) const override { return parameters_[key]; }
  // The cache is filled from getters, which are const, so this override must be const too. It
  // compiles without a mutable member because set can be called on a const Value.
  void setCacheChild(Value child, std::string_view key) const override { cache_.set(key, std::move(child)); }
  [[nodiscard]] Value cacheChildForKey(std::string_view key) const override { return cache_[key]; }
  // Without a resolver, field classes are taken as the table declares them.
  [[nodiscard]] std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const override { return nullptr; }
  [[nodiscard]] const BNXClass& objectClass() const override { return bnxClass(); }

  Value parameters_ = Value::dictionary();
  Value cache_ = Value::dictionary();
};

}  // namespace

TEST(BNXAccessorsTest, FieldTablesServeOwnersThatAreNoRecords) {
  TestParameters parameters;
  parameters.setPageSize(50);
  parameters.setPageToken("next");
  parameters.setIds(std::vector<std::string>{"a", "b"});
  parameters.setFetchAll(true);
  EXPECT_EQ(text(parameters.parameters_), R"({"all":true,"ids":["a","b"],"pageSize":50,"pageToken":"next"})");
  EXPECT_EQ(parameters.pageSize(), 50);
  EXPECT_EQ(parameters.ids(), (std::vector<std::string>{"a", "b"}));
  // A class without a base is its own ancestor, so code that walks up to the ancestor ends here
  // and needs no null check.
  EXPECT_EQ(&TestParameters::bnxClass().ancestorClass(), &TestParameters::bnxClass());
  EXPECT_EQ(TestParameters::bnxClass().mergedPropertyToJSONKeyMap().at("fetchAll"), "all");
}
