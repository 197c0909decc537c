#include "fetcher_authorization/PKFKeychain.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/bytes.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainStatus.h"

namespace {

// The flag goes to disk at once: an item whose flag was lost in a crash
// would block every later save.
void setFlag(const std::string& keychainItemName) {
  auto defaults = platform::UserDefaults::standard();
  defaults->setBool(true, PKFKeychain::prefsKeyForName(keychainItemName));
  (void)defaults->synchronize();
}

void removeFlag(const std::string& keychainItemName) {
  auto defaults = platform::UserDefaults::standard();
  defaults->removeValueForKey(PKFKeychain::prefsKeyForName(keychainItemName));
  (void)defaults->synchronize();
}

}  // namespace

std::string PKFKeychain::prefsKeyForName(const std::string& keychainItemName) { return "OAuth2: " + keychainItemName; }

std::optional<platform::Bytes> PKFKeychain::passwordDataFromKeychainForName(const std::string& keychainItemName) {
  if (!platform::UserDefaults::standard()->boolForKey(prefsKeyForName(keychainItemName))) return std::nullopt;
  auto found = platform::keychain::Keychain::defaultKeychain()->findGenericPassword(keychainItemName,
                                                                                    kKeychainAccountName);
  if (!found.ok() || found.value().empty()) return std::nullopt;
  return std::move(found).value();
}

std::optional<std::string> PKFKeychain::passwordFromKeychainForName(const std::string& keychainItemName) {
  auto data = passwordDataFromKeychainForName(keychainItemName);
  if (!data) return std::nullopt;
  std::string text = platform::toString(*data);
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return text;
}

bool PKFKeychain::removePasswordFromKeychainForName(const std::string& keychainItemName) {
  auto keychain = platform::keychain::Keychain::defaultKeychain();
  const auto found = keychain->findGenericPasswordItem(keychainItemName, kKeychainAccountName);
  if (!found.ok()) {
    if (found.error()->is(platform::keychain::kErrorDomain, platform::keychain::kItemNotFound)) return true;
    // The keychain did not answer (timed out, refused): whatever it still
    // holds is never read again, so a sign-out lasts.
    removeFlag(keychainItemName);
    return false;
  }
  const auto deleted = keychain->deleteGenericPassword(keychainItemName, kKeychainAccountName);
  removeFlag(keychainItemName);
  return deleted.ok();
}

bool PKFKeychain::savePasswordToKeychainForName(const std::string& keychainItemName, const std::string& password) {
  return savePasswordDataToKeychainForName(keychainItemName, platform::toBytes(password));
}

bool PKFKeychain::savePasswordDataToKeychainForName(const std::string& keychainItemName,
                                                    const platform::Bytes& passwordData) {
  auto keychain = platform::keychain::Keychain::defaultKeychain();
  auto added = keychain->addGenericPassword(keychainItemName, kKeychainAccountName, passwordData);
  // A save replaces the item of an earlier one: a store that only added would
  // keep every later sign-in from lasting.
  if (added.error() && added.error()->is(platform::keychain::kErrorDomain, platform::keychain::kDuplicateItem) &&
      keychain->deleteGenericPassword(keychainItemName, kKeychainAccountName).ok()) {
    added = keychain->addGenericPassword(keychainItemName, kKeychainAccountName, passwordData);
  }
  if (!added.ok()) return false;
  setFlag(keychainItemName);
  return true;
}
