/*
 * Builds the error for a failed file call from an errno the caller passes in, since errno itself
 * isn't read here.
 */
#include "file_error.h"

#include <cstring>

namespace platform::detail {

ErrorRef fileError(int err, std::string_view operation, const std::string& path) {
  Dictionary details;
  details[Error::kLocalizedDescriptionKey] = std::string(operation) + " " + path + ": " + std::strerror(err);
  details[kFilePathKey] = path;
  return Error::make(posix_error::kDomain, err, std::move(details));
}

}  // namespace platform::detail
