#pragma once
// The resume bytes of a download: enough to continue it with a Range
// request. A small line format ("key\tvalue"), read back only by this layer.

#include <optional>
#include <string>

#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/value.h"

namespace platform::url_session_detail {

struct ResumeInfo {
  std::string url;
  HTTPHeaderFields headers;  // of the original request
  std::string filePath;      // the partial temporary file
  long long offset = 0;      // bytes already in the file
  std::string validator;     // ETag, else Last-Modified
};

[[nodiscard]] Bytes encodeResumeData(const ResumeInfo& info);
// nullopt for bytes that are not resume data of this layer, or whose file is
// not one of the layer's temporary download files.
[[nodiscard]] std::optional<ResumeInfo> decodeResumeData(const Bytes& bytes);

// The folder and name prefix of temporary download files.
[[nodiscard]] std::string downloadFilePrefix();

}  // namespace platform::url_session_detail
