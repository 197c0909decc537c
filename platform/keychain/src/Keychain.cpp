/*
 * Keeps the process-wide default keychain in one slot under one mutex, and builds it on first use
 * from the Secret Service store with the file store behind it.
 */
#include "platform/keychain/Keychain.h"

#include <mutex>

#include "platform/keychain/FallbackKeychain.h"
#include "platform/keychain/FileKeychain.h"
#include "platform/keychain/SecretServiceKeychain.h"

namespace platform::keychain {
namespace {

std::mutex& defaultMutex() {
  // A function-local static is ready at its first use, even during the static initialization of
  // other files.
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Keychain>& defaultSlot() {
  static std::shared_ptr<Keychain> keychain;
  return keychain;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::defaultKeychain() {
  std::lock_guard lock(defaultMutex());
  if (!defaultSlot()) {
    const std::string folder = FileKeychain::defaultDirectory();
    defaultSlot() = FallbackKeychain::create(SecretServiceKeychain::create(), FileKeychain::create(folder), folder);
  }
  return defaultSlot();
}

void Keychain::setDefaultKeychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(defaultMutex());
  // Setting null empties the slot, so the next defaultKeychain() builds a new one.
  defaultSlot() = std::move(keychain);
}

}  // namespace platform::keychain
