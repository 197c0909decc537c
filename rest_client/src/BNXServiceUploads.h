#pragma once
// Media uploads inside an execution (internal to BNXService): the checks
// made before an upload starts and the body of a single-request upload.

#include <string>

#include "platform/value.h"
#include "rest_client/BNXUploadParameters.h"

struct BNXSingleRequestUpload {
  platform::BytesRef body;
  std::string contentType;
};

// Raises BNXAssertionFailure for parameters no execution can send: a single
// request without bytes in memory ("Uploading with a single request requires
// bytes to upload as NSData"), a continued upload without a file URL
// ("Resume requires a file URL").
void BNXAssertUploadParametersUsable(const BNXUploadParameters& params);

// The media alone (its own MIME type), or a multipart/related document of
// the JSON metadata (when there is any) and the media.
[[nodiscard]] BNXSingleRequestUpload BNXSingleRequestUploadBody(const BNXUploadParameters& params,
                                                              const platform::BytesRef& JSONMetadata);
