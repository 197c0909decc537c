#pragma once
// The keychain's status codes, as error values in the platform's OSStatus
// domain. Callers compare codes (e.g. kItemNotFound) rather than texts.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform::keychain {

inline constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";

inline constexpr std::int64_t kSuccess = 0;
inline constexpr std::int64_t kParam = -50;                    // an argument the keychain cannot take
inline constexpr std::int64_t kAllocate = -108;                // out of memory
inline constexpr std::int64_t kNotAvailable = -25291;          // no keychain service reachable
inline constexpr std::int64_t kAuthFailed = -25293;            // the keychain refused (locked, wrong password)
inline constexpr std::int64_t kDuplicateItem = -25299;         // an item with that service and account exists
inline constexpr std::int64_t kItemNotFound = -25300;          // no item with that service and account
inline constexpr std::int64_t kInteractionNotAllowed = -25308; // unlocking would need a prompt

// An error value for a status; `context` says which call failed (never item data).
[[nodiscard]] ErrorRef statusError(std::int64_t status, std::string context);

}  // namespace platform::keychain
