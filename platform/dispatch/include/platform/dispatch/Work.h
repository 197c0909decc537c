#pragma once
// The unit of work every queue, group, timer and operation queue accepts.

#include <functional>

namespace platform {

using Work = std::function<void()>;

}  // namespace platform
