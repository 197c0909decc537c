#pragma once
// The storage POST of one image file: a multipart/form-data form sent to the
// storage URL that the service's start-upload call answered. The URL's query
// items become the leading form fields ("fileKey" sent as "key"), then come
// "content-type" (the MIME type), "success_action_status" ("201") and the
// file itself, under a fresh "CobrinStageBoundary-<UUID>" boundary.
//
// Field names and the file name are escaped as HTML form submission does
// (`"` -> %22, CR -> %0D, LF -> %0A), so a server-given name cannot add
// header lines, parameters or parts; a boundary that occurs in a value or in
// the file's bytes is never used.
//
// The functions keep no state; every POST has its own boundary, request and
// fetcher. The file is read when the POST is built, that is when its upload
// reaches the storage step, so only the files in flight are held in memory.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/foundation/url.h"
#include "platform/url_session/URLRequest.h"
#include "platform/value.h"

class KARTransferGroup;
class PKFSessionFetcherService;

// (response body as UTF-8 text or none, error or none).
using KARPOSTCompletion = std::function<void(std::optional<std::string> response, platform::ErrorRef error)>;

// Builds and sends the POST through a fetcher of `fetcherService` (which adds
// its User-Agent and the bearer authorization). The callback runs once, on
// the fetcher service's callback queue; when the file cannot be read, nothing
// is sent and the callback runs at once, on the calling thread, with the
// reading error (without a fetcher service, with KARErrorNoFetcherService).
//
// Stop: the POST is a member of `transfers` (none: of no group) while it
// runs. A stop of the group stops the fetch and answers the cancel error
// (url_error::kCancelled) on the stopping thread; a POST whose group is
// stopped already is not sent and answers it at once.
//
// Retry: the same form is safe to send again (the file key names one
// object), so transient failures are retried within the fetcher's limits:
// any 5xx, 408, an answer with "Retry-After", a timeout (-1001) and a lost
// connection (-1005). `maxRetryInterval` (seconds, 0: the fetcher's default)
// bounds the back-off and, through the fetcher's rule, the whole time spent
// retrying (three times the interval).
void KARPOSTFileToURL(const platform::URL& fileURL, const std::string& mimeType, const platform::URL& storageURL,
                      const std::shared_ptr<PKFSessionFetcherService>& fetcherService,
                      const std::shared_ptr<KARTransferGroup>& transfers, KARPOSTCompletion callback,
                      double maxRetryInterval = 0);

// The error a stopped storage transfer answers.
[[nodiscard]] platform::ErrorRef KARTransferStoppedError();

// "CobrinStageBoundary-" + a fresh upper-case UUID.
[[nodiscard]] std::string KARMultipartBoundaryString();

// POST to the storage URL without its query, with the multipart Content-Type.
[[nodiscard]] std::shared_ptr<platform::URLRequest> KARMultipartPOSTRequest(const platform::URL& storageURL,
                                                                            const std::string& boundary);

// The whole body, or none with the error in `error`: the file-reading error,
// or KARErrorNoBoundary when the boundary occurs in a value or the file.
[[nodiscard]] platform::BytesRef KARMultipartPOSTBody(const platform::URL& fileURL, const std::string& mimeType,
                                                      const platform::URL& storageURL, const std::string& boundary,
                                                      platform::ErrorRef* error);

// A name or file name as it goes between the quotes of a Content-Disposition
// header: `"`, CR and LF percent-encoded, everything else unchanged.
[[nodiscard]] std::string KARMultipartEscapedName(const std::string& name);

// One text part: "--B", Content-Disposition with the escaped name, empty
// line, value.
[[nodiscard]] platform::Bytes KARMultipartPOSTBodyPart(const std::string& name, const std::string& value,
                                                       const std::string& boundary);

// The file part (name "file", the escaped file name, its Content-Type and
// bytes), or none with the file-reading error in `error`.
[[nodiscard]] platform::BytesRef KARMultipartPOSTBodyPartForFile(const platform::URL& fileURL,
                                                                 const std::string& mimeType,
                                                                 const std::string& boundary,
                                                                 platform::ErrorRef* error);
