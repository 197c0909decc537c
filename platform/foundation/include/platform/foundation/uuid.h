#pragma once
// Random (version 4) UUIDs.

#include <string>

namespace platform {

// A fresh random UUID in canonical text: 36 characters, upper-case
// hexadecimal in groups 8-4-4-4-12 joined by "-". Safe from any thread.
[[nodiscard]] std::string makeUUIDString();

}  // namespace platform
