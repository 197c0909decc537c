#pragma once
// Tells whether the machine has a network beyond loopback. The layer asks it
// when a transfer to a non-loopback host cannot resolve or connect, to report
// "not connected to the internet" (-1009) instead. Tests inject their own.
// Called on the session's I/O thread; implementations must be thread-safe.

#include <memory>

namespace platform {

class NetworkInterfaceProbe {
 public:
  virtual ~NetworkInterfaceProbe() = default;
  // True when at least one non-loopback interface is up and has an address.
  [[nodiscard]] virtual bool hasActiveNonLoopbackInterface() const = 0;

  // The probe over getifaddrs(3).
  [[nodiscard]] static std::shared_ptr<NetworkInterfaceProbe> system();
};

}  // namespace platform
