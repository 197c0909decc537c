/*
 * Answers whether the machine has a network interface that is up, is not loopback and carries an
 * IPv4 or IPv6 address, through one probe object shared by the whole process.
 */
#include <ifaddrs.h>
#include <net/if.h>

#include "platform/url_session/NetworkInterfaceProbe.h"

namespace platform {

namespace {

class SystemInterfaceProbe final : public NetworkInterfaceProbe {
 public:
  [[nodiscard]] bool hasActiveNonLoopbackInterface() const override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // unknown: do not claim "offline"
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
      // ifa_addr is null for an interface without an address, so it is tested before sa_family is
      // read.
      if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP)) continue;
      int family = it->ifa_addr->sa_family;
      // An interface can be listed once per address family; link-level entries do not count, and
      // the first IP entry ends the loop.
      found = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return found;
  }
};

}  // namespace

std::shared_ptr<NetworkInterfaceProbe> NetworkInterfaceProbe::system() {
  static const std::shared_ptr<NetworkInterfaceProbe> probe = std::make_shared<SystemInterfaceProbe>();
  return probe;
}

}  // namespace platform
