// Resource objects: construction, class resolution, copy, equality,
// descriptions, field lists, patches, additional properties and archiving.

#include <gtest/gtest.h>

#include "TestRecords.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "rest_client/BNXUtilities.h"

using platform::Value;

namespace {

Value json(std::string_view text) {
  auto parsed = platform::json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Value();
}

std::string text(const Value& v) { return platform::json::write(v).value(); }

}  // namespace

TEST(BNXObjectTest, ObjectWithJSONDeepCopiesAndObjectForJSONShares) {
  Value source = json(R"({"child":{"name":"a"},"children":[{"name":"b"}]})");
  auto copied = TestRecord::objectWithJSON(source);
  auto shared = TestRecord::objectForJSON(source);
  source["child"].set("name", Value("changed"));
  source["children"][0].set("name", Value("changed"));
  source.set("text", Value("new"));

  EXPECT_EQ(text(copied->JSON()), R"({"child":{"name":"a"},"children":[{"name":"b"}]})");
  EXPECT_FALSE(copied->text());
  EXPECT_TRUE(shared->JSON().isSameContainer(source));
  EXPECT_EQ(shared->child()->name(), "changed");
  EXPECT_FALSE(TestRecord::objectWithJSON(Value())->JSON());
}

TEST(BNXObjectTest, ClassResolutionTable) {
  auto resolver = BNXObjectClassResolver::resolverWithKindMap(
      {{"test#child", &TestChild::bnxClass()}, {"test#other", &TestOther::bnxClass()}},
      {{&TestOther::bnxClass(), &TestSub::bnxClass()}, {&TestSub::bnxClass(), &TestChild::bnxClass()}});
  struct Case {
    const char* json;
    const BNXClass* defaultClass;
    const BNXClass* expected;
  } cases[] = {
      {R"({"kind":"","a":1})", &TestRecord::bnxClass(), &TestRecord::bnxClass()},
      {R"({"kind":5})", &TestRecord::bnxClass(), &TestRecord::bnxClass()},
      {R"({"kind":"test#unknown"})", &TestRecord::bnxClass(), &TestRecord::bnxClass()},
      {R"({"kind":"test#child"})", &TestRecord::bnxClass(), &TestChild::bnxClass()},
      {R"({"kind":"test#child"})", nullptr, &TestChild::bnxClass()},
      {R"({"kind":"test#child"})", &TestNoKind::bnxClass(), &TestNoKind::bnxClass()},
      // The surrogate is applied once: TestOther -> TestSub, not on to TestChild.
      {R"({"kind":"test#other"})", &TestRecord::bnxClass(), &TestSub::bnxClass()},
      {R"({"a":1})", &TestSub::bnxClass(), &TestChild::bnxClass()},
      // Only dictionaries carry a kind.
      {R"([{"kind":"test#child"}])", &TestRecord::bnxClass(), &TestRecord::bnxClass()},
      {R"({"a":1})", nullptr, &BNXObject::bnxClass()},
  };
  for (const auto& c : cases) {
    auto object = BNXObject::objectForJSON(json(c.json), c.defaultClass, resolver);
    ASSERT_TRUE(object) << c.json;
    EXPECT_EQ(&object->objectClass(), c.expected) << c.json;
    EXPECT_EQ(object->objectClassResolver(), resolver);
  }
  // Without a resolver the default class is the answer.
  EXPECT_EQ(&BNXObject::objectForJSON(json(R"({"kind":"test#child"})"), &TestRecord::bnxClass(), nullptr)->objectClass(),
            &TestRecord::bnxClass());
}

TEST(BNXObjectTest, EmptyOrNullJSONGivesAnObjectOnlyWithADefaultClass) {
  auto resolver = BNXObjectClassResolver::resolverWithKindMap({}, {{&TestOther::bnxClass(), &TestSub::bnxClass()}});
  EXPECT_FALSE(BNXObject::objectForJSON(Value::dictionary(), nullptr, resolver));
  EXPECT_FALSE(BNXObject::objectForJSON(Value(), &TestRecord::bnxClass(), resolver));

  auto fromNull = BNXObject::objectForJSON(Value::null, &TestOther::bnxClass(), resolver);
  ASSERT_TRUE(fromNull);
  EXPECT_EQ(&fromNull->objectClass(), &TestSub::bnxClass());
  EXPECT_FALSE(fromNull->JSON());

  // An empty dictionary is shared, so fields set on the object reach it.
  Value empty = Value::dictionary();
  auto fromEmpty = TestRecord::objectForJSON(empty);
  ASSERT_TRUE(fromEmpty);
  fromEmpty->setText("set");
  EXPECT_EQ(empty["text"].string(), "set");
}

TEST(BNXObjectTest, SetJSONValueCreatesTheDictionaryOnlyForAPresentValue) {
  auto object = TestRecord::object();
  object->setJSONValue("a", Value());
  EXPECT_FALSE(object->JSON());
  object->setJSONValue("a", Value(1));
  EXPECT_EQ(text(object->JSON()), R"({"a":1})");
  object->setJSONValue("a", Value());
  EXPECT_EQ(text(object->JSON()), "{}");
}

TEST(BNXObjectTest, CopyEqualityAndHash) {
  auto resolver = BNXObjectClassResolver::resolverWithKindMap({});
  auto original = TestRecord::objectWithJSON(json(R"({"child":{"name":"a"},"zeta":[1,2]})"), resolver);
  original->setUserProperties(Value("mine"));
  auto child = original->child();

  auto copy = original->copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(&copy->objectClass(), &TestRecord::bnxClass());
  EXPECT_TRUE(copy->isEqual(original.get()));
  EXPECT_EQ(copy->objectClassResolver(), resolver);
  EXPECT_FALSE(copy->userProperties());
  EXPECT_NE(copy->child(), child);  // its own child cache, its own JSON
  copy->child()->setName("b");
  EXPECT_EQ(original->child()->name(), "a");
  EXPECT_FALSE(copy->isEqual(original.get()));

  auto sub = TestSub::objectWithJSON(original->JSON());
  auto other = TestOther::objectWithJSON(original->JSON());
  EXPECT_TRUE(sub->isEqual(original.get()));
  EXPECT_TRUE(original->isEqual(sub.get()));
  EXPECT_FALSE(other->isEqual(original.get()));
  EXPECT_FALSE(original->isEqual(nullptr));
  EXPECT_TRUE(TestRecord::object()->isEqual(TestSub::object().get()));
  EXPECT_EQ(original->hash(), other->hash());
  EXPECT_EQ(TestRecord::object()->hash(), copy->hash());
  EXPECT_FALSE(TestRecord::object()->copy()->JSON());
}

TEST(BNXObjectTest, DescriptionsAndFieldList) {
  auto list = TestList::objectWithJSON(
      json(R"({"rank":2,"files":[{},{},{}],"owner":{"name":"n","id":"i"},"zeta":1})"));
  EXPECT_EQ(list->JSONDescription(), "{files:[3] owner:{id,name} rank:2 zeta?:1}");
  EXPECT_NE(list->description().find("TestList 0x"), std::string::npos);
  EXPECT_NE(list->description().find(": {files:[3]"), std::string::npos);

  auto fields = BNXObject::objectWithJSON(
      json(R"({"b":"s","a":{"d":1,"c":{"e":true}},"l":[{"y":1,"x":2},{"z":3}],"m":[1,2],"n":[],"o":{}})"));
  EXPECT_EQ(fields->fieldsDescription(), "a/c/e,a/d,b,l(x,y),m");
  EXPECT_EQ(BNXObject::fieldsDescriptionForJSON(json(R"({"B":1,"a":1})")), "a,B");

  auto empty = TestRecord::object();
  EXPECT_EQ(empty->JSONDescription(), "{}");
  EXPECT_EQ(empty->JSONString(), "");
  EXPECT_EQ(empty->fieldsDescription(), "");
  EXPECT_FALSE(empty->additionalJSONKeys());
  EXPECT_TRUE(empty->additionalProperties().empty());
}

TEST(BNXObjectTest, JSONStringIsPrettyJSONAndRefusesNonJSONValues) {
  auto object = TestRecord::objectWithJSON(json(R"({"a":[1],"b":"x"})"));
  auto reparsed = platform::json::parse(object->JSONString());
  ASSERT_TRUE(reparsed.ok());
  EXPECT_EQ(reparsed.value(), object->JSON());
  EXPECT_NE(object->JSONString().find('\n'), std::string::npos);
  object->setJSONValue("bytes", Value(platform::Bytes{1, 2}));
  EXPECT_THROW((void)object->JSONString(), BNXAssertionFailure);
}

TEST(BNXObjectTest, PatchTable) {
  struct Case {
    const char* now;
    const char* original;
    const char* patch;  // nullptr: no patch object
  } cases[] = {
      {R"({"a":1,"b":{"c":2}})", R"({"a":1,"b":{"c":2}})", nullptr},
      {R"({"a":1})", R"({"a":1,"gone":true})", R"({"gone":null})"},
      {R"({"n":{"same":1,"changed":3,"new":4}})", R"({"n":{"same":1,"changed":2,"old":5}})",
       R"({"n":{"changed":3,"new":4,"old":null}})"},
      {R"({"list":[1,2,3]})", R"({"list":[1,2]})", R"({"list":[1,2,3]})"},
      {R"({"a":1,"added":"x"})", R"({"a":1})", R"({"added":"x"})"},
      {R"({"a":{"b":1}})", R"({"a":"text"})", R"({"a":{"b":1}})"},
  };
  for (const auto& c : cases) {
    auto now = TestSub::objectWithJSON(json(c.now));
    auto original = TestRecord::objectWithJSON(json(c.original));
    auto patch = now->patchObjectFromOriginal(*original);
    if (!c.patch) {
      EXPECT_FALSE(patch) << c.now;
      continue;
    }
    ASSERT_TRUE(patch) << c.now;
    EXPECT_EQ(&patch->objectClass(), &TestSub::bnxClass());
    EXPECT_EQ(text(patch->JSON()), c.patch) << c.now;
  }
  // A patch's nulls name no field; they are skipped by the field list.
  EXPECT_EQ(BNXObject::fieldsDescriptionForJSON(json(R"({"a":null,"b":1})")), "b");
}

TEST(BNXObjectTest, AdditionalProperties) {
  auto object = TestRecord::objectWithJSON(json(R"({"text":"t","the-key":"r","extra":{"x":1},"n":5,"z":null})"));
  auto keys = object->additionalJSONKeys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"extra", "n", "z"}));

  Value extra = object->additionalPropertyForName("extra");
  auto record = extra.objectAs<BNXObject>();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->JSON().isSameContainer(object->JSON()["extra"]));
  EXPECT_EQ(object->additionalPropertyForName("extra").object(), extra.object());  // cached
  EXPECT_EQ(object->additionalPropertyForName("n"), Value(5));
  EXPECT_TRUE(object->additionalPropertyForName("z").isNull());
  EXPECT_FALSE(object->additionalPropertyForName("missing"));
  EXPECT_EQ(object->additionalProperties().size(), 3u);

  auto child = TestChild::object();
  object->setAdditionalProperty(Value(child), "added");
  child->setName("late");
  EXPECT_EQ(object->JSON()["added"]["name"].string(), "late");
  EXPECT_EQ(object->additionalPropertyForName("added").object(), Value(child).object());
  object->setAdditionalProperty(Value(), "added");
  EXPECT_FALSE(object->JSON()["added"]);

  auto known = TestRecord::objectWithJSON(json(R"({"text":"t"})"));
  EXPECT_FALSE(known->additionalJSONKeys());
}

TEST(BNXObjectTest, ArchiveRoundTripKeepsUnknownKeysNullsAndNumberKinds) {
  auto object = TestSub::objectWithJSON(
      json(R"({"text":"t","unknown":{"deep":[1,2.0,null]},"big":18446744073709551615,"real":1.0,"nothing":null,"yes":true})"));
  auto bytes = object->archivedData();
  ASSERT_TRUE(bytes.ok());

  auto restored = TestSub::objectFromArchive(bytes.value());
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->isEqual(object.get()));
  EXPECT_FALSE(restored->objectClassResolver());
  EXPECT_EQ(text(restored->JSON()), text(object->JSON()));
  EXPECT_TRUE(restored->JSON()["real"].isDouble());
  EXPECT_TRUE(restored->JSON()["yes"].isBool());
  EXPECT_TRUE(restored->JSON()["nothing"].isNull());
  EXPECT_TRUE(restored->JSON()["unknown"]["deep"][2].isNull());

  // A base class accepts its subclass; other classes and junk give none.
  EXPECT_TRUE(TestRecord::objectFromArchive(bytes.value()));
  EXPECT_FALSE(TestOther::objectFromArchive(bytes.value()));
  EXPECT_FALSE(TestChild::objectFromArchive(bytes.value()));
  EXPECT_FALSE(TestSub::objectFromArchive(platform::Bytes{'P', 'K', 'A', '1', '\n', '{'}));
  EXPECT_FALSE(TestSub::objectFromArchive(platform::Bytes{}));

  auto empty = TestOther::object();
  auto emptyBytes = empty->archivedData();
  ASSERT_TRUE(emptyBytes.ok());
  auto emptyRestored = TestOther::objectFromArchive(emptyBytes.value());
  ASSERT_TRUE(emptyRestored);
  EXPECT_FALSE(emptyRestored->JSON());
}

TEST(BNXObjectTest, EqualOrBothNilAndArrayLookups) {
  EXPECT_TRUE(BNX_AreEqualOrBothNil(Value(), Value()));
  EXPECT_FALSE(BNX_AreEqualOrBothNil(Value(), Value::null));
  EXPECT_TRUE(BNX_AreEqualOrBothNil(json(R"({"a":[1,{"b":2}]})"), json(R"({"a":[1,{"b":2}]})")));
  EXPECT_TRUE(BNX_AreEqualOrBothNil(Value(TestRecord::objectWithJSON(json(R"({"a":1})"))),
                                    Value(TestSub::objectWithJSON(json(R"({"a":1})")))));
  EXPECT_TRUE(BNX_AreBoolsEqual(2, 1));
  EXPECT_FALSE(BNX_AreBoolsEqual(0, 1));

  auto a = TestRecord::objectWithJSON(json(R"({"child":{"name":"x"}})"));
  auto b = TestRecord::objectWithJSON(json(R"({"child":{"name":"y"}})"));
  auto c = TestRecord::objectWithJSON(json(R"({})"));
  platform::Array items{Value(a), Value(b), Value(c)};
  auto found = BNXUtilities::objectsFromArray(items, Value("y"), "child.name");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].object(), Value(b).object());
  EXPECT_EQ(BNXUtilities::firstObjectFromArray(items, Value(), "child.name").object(), Value(c).object());
}
