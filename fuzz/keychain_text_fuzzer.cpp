// The keychain text of older releases on any text. The pairs it reads (if
// any) write text that reads back as the same pairs; an authorization made from the text
// writes text that makes the same authorization again.
#include "FuzzSupport.h"
#include "fetcher_authorization/PKFOAuth2KeychainCompatibility.h"

using Compatibility = PKFOAuth2KeychainCompatibility;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(pk_fuzz::text(data, size));
  // No pairs write the empty text, which reads as one empty pair, as the
  // older releases read it.
  if (const auto pairs = Compatibility::dictionaryWithResponseString(text); pairs && !pairs->empty()) {
    const auto again = Compatibility::dictionaryWithResponseString(Compatibility::encodedQueryParametersForDictionary(*pairs));
    PK_FUZZ_CHECK(again && *again == *pairs, "written keychain pairs read back as others");
  }

  static const auto tokenURL = *platform::URL::parse("https://idp.test/token");
  const auto authorization = Compatibility::authorizeFromPersistenceString(
      text, std::nullopt, tokenURL, Compatibility::nativeClientRedirectURI(), "client", std::nullopt);
  if (!authorization) return 0;
  const std::string written = Compatibility::persistenceResponseStringForAuthorization(*authorization);
  const auto again = Compatibility::authorizeFromPersistenceString(
      written, std::nullopt, tokenURL, Compatibility::nativeClientRedirectURI(), "client", std::nullopt);
  PK_FUZZ_CHECK(again != nullptr, "written keychain text makes no authorization");
  PK_FUZZ_CHECK(Compatibility::persistenceResponseStringForAuthorization(*again) == written,
                "written keychain text makes another authorization");
  return 0;
}
