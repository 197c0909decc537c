#pragma once
// Keychain items by name: one generic password per name in the user's
// default keychain (platform::keychain::Keychain::defaultKeychain()), service
// = the name, account "OAuth", together with the presence flag
// "OAuth2: <name>" (a boolean) in the host application's standard user
// defaults. Reads look at the keychain only while the flag is set.
//
// A save replaces an existing item of that name (the keychain only adds, so
// the old item is deleted and the new one added). A remove that finds the
// item deletes it and the flag; one the keychain does not answer removes the
// flag, so what the keychain still holds is never read.
//
// Class operations only; synchronous on the caller's thread; no lock of its
// own (the keychain and the defaults serialise themselves). Nothing raises or
// logs: failures are the answers (none, false). Item data are never logged.

#include <optional>
#include <string>

#include "platform/value.h"

inline constexpr const char* kKeychainAccountName = "OAuth";

class PKFKeychain {
 public:
  PKFKeychain() = delete;

  // "OAuth2: " followed by the name.
  [[nodiscard]] static std::string prefsKeyForName(const std::string& keychainItemName);
  // The item's bytes as UTF-8 text; none without the flag, item or data, or
  // when the bytes are not UTF-8.
  [[nodiscard]] static std::optional<std::string> passwordFromKeychainForName(const std::string& keychainItemName);
  [[nodiscard]] static std::optional<platform::Bytes> passwordDataFromKeychainForName(
      const std::string& keychainItemName);
  // True when there was no item (the flag stays as it was) or the delete
  // succeeded; after a found item, or a keychain that did not answer, the
  // flag is removed whatever the delete did.
  [[nodiscard]] static bool removePasswordFromKeychainForName(const std::string& keychainItemName);
  // Stores the item (replacing one of that name) and, when that succeeds,
  // sets the flag.
  [[nodiscard]] static bool savePasswordToKeychainForName(const std::string& keychainItemName,
                                                          const std::string& password);
  [[nodiscard]] static bool savePasswordDataToKeychainForName(const std::string& keychainItemName,
                                                              const platform::Bytes& passwordData);
};
