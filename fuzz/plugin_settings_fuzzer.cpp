// The plug-in's settings file with any bytes in it. Settings it accepts are
// valid (a sign-in success page among them), and written as a settings file
// they read back as the same settings.
#include "FuzzSupport.h"
#include "platform/json/JSONWriter.h"
#include "plugin/KARSettings.h"

// Reads the input as a settings file laid over the defaults, and stops at a refusal once its error
// domain is checked. Accepted settings are validated, written out and read again over the same
// defaults, so both results can be compared member by member.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for later ones; being const, it gives both reads below the
  // same starting point.
  static const KARSettings defaults = KARSettings::defaults();
  const auto settings = defaults.overriddenByFileContents(platform::Bytes(data, data + size), "settings.json");
  if (!settings.ok()) {
    PK_FUZZ_CHECK(settings.error()->domain() == KARSettingsErrorDomain, "a settings failure of another domain");
    return 0;
  }
  PK_FUZZ_CHECK(settings->validate().ok(), "accepted settings that are not valid");
  PK_FUZZ_CHECK(settings->signInSuccessURL().has_value(), "accepted settings without a sign-in success page");

  // All four keys are written whatever the input held: one that set only publicWebURL still yields
  // a file with four entries.
  const platform::Dictionary file{{"oauthClientID", platform::Value(settings->oauthClientID)},
                                  {"identityAccountsURL", platform::Value(settings->identityAccountsURL)},
                                  {"identityAPIURL", platform::Value(settings->identityAPIURL)},
                                  {"publicWebURL", platform::Value(settings->publicWebURL)}};
  const auto written = platform::json::writeBytes(platform::Value(file));
  PK_FUZZ_CHECK(written.ok(), "accepted settings cannot be written as a settings file");
  const auto reread = defaults.overriddenByFileContents(*written, "settings.json");
  // ok() is tested first, so a failed read ends the condition before its members are reached.
  PK_FUZZ_CHECK(reread.ok() && reread->oauthClientID == settings->oauthClientID &&
                    reread->identityAccountsURL == settings->identityAccountsURL &&
                    reread->identityAPIURL == settings->identityAPIURL && reread->publicWebURL == settings->publicWebURL,
                "written settings read back as others");
  return 0;
}
