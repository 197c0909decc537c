// Media uploads of BNXService: single-request bodies and the resumable
// upload fetcher.

#include "BNXServiceUploads.h"

#include <algorithm>

#include "platform/log.h"
#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXService.h"
#include "session_fetcher/PKFMIMEDocument.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

// Checks that the bytes are present, not that there are any of them. With the single-request flag
// set, an upload location is not looked at, so the file URL rule applies to chunked uploads only.
// The two functions below repeat their half of these checks, so each still fails with the same
// message when called on its own.
void BNXAssertUploadParametersUsable(const BNXUploadParameters& params) {
  if (params.shouldUploadWithSingleRequest()) {
    if (!params.data()) throw BNXAssertionFailure("Uploading with a single request requires bytes to upload as NSData");
  } else if (params.uploadLocationURL() && !params.fileURL()) {
    throw BNXAssertionFailure("Resume requires a file URL");
  }
}

BNXSingleRequestUpload BNXSingleRequestUploadBody(const BNXUploadParameters& params,
                                                  const platform::BytesRef& JSONMetadata) {
  auto media = params.data();
  if (!media) throw BNXAssertionFailure("Uploading with a single request requires bytes to upload as NSData");
  // Media-only uploads leave here, so any JSON metadata passed in is dropped and the body is the
  // caller's own buffer.
  if (params.shouldSendUploadOnly()) return {media, params.MIMEType()};
  auto document = PKFMIMEDocument::MIMEDocument();
  if (JSONMetadata) {
    document->addPartWithHeaders(PKFMIMEHeaders{{"Content-Type", "application/json; charset=utf-8"}}, JSONMetadata);
  }
  document->addPartWithHeaders(PKFMIMEHeaders{{"Content-Type", params.MIMEType()}}, media);
  PKFDispatchData data;
  std::string boundary;
  // The boundary is known only once the document has been generated, so the content type has to be
  // put together after this call.
  document->generateDispatchData(&data, nullptr, &boundary);
  // A document of several regions is copied into one buffer here, so the media is in memory twice
  // for a while.
  return {data.contiguousBytes(), "multipart/related; boundary=" + boundary};
}

std::shared_ptr<PKFSessionUploadFetcher> BNXService::uploadFetcherWithRequest(
    const std::shared_ptr<const platform::URLRequest>& request,
    const std::shared_ptr<BNXFetcherServiceAdapter>& fetcherService, const BNXUploadParameters& params) const {
  // The larger value wins: a service setting of 100 with a minimum of 256 gives chunks of 256.
  const auto chunkSize = static_cast<std::int64_t>(std::max(serviceUploadChunkSize(), minimumUploadChunkSize()));
  const std::string MIMEType = params.MIMEType();
  std::shared_ptr<PKFSessionUploadFetcher> fetcher;
  // A location means an upload already begun: the fetcher continues there and the request argument
  // is not used.
  if (auto location = params.uploadLocationURL()) {
    auto fileURL = params.fileURL();
    if (!fileURL) throw BNXAssertionFailure("Resume requires a file URL");
    fetcher = fetcherService ? fetcherService->uploadFetcherWithLocation(*location, MIMEType, chunkSize) : nullptr;
    if (!fetcher) throw BNXAssertionFailure("PKFSessionUploadFetcher needed");
    fetcher->setUploadFileURL(std::move(fileURL));
  } else {
    fetcher = fetcherService ? fetcherService->uploadFetcherWithRequest(request, MIMEType, chunkSize) : nullptr;
    if (!fetcher) throw BNXAssertionFailure("PKFSessionUploadFetcher needed");
    // The first source present wins, in the order file URL, data, file handle; the others are
    // ignored. With none set, the fetcher is returned without a source.
    if (auto fileURL = params.fileURL()) {
      fetcher->setUploadFileURL(std::move(fileURL));
    } else if (auto data = params.data()) {
      fetcher->setUploadData(std::move(data));
    } else if (auto handle = params.fileHandle()) {
      // Only a log line: the handle is still used and the background setting below still applies.
      if (params.useBackgroundSession()) {
        platform::log::warning(
            "Warning: BNXUploadParameters should be supplied an uploadFileURL rather than a file handle to support "
            "background uploads.\n  " +
            params.description());
      }
      fetcher->setUploadFileHandle(std::move(handle));
    }
  }
  fetcher->setUseBackgroundSession(params.useBackgroundSession());
  return fetcher;
}
