#pragma once
// Limits shared by the archiver and the unarchiver.

#include <cstddef>

namespace platform::archive::detail {

// Nested values and objects; each level takes two JSON levels in the format,
// so this stays well inside the JSON reader's cap.
inline constexpr std::size_t kMaxNesting = 200;

}  // namespace platform::archive::detail
