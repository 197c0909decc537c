#pragma once
// The running host program as the system sees it: the host application's
// bundle (the "main bundle"), its transport-security setting, the plug-in's
// own bundle, the process name and the running system's version.
//
// One process-wide instance, set by the host program at start and by tests;
// every operation is safe from any thread (one internal lock, no callbacks).
// Getters answer copies.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/bundle_info.h"

namespace platform {

class HostInfo {
 public:
  struct SystemVersion {
    long major = 0;
    long minor = 0;
    long patch = 0;
  };

  [[nodiscard]] static HostInfo& current();

  [[nodiscard]] BundleInfo mainBundle() const;
  void setMainBundle(BundleInfo bundle);
  [[nodiscard]] BundleInfo pluginBundle() const;
  void setPluginBundle(BundleInfo bundle);

  // Shorthands on the main bundle.
  [[nodiscard]] std::string bundleIdentifier() const;
  void setBundleIdentifier(std::string identifier);
  [[nodiscard]] std::string shortVersion() const;
  void setShortVersion(std::string version);
  [[nodiscard]] std::string version() const;
  void setVersion(std::string version);
  [[nodiscard]] std::optional<std::string> infoValue(std::string_view key) const;
  void setInfoValue(std::string key, std::optional<std::string> value);

  // Whether the host's transport-security settings allow arbitrary (insecure)
  // loads. False by default.
  [[nodiscard]] bool allowsArbitraryLoads() const;
  void setAllowsArbitraryLoads(bool allows);

  // The process's name (program_invocation_short_name) unless set.
  [[nodiscard]] std::string processName() const;
  void setProcessName(std::string name);

  // The running system's version text: VERSION_ID of /etc/os-release, else
  // the numeric start of the kernel release, unless set.
  [[nodiscard]] std::string systemVersion() const;
  void setSystemVersion(std::string version);
  // The version as three numbers; missing parts are 0 ("12" gives 12.0.0).
  [[nodiscard]] SystemVersion systemVersionComponents() const;

  // The plug-in bundle's resource folder.
  [[nodiscard]] std::string pluginResourceDirectory() const;
  void setPluginResourceDirectory(std::string directory);

  // Back to the values found at start-up (for tests).
  void reset();

 private:
  HostInfo();
  mutable std::mutex mutex_;
  BundleInfo main_;
  BundleInfo plugin_;
  bool allowsArbitraryLoads_ = false;
  std::string processName_;
  std::string systemVersion_;
};

}  // namespace platform
