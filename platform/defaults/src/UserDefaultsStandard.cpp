// Kept apart so that code using only forDomain()/create() does not pull in
// the host information.
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/host_info.h"

namespace platform {

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  return forDomain(HostInfo::current().bundleIdentifier());
}

}  // namespace platform
