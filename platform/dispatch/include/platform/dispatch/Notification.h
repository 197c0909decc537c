/*
 * Bundles what an observer's block receives for one posted notification.
 */
#pragma once

#include <string>

#include "platform/value.h"

namespace platform {

struct Notification {
  std::string name;
  ObjectRef object;
  Value userInfo;
};

}  // namespace platform
