// Keyed archives as they come out of the keychain and the defaults file: any
// bytes, decoded with every archivable class of the system allowed (the OAuth
// state and its parts, the fetcher authorization, the Lumora records). What
// decodes can be archived again, and that archive decodes and archives to the
// very same bytes.
#include "FuzzSupport.h"
#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "fetcher_authorization/PKFTVServiceConfiguration.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/AuthState.h"

using namespace platform;
using archive::KeyedArchiver;
using archive::KeyedUnarchiver;

namespace {

const archive::ClassNames& everyClass() {
  static const archive::ClassNames names = [] {
    archive::ClassNames all = {oauth::AuthState::archiveClass(), PKFVantryFetcherAuthorization::archiveClass(),
                               oauth::ServiceConfiguration::kArchiveClassName,
                               oauth::AuthorizationRequest::kArchiveClassName,
                               oauth::AuthorizationResponse::kArchiveClassName, oauth::TokenRequest::kArchiveClassName,
                               oauth::TokenResponse::kArchiveClassName, PKFTVServiceConfiguration::archiveClass()};
    for (const BNXClass* cls : BNXCobrinLumoraRecordClasses()) all.push_back(cls->name());
    return all;
  }();
  return names;
}

// Archives the value, then checks the archive is a fixed point.
void checkRearchives(const Value& value, const archive::ClassNames* classes) {
  const auto first = KeyedArchiver::archivedDataWithValue(value);
  PK_FUZZ_CHECK(first.ok(), "a decoded value cannot be archived again");
  const Value again = classes ? KeyedUnarchiver::unarchivedValueOfClasses(*first, *classes)
                              : KeyedUnarchiver::unarchivedValue(*first);
  PK_FUZZ_CHECK(!again.isAbsent(), "an archive written from a decoded value does not decode");
  const auto second = KeyedArchiver::archivedDataWithValue(again);
  PK_FUZZ_CHECK(second.ok() && *second == *first, "archiving a decoded archive is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, data + size);

  const Value plain = KeyedUnarchiver::unarchivedValue(bytes);
  if (!plain.isAbsent()) checkRearchives(plain, nullptr);
  const Value objects = KeyedUnarchiver::unarchivedValueOfClasses(bytes, everyClass());
  if (!plain.isAbsent()) PK_FUZZ_CHECK(!objects.isAbsent(), "allowing classes refused a plain value");
  if (!objects.isAbsent()) checkRearchives(objects, &everyClass());

  if (const auto authorization = PKFVantryFetcherAuthorization::unarchivedAuthorization(bytes)) {
    const auto first = authorization->archivedData();
    PK_FUZZ_CHECK(first.ok(), "a decoded authorization cannot be archived again");
    const auto again = PKFVantryFetcherAuthorization::unarchivedAuthorization(*first);
    PK_FUZZ_CHECK(again != nullptr, "an archived authorization does not decode");
    const auto second = again->archivedData();
    PK_FUZZ_CHECK(second.ok() && *second == *first, "archiving a decoded authorization is not stable");
  }
  return 0;
}
