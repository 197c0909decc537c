#pragma once
// The one error value of the system: a domain, an integer code and a details
// dictionary ("user info"). Errors are immutable and shared; "no error" is a
// null ErrorRef.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/value.h"

namespace platform {

class Error;
using ErrorRef = std::shared_ptr<const Error>;

class Error final : public Object, public std::enable_shared_from_this<Error> {
 public:
  // Well-known detail keys.
  static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
  static constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
  static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
  static constexpr const char* kFailingURLStringKey = "NSErrorFailingURLStringKey";

  [[nodiscard]] static ErrorRef make(std::string domain, std::int64_t code, Dictionary details = {});
  // Shorthand for an error with only a description.
  [[nodiscard]] static ErrorRef withDescription(std::string domain, std::int64_t code, std::string description);

  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] std::int64_t code() const { return code_; }
  // The details; callers must not change the dictionary.
  [[nodiscard]] const Dictionary& userInfo() const { return *userInfo_; }
  [[nodiscard]] Value userInfoValue(std::string_view key) const;
  [[nodiscard]] Value userInfoAsValue() const { return Value(userInfo_); }

  // The description detail when present, else "The operation couldn't be
  // completed. (<domain> error <code>.)".
  [[nodiscard]] std::string localizedDescription() const;
  [[nodiscard]] ErrorRef underlyingError() const;
  [[nodiscard]] bool is(std::string_view domain, std::int64_t code) const { return domain_ == domain && code_ == code; }

  // "Error Domain=<d> Code=<c> \"<description>\"" and the names of the detail
  // keys: detail values may hold response bodies or headers, so they are not printed.
  [[nodiscard]] std::string description() const;

  // Equal when domain, code and details are equal.
  friend bool operator==(const Error& a, const Error& b);

 private:
  Error(std::string domain, std::int64_t code, DictionaryRef details)
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(details)) {}
  std::string domain_;
  std::int64_t code_;
  DictionaryRef userInfo_;
};

// The URL-loading layer's domain and the codes the system uses.
namespace url_error {
inline constexpr const char* kDomain = "NSURLErrorDomain";
inline constexpr std::int64_t kUnknown = -1;
inline constexpr std::int64_t kCancelled = -999;
inline constexpr std::int64_t kBadURL = -1000;
inline constexpr std::int64_t kTimedOut = -1001;
inline constexpr std::int64_t kUnsupportedURL = -1002;
inline constexpr std::int64_t kCannotFindHost = -1003;
inline constexpr std::int64_t kCannotConnectToHost = -1004;
inline constexpr std::int64_t kNetworkConnectionLost = -1005;
inline constexpr std::int64_t kDNSLookupFailed = -1006;
inline constexpr std::int64_t kHTTPTooManyRedirects = -1007;
inline constexpr std::int64_t kResourceUnavailable = -1008;
inline constexpr std::int64_t kNotConnectedToInternet = -1009;
inline constexpr std::int64_t kRedirectToNonExistentLocation = -1010;
inline constexpr std::int64_t kBadServerResponse = -1011;
inline constexpr std::int64_t kUserCancelledAuthentication = -1012;
inline constexpr std::int64_t kUserAuthenticationRequired = -1013;
inline constexpr std::int64_t kZeroByteResource = -1014;
inline constexpr std::int64_t kCannotDecodeContentData = -1016;
inline constexpr std::int64_t kCannotParseResponse = -1017;
inline constexpr std::int64_t kFileDoesNotExist = -1100;
inline constexpr std::int64_t kNoPermissionsToReadFile = -1102;
inline constexpr std::int64_t kDataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t kSecureConnectionFailed = -1200;
inline constexpr std::int64_t kServerCertificateHasBadDate = -1201;
inline constexpr std::int64_t kServerCertificateUntrusted = -1202;
inline constexpr std::int64_t kServerCertificateHasUnknownRoot = -1203;
inline constexpr std::int64_t kCannotCreateFile = -3000;
inline constexpr std::int64_t kCannotMoveFile = -3005;
inline constexpr std::int64_t kCannotWriteToFile = -3003;
}  // namespace url_error

// The POSIX domain, for file-system failures.
namespace posix_error {
inline constexpr const char* kDomain = "NSPOSIXErrorDomain";
[[nodiscard]] ErrorRef fromErrno(int err, std::string_view what);
}  // namespace posix_error

}  // namespace platform
