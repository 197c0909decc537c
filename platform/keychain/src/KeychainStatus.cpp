/*
 * Turns a keychain status code into an error with a fixed description and, when the caller gives
 * one, a context as its failure reason.
 */
#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {
namespace {

const char* textFor(std::int64_t status) {
  switch (status) {
    case kParam: return "One or more parameters passed to the keychain were not valid.";
    case kAllocate: return "The keychain could not allocate memory.";
    case kNotAvailable: return "No keychain is available.";
    case kAuthFailed: return "The keychain refused the operation.";
    case kDuplicateItem: return "The specified item already exists in the keychain.";
    case kItemNotFound: return "The specified item could not be found in the keychain.";
    case kInteractionNotAllowed: return "User interaction is not allowed.";
    // An unknown status gets this general text, while the error still carries its code.
    default: return "The keychain operation failed.";
  }
}

}  // namespace

ErrorRef statusError(std::int64_t status, std::string context) {
  Dictionary details;
  details[Error::kLocalizedDescriptionKey] = Value(std::string(textFor(status)));
  // An empty context leaves the key out. FallbackKeychain logs this reason when it turns to the
  // files, and "?" when it finds no string there.
  if (!context.empty()) details[Error::kLocalizedFailureReasonKey] = Value(std::move(context));
  return Error::make(kErrorDomain, status, std::move(details));
}

}  // namespace platform::keychain
