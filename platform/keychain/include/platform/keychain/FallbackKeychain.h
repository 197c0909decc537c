#pragma once
// The process's default keychain: the Secret Service, and a keychain of our
// own in files for sessions where no Secret Service answers (no session bus,
// no service on it), so that a sign-in still lasts. Each call goes to the
// primary keychain; when that answers kNotAvailable the call is made on the
// fallback instead, and the first time this happens it is logged. An item
// the primary does not hold is looked for in the fallback too: a Secret
// Service that answers searches but cannot store (no default keyring, and no
// prompt to make one) sends its adds there, and the next start must find
// them. A delete removes the item from both. Any other answer of the primary
// (a timeout included: the service is there but did not answer in time)
// stands.
//
// Thread-safe; the two keychains serialise themselves.

#include <atomic>
#include <memory>

#include "platform/keychain/Keychain.h"

namespace platform::keychain {

class FallbackKeychain final : public Keychain {
 public:
  // `where` names the fallback in the log line (its folder).
  [[nodiscard]] static std::shared_ptr<FallbackKeychain> create(std::shared_ptr<Keychain> primary,
                                                                std::shared_ptr<Keychain> fallback,
                                                                std::string where) {
    return std::make_shared<FallbackKeychain>(std::move(primary), std::move(fallback), std::move(where));
  }
  FallbackKeychain(std::shared_ptr<Keychain> primary, std::shared_ptr<Keychain> fallback, std::string where)
      : primary_(std::move(primary)), fallback_(std::move(fallback)), where_(std::move(where)) {}

  [[nodiscard]] Result<Bytes> findGenericPassword(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status findGenericPasswordItem(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status addGenericPassword(std::string_view service, std::string_view account,
                                          const Bytes& data) override;
  [[nodiscard]] Status deleteGenericPassword(std::string_view service, std::string_view account) override;

 private:
  // Whether the primary's answer sends the call to the fallback.
  [[nodiscard]] bool fallsBack(const ErrorRef& primaryError);
  [[nodiscard]] static bool isNotFound(const ErrorRef& error);

  const std::shared_ptr<Keychain> primary_;
  const std::shared_ptr<Keychain> fallback_;
  const std::string where_;
  std::atomic<bool> logged_{false};
};

}  // namespace platform::keychain
