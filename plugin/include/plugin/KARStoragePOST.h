#pragma once
// The storage POST of one image file: a multipart/form-data form sent to the
// storage URL that the service's start-upload call answered. The URL's query
// items become the leading form fields ("fileKey" sent as "key"), then come
// "content-type" (the MIME type), "success_action_status" ("201") and the
// file itself, under a fresh "CobrinStageBoundary-<UUID>" boundary.
//
// The functions keep no state; every POST has its own boundary, request and
// fetcher. The whole file is read into memory and the body is assembled
// before the POST begins (image files are small; the body goes as one block).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/foundation/url.h"
#include "platform/url_session/URLRequest.h"
#include "platform/value.h"

class PKFSessionFetcherService;

// (response body as UTF-8 text or none, error or none).
using KARPOSTCompletion = std::function<void(std::optional<std::string> response, platform::ErrorRef error)>;

// Builds and sends the POST through a fetcher of `fetcherService` (which adds
// its User-Agent and the bearer authorization). The callback runs on the
// fetcher service's callback queue; when the file cannot be read, nothing is
// sent and the callback runs at once, on the calling thread, with the
// reading error (without a fetcher service, with KARErrorNoFetcherService).
// Not retried beyond the fetcher's own retry after a 401.
void KARPOSTFileToURL(const platform::URL& fileURL, const std::string& mimeType, const platform::URL& storageURL,
                      const std::shared_ptr<PKFSessionFetcherService>& fetcherService, KARPOSTCompletion callback);

// "CobrinStageBoundary-" + a fresh upper-case UUID.
[[nodiscard]] std::string KARMultipartBoundaryString();

// POST to the storage URL without its query, with the multipart Content-Type.
[[nodiscard]] std::shared_ptr<platform::URLRequest> KARMultipartPOSTRequest(const platform::URL& storageURL,
                                                                            const std::string& boundary);

// The whole body, or none with the file-reading error in `error`.
[[nodiscard]] platform::BytesRef KARMultipartPOSTBody(const platform::URL& fileURL, const std::string& mimeType,
                                                      const platform::URL& storageURL, const std::string& boundary,
                                                      platform::ErrorRef* error);

// One text part: "--B", Content-Disposition with the name, empty line, value.
// Names and values go in unescaped.
[[nodiscard]] platform::Bytes KARMultipartPOSTBodyPart(const std::string& name, const std::string& value,
                                                       const std::string& boundary);

// The file part (name "file", the file name, its Content-Type and bytes), or
// none with the file-reading error in `error`.
[[nodiscard]] platform::BytesRef KARMultipartPOSTBodyPartForFile(const platform::URL& fileURL,
                                                                 const std::string& mimeType,
                                                                 const std::string& boundary,
                                                                 platform::ErrorRef* error);
