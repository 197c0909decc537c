// The stored authorization: its keyed archive, and the keychain item with
// its presence flag in the host's user defaults (in-memory keychain).

#include <gtest/gtest.h>

#include <cstring>

#include "auth_fixtures.h"
#include "fetcher_authorization/PKFKeychain.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/KeychainStatus.h"
#include "platform/keychain/MemoryKeychain.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace auth_test {
namespace {

using Auth = PKFVantryFetcherAuthorization;
// Checks how an authorization is stored, first as archive bytes alone and then through the
// keychain functions. Storing takes two places, an item in the keychain and a flag in the user
// defaults, and a load needs both. The keychain tests install a counting wrapper around an
// in-memory keychain as the default one, and reach past it to the inner keychain to seed or
// inspect items. The wrapper can also cut calls off, which shows what becomes of item and flag
// when a call fails.
constexpr const char* kItem = "authorization";
// The flag's key for kItem, written out in full; the first keychain test checks that
// prefsKeyForName() gives the same string.
constexpr const char* kFlag = "OAuth2: authorization";

std::shared_ptr<Auth> signedIn() {
  return Auth::initWithAuthState(
      makeState(StateSpec().withRefreshToken("refresh-1").withTokenIDToken(idToken(R"({"sub":"u1","email":"a@b.c","email_verified":true})"))),
      "Quandor", "old-id", "old@example.com", "0");
}

// ---- Archive

TEST(Archive, RoundTripKeepsStateAndIdentityButNotTheRuntimeSettings) {
  // There is no ID token here, so no claims can replace the identity passed in, and "u9" must come
  // back from the archive itself.
  auto original = Auth::initWithAuthState(makeState(StateSpec().withRefreshToken("refresh-1")), "Quandor", "u9", "z@y.x", "0");
  // This setting and the service below are given values a new authorization would not have, so
  // their loss in the archive shows.
  original->setShouldAuthorizeAllRequests(true);
  auto service = PKFSessionFetcherService::create();
  service->setAuthorizer(original);

  auto bytes = original->archivedData();
  ASSERT_TRUE(bytes.ok());
  auto restored = Auth::unarchivedAuthorization(bytes.value());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->serviceProvider(), "Quandor");
  EXPECT_EQ(restored->userID(), "u9");
  EXPECT_EQ(restored->userEmail(), "z@y.x");
  EXPECT_EQ(restored->userEmailIsVerified(), "0");
  EXPECT_EQ(restored->authState()->refreshToken(), "refresh-1");
  EXPECT_EQ(restored->authState()->accessToken(), "access-1");
  EXPECT_FALSE(restored->shouldAuthorizeAllRequests());
  EXPECT_EQ(restored->fetcherService(), nullptr);
  EXPECT_TRUE(restored->canAuthorize());
  EXPECT_TRUE(Auth::supportsSecureCoding());
}

TEST(Archive, DecodingAppliesTheIDTokenClaimsAgain) {
  auto restored = Auth::unarchivedAuthorization(signedIn()->archivedData().value());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->userID(), "u1");
  EXPECT_EQ(restored->userEmail(), "a@b.c");
  // The claim is a JSON true, while the authorization holds it as the text "1"; the "0" given to
  // signedIn() is gone.
  EXPECT_EQ(restored->userEmailIsVerified(), "1");
}

// A root of the authorization's class whose "authState" holds something else.
class ForeignState final : public platform::archive::Codable {
 public:
  std::string archiveClassName() const override { return "platform.oauth.TokenRequest"; }
  void encodeWithCoder(platform::archive::KeyedArchiver&) const override {}
};
// Carries the authorization's class name, so a check of the root's class alone would let it
// through. The refusal has to come from "authState", which is of another class when withState is
// true and absent when it is false.
class FakeRoot final : public platform::archive::Codable {
 public:
  explicit FakeRoot(bool withState) : withState_(withState) {}
  std::string archiveClassName() const override { return Auth::kArchiveClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    if (withState_) coder.encodeObject(ForeignState(), "authState");
    coder.encodeString("Quandor", "serviceProvider");
  }

 private:
  bool withState_;
};

// Each input gets a step closer to a real archive: plain text, an archived string, an archived
// state without its authorization, then two roots with the right name. The answer is null each
// time, not a partly filled authorization.
TEST(Archive, SecureDecodingRefusesWhatIsNotAnAuthorization) {
  const auto text = [](const char* s) { return platform::Bytes(s, s + std::strlen(s)); };
  EXPECT_EQ(Auth::unarchivedAuthorization(text("not an archive")), nullptr);
  EXPECT_EQ(Auth::unarchivedAuthorization(platform::archive::KeyedArchiver::archivedDataWithValue("text").value()),
            nullptr);
  EXPECT_EQ(Auth::unarchivedAuthorization(
                platform::archive::KeyedArchiver::archivedData(*makeState({})).value()),
            nullptr)
      << "a bare OAuth state is no authorization";
  EXPECT_EQ(Auth::unarchivedAuthorization(platform::archive::KeyedArchiver::archivedData(FakeRoot(true)).value()),
            nullptr);
  EXPECT_EQ(Auth::unarchivedAuthorization(platform::archive::KeyedArchiver::archivedData(FakeRoot(false)).value()),
            nullptr);
}

// ---- Keychain

// Counts the keychain calls, so a test can tell that none was made; while
// `unanswered`, every call ends as a Secret Service call that was cut off.
class CountingKeychain final : public platform::keychain::Keychain {
 public:
  // Calls made directly on this one are neither counted nor cut off, so tests can prepare and
  // inspect items at any time.
  std::shared_ptr<platform::keychain::MemoryKeychain> inner = platform::keychain::MemoryKeychain::create();
  int calls = 0;
  bool unanswered = false;
  // As in the other overrides, the call is counted first and forwarded only when it isn't cut off,
  // so an unanswered call leaves the stored items as they were.
  platform::Result<platform::Bytes> findGenericPassword(std::string_view s, std::string_view a) override {
    if (count()) return cutOff();
    return inner->findGenericPassword(s, a);
  }
  platform::Status findGenericPasswordItem(std::string_view s, std::string_view a) override {
    if (count()) return cutOff();
    return inner->findGenericPasswordItem(s, a);
  }
  platform::Status addGenericPassword(std::string_view s, std::string_view a, const platform::Bytes& d) override {
    if (count()) return cutOff();
    return inner->addGenericPassword(s, a, d);
  }
  platform::Status deleteGenericPassword(std::string_view s, std::string_view a) override {
    if (count()) return cutOff();
    return inner->deleteGenericPassword(s, a);
  }

 private:
  // Counts the call; true when it goes unanswered.
  bool count() {
    ++calls;
    return unanswered;
  }
  // An error converts to both Result and Status, so one helper serves all four overrides. The
  // status is not that of a missing item, which matters for removal: a missing item counts as
  // removed, a cut-off call doesn't.
  static platform::ErrorRef cutOff() {
    return platform::keychain::statusError(platform::keychain::kInteractionNotAllowed, "did not answer in time");
  }
};

class KeychainStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default keychain is a process-wide setting, and each test puts a new, empty one there.
    platform::keychain::Keychain::setDefaultKeychain(keychain);
    defaults = platform::UserDefaults::standard();
    // Unlike the keychain, the user defaults last from one test to the next, so a flag left behind
    // by an earlier test has to go.
    defaults->removeValueForKey(kFlag);
  }
  void TearDown() override { platform::keychain::Keychain::setDefaultKeychain(nullptr); }

  // Reads the inner keychain, so it doesn't change calls. A missing item gives empty bytes.
  [[nodiscard]] platform::Bytes itemData() const {
    auto found = keychain->inner->findGenericPassword(kItem, "OAuth");
    return found.ok() ? found.value() : platform::Bytes{};
  }

  std::shared_ptr<CountingKeychain> keychain = std::make_shared<CountingKeychain>();
  std::shared_ptr<platform::UserDefaults> defaults;
};

TEST_F(KeychainStore, SaveLoadAndRemoveKeepItemAndFlagTogether) {
  EXPECT_EQ(PKFKeychain::prefsKeyForName(kItem), kFlag);
  auto auth = signedIn();
  ASSERT_TRUE(Auth::saveAuthorization(*auth, kItem));
  EXPECT_TRUE(defaults->boolForKey(kFlag));
  // Relies on the archive being repeatable: archiving the same authorization twice must give the
  // same bytes.
  EXPECT_EQ(itemData(), auth->archivedData().value()) << "service \"authorization\", account \"OAuth\"";

  auto loaded = Auth::authorizationFromKeychainForName(kItem);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->userEmail(), "a@b.c");
  EXPECT_EQ(loaded->serviceProvider(), "Quandor");
  EXPECT_EQ(loaded->authState()->refreshToken(), "refresh-1");

  // A later save replaces the item: a second sign-in lasts too.
  auto other = Auth::initWithAuthState(makeState(StateSpec().withAccessToken("access-2")));
  EXPECT_TRUE(Auth::saveAuthorization(*other, kItem));
  EXPECT_EQ(itemData(), other->archivedData().value());
  // A count of one shows that the second save replaced the item and didn't add another beside it.
  EXPECT_EQ(keychain->inner->count(), 1u);
  EXPECT_TRUE(defaults->boolForKey(kFlag));
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem)->authState()->accessToken(), "access-2");

  EXPECT_TRUE(Auth::removeAuthorizationFromKeychainForName(kItem));
  EXPECT_EQ(keychain->inner->count(), 0u);
  // The key itself is gone, which is more than boolForKey() giving false.
  EXPECT_TRUE(defaults->valueForKey(kFlag).isAbsent());
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem), nullptr);
}

TEST_F(KeychainStore, WithoutTheFlagTheKeychainIsNotRead) {
  // Puts in a valid item without going through the save, which would set the flag. The missing
  // flag is then the only reason for the loads below to find nothing.
  ASSERT_TRUE(keychain->inner->addGenericPassword(kItem, "OAuth", signedIn()->archivedData().value()).ok());
  const int before = keychain->calls;
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem), nullptr);
  EXPECT_EQ(PKFKeychain::passwordFromKeychainForName(kItem), std::nullopt);
  EXPECT_EQ(keychain->calls, before);
}

TEST_F(KeychainStore, RemovingAMissingItemAnswersTrueAndLeavesTheFlag) {
  // The reverse of the test above: a flag with no item behind it.
  defaults->setBool(true, kFlag);
  EXPECT_TRUE(PKFKeychain::removePasswordFromKeychainForName(kItem));
  EXPECT_TRUE(defaults->boolForKey(kFlag));
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem), nullptr) << "a flag without an item loads nothing";
}

// A keychain that does not answer keeps nothing, brings nothing back, and
// a sign-out while it does not answer still lasts.
TEST_F(KeychainStore, AKeychainThatDoesNotAnswerNeitherKeepsNorBringsBackASignIn) {
  keychain->unanswered = true;
  EXPECT_FALSE(Auth::saveAuthorization(*signedIn(), kItem));
  // A failed save must not leave the flag set, or later loads would look for an item that was
  // never stored.
  EXPECT_FALSE(defaults->boolForKey(kFlag));

  keychain->unanswered = false;
  ASSERT_TRUE(Auth::saveAuthorization(*signedIn(), kItem));
  keychain->unanswered = true;
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem), nullptr);
  EXPECT_FALSE(Auth::removeAuthorizationFromKeychainForName(kItem)) << "the item may still be there";
  keychain->unanswered = false;
  // The item outlived the failed removal. It is a valid archive in a keychain that answers again,
  // so it would load if the flag were still set; the removal must clear the flag even when it
  // returns false.
  EXPECT_EQ(keychain->inner->count(), 1u);
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem), nullptr) << "the next start is signed out";
}

TEST_F(KeychainStore, ItemDataThatIsNoAuthorizationLoadsAsNone) {
  // Saving this way sets the flag as well, so the load does read the item, and the null comes from
  // decoding it.
  ASSERT_TRUE(PKFKeychain::savePasswordToKeychainForName(kItem, "refresh_token=abc"));
  EXPECT_EQ(Auth::authorizationFromKeychainForName(kItem), nullptr);
}

TEST_F(KeychainStore, TextItemsRoundTripAsUTF8) {
  const std::string text = "Grüße, 東京 ✓";
  ASSERT_TRUE(PKFKeychain::savePasswordToKeychainForName(kItem, text));
  EXPECT_EQ(PKFKeychain::passwordFromKeychainForName(kItem), text);
  // Counted in bytes, not characters: the 11 characters take 19 bytes in UTF-8.
  EXPECT_EQ(itemData().size(), text.size()) << "no terminating zero";
  EXPECT_TRUE(PKFKeychain::removePasswordFromKeychainForName(kItem));

  // Three kinds of invalid UTF-8: a lead byte with nothing after it, a byte that UTF-8 never uses,
  // and an encoded surrogate. Only the text reader turns them down; the data reader gives the same
  // bytes back unchanged.
  for (const platform::Bytes& bad : {platform::Bytes{0xC3}, platform::Bytes{0xFF, 0x41}, platform::Bytes{0xED, 0xA0, 0x80}}) {
    ASSERT_TRUE(PKFKeychain::savePasswordDataToKeychainForName(kItem, bad));
    EXPECT_EQ(PKFKeychain::passwordFromKeychainForName(kItem), std::nullopt);
    EXPECT_EQ(PKFKeychain::passwordDataFromKeychainForName(kItem), bad);
    EXPECT_TRUE(PKFKeychain::removePasswordFromKeychainForName(kItem));
  }
}

}  // namespace
}  // namespace auth_test
