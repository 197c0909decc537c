#pragma once
// The user's default keychain, as far as the system uses it: generic-password
// items named by service and account, holding bytes.
//
// Errors are values in the keychain's status domain (KeychainStatus.h):
// kItemNotFound when no item matches, kDuplicateItem when an add finds one.
// Item data are secrets: implementations never log or describe them.
//
// Threads: every call is synchronous on the caller's thread and safe from any
// thread; implementations serialise their own access. No call blocks without
// bound (the Secret Service's calls are cut off after a timeout).

#include <memory>
#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::keychain {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The data of the item with this service and account.
  [[nodiscard]] virtual Result<Bytes> findGenericPassword(std::string_view service, std::string_view account) = 0;
  // Whether the item exists, without reading its data (ok when found).
  [[nodiscard]] virtual Status findGenericPasswordItem(std::string_view service, std::string_view account) = 0;
  // Adds a new item; never replaces one (kDuplicateItem, the old data stay).
  [[nodiscard]] virtual Status addGenericPassword(std::string_view service, std::string_view account,
                                                  const Bytes& data) = 0;
  // Deletes the item; kItemNotFound when there is none.
  [[nodiscard]] virtual Status deleteGenericPassword(std::string_view service, std::string_view account) = 0;

  // The process's default keychain: the one set, else the Secret Service
  // keychain (SecretServiceKeychain) with a fallback to files of our own
  // (FileKeychain::defaultDirectory()) when no Secret Service answers
  // (FallbackKeychain). Tests and headless runs set an in-memory one
  // (MemoryKeychain) before first use.
  [[nodiscard]] static std::shared_ptr<Keychain> defaultKeychain();
  // Replaces the default keychain; null restores the Secret Service one (with its fallback).
  static void setDefaultKeychain(std::shared_ptr<Keychain> keychain);
};

}  // namespace platform::keychain
