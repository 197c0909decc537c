#include "fetcher_authorization/PKFKeychain.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"

namespace {

bool isValidUTF8(const platform::Bytes& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned lead = bytes[i];
    std::size_t length = 0;
    unsigned codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
    }
    static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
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
  if (!data || !isValidUTF8(*data)) return std::nullopt;
  return std::string(data->begin(), data->end());
}

bool PKFKeychain::removePasswordFromKeychainForName(const std::string& keychainItemName) {
  auto keychain = platform::keychain::Keychain::defaultKeychain();
  if (!keychain->findGenericPasswordItem(keychainItemName, kKeychainAccountName).ok()) return true;
  const auto deleted = keychain->deleteGenericPassword(keychainItemName, kKeychainAccountName);
  platform::UserDefaults::standard()->removeValueForKey(prefsKeyForName(keychainItemName));
  return deleted.ok();
}

bool PKFKeychain::savePasswordToKeychainForName(const std::string& keychainItemName, const std::string& password) {
  return savePasswordDataToKeychainForName(keychainItemName, platform::Bytes(password.begin(), password.end()));
}

bool PKFKeychain::savePasswordDataToKeychainForName(const std::string& keychainItemName,
                                                    const platform::Bytes& passwordData) {
  const auto added = platform::keychain::Keychain::defaultKeychain()->addGenericPassword(
      keychainItemName, kKeychainAccountName, passwordData);
  if (!added.ok()) return false;
  platform::UserDefaults::standard()->setBool(true, prefsKeyForName(keychainItemName));
  return true;
}
