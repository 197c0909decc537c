// A download's stored resume data on any bytes. What decodes names one of the
// layer's own partial files (never a path that climbs out of them), and
// encodes to bytes that decode to the same resume point, headers included.
#include <fstream>

#include "FuzzSupport.h"
#include "resume_data.h"

using namespace platform::url_session_detail;

namespace {

// A partial download file for the seeds to name, as the layer leaves them.
void makePartialFile() {
  static const bool made = [] {
    std::ofstream(downloadFilePrefix() + "fuzz", std::ios::binary) << std::string(4096, 'x');
    return true;
  }();
  (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  makePartialFile();
  const auto info = decodeResumeData(platform::Bytes(data, data + size));
  if (!info) return 0;
  PK_FUZZ_CHECK(info->filePath.starts_with(downloadFilePrefix()) && info->filePath.find("/..") == std::string::npos,
                "resume data names a file outside the layer's partial downloads");
  PK_FUZZ_CHECK(info->offset >= 0, "a negative resume offset");
  const auto again = decodeResumeData(encodeResumeData(*info));
  PK_FUZZ_CHECK(again.has_value(), "encoded resume data does not decode");
  PK_FUZZ_CHECK(again->url == info->url && again->filePath == info->filePath && again->offset == info->offset &&
                    again->validator == info->validator,
                "encoded resume data decodes to another resume point");
  PK_FUZZ_CHECK(again->headers == info->headers, "encoded resume data loses the request's headers");
  return 0;
}
