// Collections, result arrays and data objects.

#include <gtest/gtest.h>

#include "TestRecords.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"
#include "rest_client/BNXDataObject.h"
#include "rest_client/BNXResultArray.h"

using platform::Value;

namespace {
// value() takes a successful parse for granted, so pass only valid JSON literals.
Value json(std::string_view text) { return platform::json::parse(text).value(); }
}  // namespace

// The class names the field that holds its items, here "files" rather than the default "items";
// indexing and enumeration both go through that key.
TEST(BNXCollectionTest, IndexesAndEnumeratesItsItemsField) {
  auto list = TestList::objectWithJSON(json(R"({"files":[{"name":"a"},{"name":"b"}],"nextPageToken":""})"));
  EXPECT_STREQ(list->collectionItemsKey(), "files");
  auto first = list->objectAtIndexedSubscript(0).objectAs<TestChild>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "a");
  // Indexing hands out the same object as the typed list, not a second one made from the same
  // JSON.
  EXPECT_EQ(list->objectAtIndexedSubscript(0).object(), list->files()->at(0));
  EXPECT_THROW((void)list->objectAtIndexedSubscript(2), std::out_of_range);
  EXPECT_EQ(list->enumerateItems().size(), 2u);
  EXPECT_EQ(list->nextPageToken(), "");

  // With no "files" field, enumeration is simply empty, but indexing throws, with a message that
  // names the class and property.
  auto empty = TestList::objectWithJSON(json(R"({"nextPageToken":"t"})"));
  EXPECT_TRUE(empty->enumerateItems().empty());
  try {
    (void)empty->objectAtIndexedSubscript(3);
    FAIL() << "no range failure";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "index 3 beyond bounds (TestList property \"files\" is nil)");
  }

  // The base class falls back to "items", and its elements become plain BNXObject instances.
  auto plain = BNXCollectionObject::objectWithJSON(json(R"({"items":[{"x":1}]})"));
  EXPECT_STREQ(plain->collectionItemsKey(), "items");
  EXPECT_TRUE(plain->objectAtIndexedSubscript(0).objectAs<BNXObject>());
}

TEST(BNXCollectionTest, ResultArrayItemsAreMadeOnce) {
  auto result = BNXResultArray::objectForJSON(json(R"([{"name":"a"},{"name":"b"},{"name":"c"}])"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->JSONDescription(), "[3]");
  Value items = result->itemsWithItemClass(TestChild::bnxClass());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].objectAs<TestChild>()->name(), "c");
  // The first call decides the item class. Asking again with TestRecord returns the same
  // container, still filled with TestChild objects.
  EXPECT_TRUE(items.isSameContainer(result->itemsWithItemClass(TestRecord::bnxClass())));

  // The recorder must exist before the call whose message it is to catch.
  platform::log::Recorder log;
  auto odd = BNXResultArray::object();
  odd->setJSON(Value("text"));
  EXPECT_FALSE(odd->itemsWithItemClass(TestChild::bnxClass()));
  EXPECT_TRUE(log.contains("BNXObject: unexpected JSON: BNXResultArray should be an array"));
  // A result without JSON gives no items either.
  EXPECT_FALSE(BNXResultArray::object()->itemsWithItemClass(TestChild::bnxClass()));

  auto bytes = result->archivedData();
  ASSERT_TRUE(bytes.ok());
  auto restored = BNXResultArray::objectFromArchive(bytes.value());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->JSON(), result->JSON());
}

TEST(BNXCollectionTest, DataObjectDescriptionAndCopy) {
  auto data = BNXDataObject::object();
  data->setData(std::make_shared<const platform::Bytes>(platform::Bytes{1, 2, 3}));
  data->setContentType("image/png");
  std::string text = data->description();
  EXPECT_NE(text.find("BNXDataObject 0x"), std::string::npos);
  // Without JSON the text ends in a space; once a value is set, its summary follows that space.
  EXPECT_EQ(text.substr(text.find(": ")), ": 3 bytes, contentType:image/png ");

  data->setJSONValue("a", Value(1));
  EXPECT_EQ(data->description().substr(data->description().find(": ")), ": 3 bytes, contentType:image/png {a?:1}");
  auto copy = data->copy();
  EXPECT_EQ(*copy->data(), *data->data());
  // The copy has a buffer of its own with equal bytes, and isEqual still holds because it compares
  // content.
  EXPECT_NE(copy->data(), data->data());
  EXPECT_EQ(copy->contentType(), "image/png");
  EXPECT_TRUE(copy->isEqual(data.get()));
}
