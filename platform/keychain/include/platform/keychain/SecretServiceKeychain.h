#pragma once
// The desktop session's keychain through libsecret (the freedesktop Secret
// Service): each item is stored in the default collection under the schema
// "com.quandor.keychain.GenericPassword" with the string attributes "service"
// and "account"; its secret is the item's bytes.
//
// The Secret Service has no "add only" call, so an add looks up first under
// this object's lock; two processes adding the same item at once may both
// succeed (the later one wins). A missing session bus or keyring gives
// kNotAvailable; a locked collection that would need a prompt gives
// kInteractionNotAllowed or kAuthFailed.
//
// Bounded: the service may never answer (gnome-keyring waits on its "choose a
// password for the new keyring" prompt for as long as nobody answers it), so
// each call runs on a thread of its own and the caller waits at most
// callTimeout() seconds. A call that takes longer is cancelled, logged and
// answers kInteractionNotAllowed: the item counts as not stored / not found.
//
// Threads: any thread; one call at a time per object (a call that timed out
// is abandoned and no longer holds the object).

#include <memory>
#include <mutex>
#include <string>

#include "platform/keychain/Keychain.h"

namespace platform::keychain {

class SecretServiceKeychain final : public Keychain {
 public:
  static constexpr double kDefaultCallTimeoutSeconds = 5;

  [[nodiscard]] static std::shared_ptr<SecretServiceKeychain> create() {
    return std::make_shared<SecretServiceKeychain>();
  }

  [[nodiscard]] Result<Bytes> findGenericPassword(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status findGenericPasswordItem(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status addGenericPassword(std::string_view service, std::string_view account,
                                          const Bytes& data) override;
  [[nodiscard]] Status deleteGenericPassword(std::string_view service, std::string_view account) override;

  [[nodiscard]] double callTimeout() const;
  void setCallTimeout(double seconds);

 private:
  mutable std::mutex mutex_;
  double callTimeout_ = kDefaultCallTimeoutSeconds;
};

}  // namespace platform::keychain
