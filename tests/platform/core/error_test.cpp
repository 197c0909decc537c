/*
 * Checks that an error's printable text names its details without exposing their values, and that
 * a log recorder receives even debug lines.
 */
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/log.h"

using namespace platform;

TEST(Error, DescriptionNamesDetailKeysButNotTheirValues) {
  auto underlying = Error::withDescription("inner", 2, "inner failed");
  auto error = Error::make("com.example", 7,
                           {{"body", Value("secret-token")}, {Error::kUnderlyingErrorKey, Value(std::const_pointer_cast<Error>(underlying))}});
  // Compares addresses: the very object stored under the underlying-error key comes back, not an
  // equal one.
  EXPECT_EQ(error->underlyingError().get(), underlying.get());
  auto text = error->description();
  EXPECT_NE(text.find("com.example"), std::string::npos);
  EXPECT_NE(text.find("body"), std::string::npos);
  // The key "body" is printed but its value is withheld.
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_EQ(error->localizedDescription(), "The operation couldn't be completed. (com.example error 7.)");
}

TEST(Log, RecorderCapturesEveryLevel) {
  log::Recorder recorder;
  log::debug("quiet line");
  EXPECT_TRUE(recorder.contains("quiet line"));
}
