#pragma once
// A keychain in a folder of our own, for sessions where no Secret Service
// answers: one file per item, named by the hex codes of its service and
// account ("<hex service>.<hex account>"), so no name ever becomes a path.
// The folder is made 0700 and files are written 0600, atomically (a
// temporary file linked into place, which also makes an add refuse an
// existing item across processes), and opened with O_NOFOLLOW; a folder that
// is no directory of ours, or a link in an item's place, is refused
// (kAuthFailed), never followed.
//
// The files are protected by their permissions only, not encrypted.
// Same contract as Keychain; thread-safe.

#include <memory>
#include <mutex>
#include <string>

#include "platform/keychain/Keychain.h"

namespace platform::keychain {

class FileKeychain final : public Keychain {
 public:
  // The folder the default keychain falls back to:
  // $XDG_DATA_HOME (else ~/.local/share) / <application id> / "keychain",
  // the application id being the host's bundle identifier.
  [[nodiscard]] static std::string defaultDirectory();
  [[nodiscard]] static std::shared_ptr<FileKeychain> create(std::string directory) {
    return std::make_shared<FileKeychain>(std::move(directory));
  }
  explicit FileKeychain(std::string directory) : directory_(std::move(directory)) {}

  [[nodiscard]] Result<Bytes> findGenericPassword(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status findGenericPasswordItem(std::string_view service, std::string_view account) override;
  [[nodiscard]] Status addGenericPassword(std::string_view service, std::string_view account,
                                          const Bytes& data) override;
  [[nodiscard]] Status deleteGenericPassword(std::string_view service, std::string_view account) override;

  [[nodiscard]] const std::string& directory() const { return directory_; }

 private:
  [[nodiscard]] Status prepareDirectory(bool make);
  [[nodiscard]] std::string itemPath(std::string_view service, std::string_view account) const;

  const std::string directory_;
  std::mutex mutex_;
};

}  // namespace platform::keychain
