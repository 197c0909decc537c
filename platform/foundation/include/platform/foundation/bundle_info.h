#pragma once
// What a bundle tells about itself: its information keys (identifier,
// versions, optional keys such as "PKFUserAgentID") and its resource folder.
// A plain value: copy it to share a snapshot.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class BundleInfo {
 public:
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
  static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
  static constexpr const char* kVersionKey = "CFBundleVersion";

  // None when the key is missing (an empty value is kept as given).
  [[nodiscard]] std::optional<std::string> infoValue(std::string_view key) const;
  // None removes the key.
  void setInfoValue(std::string key, std::optional<std::string> value);

  // Shorthands for the three standard keys; empty text when missing.
  [[nodiscard]] std::string bundleIdentifier() const { return infoValue(kIdentifierKey).value_or(""); }
  void setBundleIdentifier(std::optional<std::string> v) { setInfoValue(kIdentifierKey, std::move(v)); }
  [[nodiscard]] std::string shortVersion() const { return infoValue(kShortVersionKey).value_or(""); }
  void setShortVersion(std::optional<std::string> v) { setInfoValue(kShortVersionKey, std::move(v)); }
  [[nodiscard]] std::string version() const { return infoValue(kVersionKey).value_or(""); }
  void setVersion(std::optional<std::string> v) { setInfoValue(kVersionKey, std::move(v)); }

  // The folder that holds the bundle's resources (images, string tables).
  [[nodiscard]] const std::string& resourceDirectory() const { return resourceDirectory_; }
  void setResourceDirectory(std::string directory) { resourceDirectory_ = std::move(directory); }

 private:
  std::map<std::string, std::string, std::less<>> info_;
  std::string resourceDirectory_;
};

}  // namespace platform
