#pragma once
// A keychain that lives in the process's memory only: for tests and for runs
// without a desktop session. Same contract as Keychain; thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/keychain/Keychain.h"

namespace platform::keychain {

class MemoryKeychain final : public Keychain {
 public:
  [[nodiscard]] static std::shared_ptr<MemoryKeychain> create() { return std::make_shared<MemoryKeychain>(); }

  [[nodiscard]] Result<Bytes> findGenericPassword(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status findGenericPasswordItem(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status addGenericPassword(std::string_view service, std::string_view account,
                                          const Bytes& data) override;
  [[nodiscard]] Status deleteGenericPassword(std::string_view service, std::string_view account) override;

  // Number of items held (for tests).
  [[nodiscard]] std::size_t count() const;

 private:
  using Key = std::pair<std::string, std::string>;  // service, account
  mutable std::mutex mutex_;
  std::map<Key, Bytes> items_;
};

}  // namespace platform::keychain
