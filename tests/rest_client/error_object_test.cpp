// Structured errors and the error values made from them.

#include <gtest/gtest.h>

#include "platform/json/JSONReader.h"
#include "rest_client/BNXErrorObject.h"

using platform::Value;

namespace {
// Checks that a structured error survives the trip from JSON to an error value and back, and that
// it can wrap an error from elsewhere. The error value carries the object it was made from, so the
// same object can be recovered from it. A wrapped error lives beside the JSON and counts in
// equality, copies and archives. This helper needs well-formed text, since it takes the parse
// result's value unconditionally.
Value json(std::string_view text) { return platform::json::parse(text).value(); }
}  // namespace

TEST(BNXErrorObjectTest, ErrorValueFromJSONAndBack) {
  auto object = BNXErrorObject::objectWithJSON(
      json(R"({"code":404,"message":"Not found","errors":[{"domain":"global","reason":"notFound"}],)"
           R"("details":[{"@type":"type.example/Info","detail":"d"}]})"));
  auto error = object->foundationError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "com.quandor.BNXErrorObjectDomain");
  EXPECT_EQ(error->code(), 404);
  EXPECT_EQ(error->localizedDescription(), "Not found");
  // This compares pointers: the very same object comes back, not an equal one.
  EXPECT_EQ(BNXErrorObject::underlyingObjectForError(error), object);
  EXPECT_NE(object->foundationError(), error);  // a new value on every call

  ASSERT_TRUE(object->errors());
  EXPECT_EQ(object->errors()->at(0)->reason(), "notFound");
  auto detail = object->details()->at(0);
  EXPECT_EQ(detail->type(), "type.example/Info");
  // The detail shares its storage with the parent, so the change shows in the parent's JSON, under
  // "@type" and not under the property's name.
  detail->setType("changed");
  EXPECT_EQ(object->JSON()["details"][0]["@type"].string(), "changed");
  EXPECT_FALSE(object->JSON()["details"][0]["type"]);

  auto bare = BNXErrorObject::objectWithJSON(json(R"({"status":"INTERNAL"})"));
  auto bareError = bare->foundationError();
  // Without a code the error has 0, and without a message it has no description entry, yet the
  // structured object is still attached.
  EXPECT_EQ(bareError->code(), 0);
  EXPECT_FALSE(bareError->userInfoValue(platform::Error::kLocalizedDescriptionKey));
  EXPECT_TRUE(bareError->userInfoValue(kBNXStructuredErrorKey));
  EXPECT_FALSE(BNXErrorObject::underlyingObjectForError(platform::Error::make("other", 1)));
  EXPECT_TRUE(BNXErrorObject::bnxClass().isKnownKey("foundationError"));
}

TEST(BNXErrorObjectTest, WrapsAForeignError) {
  auto foreign = platform::Error::make("NSURLErrorDomain", -1001,
                                       {{platform::Error::kLocalizedDescriptionKey, Value("timed out")},
                                        {"extra", Value(7)}});
  auto object = BNXErrorObject::objectWithFoundationError(foreign);
  EXPECT_EQ(object->code(), Value(-1001));
  EXPECT_EQ(object->message(), "timed out");

  auto error = object->foundationError();
  EXPECT_EQ(error->domain(), "NSURLErrorDomain");
  EXPECT_EQ(error->code(), -1001);
  // The foreign error brought two entries; one more is added when the new value is made.
  EXPECT_EQ(error->userInfo().size(), 3u);
  EXPECT_EQ(error->userInfoValue("extra"), Value(7));
  EXPECT_EQ(BNXErrorObject::underlyingObjectForError(error), object);

  auto sameJSON = BNXErrorObject::objectWithJSON(object->JSON());
  // Equal JSON is not enough, because only one side wraps an error. Both directions are checked,
  // since each object runs its own comparison.
  EXPECT_FALSE(sameJSON->isEqual(object.get()));
  EXPECT_FALSE(object->isEqual(sameJSON.get()));
  EXPECT_TRUE(object->copy()->isEqual(object.get()));
}

TEST(BNXErrorObjectTest, ArchiveKeepsJSONAndWrappedError) {
  auto object = BNXErrorObject::objectWithFoundationError(platform::Error::withDescription("d", 3, "three"));
  // A status set after wrapping exists only in the JSON, so the archive has to hold both parts for
  // the checks below to pass.
  object->setStatus("FAILED");
  auto bytes = object->archivedData();
  ASSERT_TRUE(bytes.ok());
  auto restored = BNXErrorObject::objectFromArchive(bytes.value());
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->isEqual(object.get()));
  ASSERT_TRUE(restored->originalFoundationError());
  EXPECT_EQ(restored->originalFoundationError()->localizedDescription(), "three");
  EXPECT_EQ(restored->status(), "FAILED");
}
