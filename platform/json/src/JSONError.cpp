/*
 * Packs a description and, unless it equals the size_t form of -1, a byte offset into an error of
 * the JSON domain.
 */
#include "platform/json/JSONError.h"

namespace platform::json {

ErrorRef makeError(ErrorCode code, std::string description, std::size_t offset) {
  Dictionary details;
  details.emplace(Error::kLocalizedDescriptionKey, Value(std::move(description)));
  if (offset != static_cast<std::size_t>(-1)) {
    details.emplace(kOffsetKey, Value(static_cast<std::int64_t>(offset)));
  }
  return Error::make(kErrorDomain, code, std::move(details));
}

}  // namespace platform::json
