#pragma once
// The storage POST of one image file: a multipart/form-data form sent to the
// storage URL that the service's start-upload call answered. The URL's query
// items become the leading form fields ("fileKey" sent as "key"), then come
// "content-type" (the MIME type), "success_action_status" ("201") and the
// file itself, under a fresh "CobrinStageBoundary-<UUID>" boundary.
//
// Field names and the file name are escaped as HTML form submission does
// (`"` -> %22, CR -> %0D, LF -> %0A), so a server-given name cannot add
// header lines, parameters or parts.
//
// Boundary: 122 random bits (a version 4 UUID from the platform's
// cryptographic source), drawn for each POST after the file was written and
// the form's values were answered. Nothing made before the draw can hold it
// but by a chance of about n / 2^122 for n bytes, so the body is not scanned
// for it.
//
// Body: streamed. The form's head (text parts and the file part's header)
// and its trailer are built once, small; the file's bytes are read from disk
// by the URL layer's I/O thread as they are sent, never held in memory. Each
// try of the POST (a retry, a refreshed authorization) reads a fresh stream
// of the same form.
//
// The functions keep no state; every POST has its own boundary, request and
// fetcher.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/error.h"
#include "platform/foundation/input_stream.h"
#include "platform/foundation/url.h"
#include "platform/result.h"
#include "platform/url_session/URLRequest.h"
#include "platform/value.h"

class KARTransferGroup;
class PKFSessionFetcherService;

// (response body as UTF-8 text or none, error or none).
using KARPOSTCompletion = std::function<void(std::optional<std::string> response, platform::ErrorRef error)>;

// Builds and sends the POST through a fetcher of `fetcherService` (which adds
// its User-Agent and the bearer authorization). Building it takes the form's
// few hundred bytes and the file's size, no reading: the caller's thread may
// be any. The callback runs once, on `callbackQueue` (none: the fetcher
// service's), as do the fetcher's other callbacks; when the file's size
// cannot be read, nothing is sent and the callback runs at once, on the
// calling thread, with that error (without a fetcher service, with
// KARErrorNoFetcherService).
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
                      const std::shared_ptr<KARTransferGroup>& transfers,
                      const std::shared_ptr<platform::DispatchQueue>& callbackQueue, KARPOSTCompletion callback,
                      double maxRetryInterval = 0);

// The error a stopped storage transfer answers.
[[nodiscard]] platform::ErrorRef KARTransferStoppedError();

// "CobrinStageBoundary-" + a fresh upper-case UUID.
[[nodiscard]] std::string KARMultipartBoundaryString();

// POST to the storage URL without its query, with the multipart Content-Type.
[[nodiscard]] std::shared_ptr<platform::URLRequest> KARMultipartPOSTRequest(const platform::URL& storageURL,
                                                                            const std::string& boundary);

// The form of one POST: the head (every text part, then the file part's
// header), the file sent from disk, and the trailer. Immutable; shared by
// the streams of every try.
struct KARMultipartForm {
  platform::BytesRef head;
  std::string filePath;
  std::uint64_t fileSize = 0;
  platform::BytesRef trailer;

  // Of the whole body, for Content-Length.
  [[nodiscard]] std::uint64_t length() const { return head->size() + fileSize + trailer->size(); }
  // A fresh stream of the whole body. The file is opened when the stream
  // is (an unreadable one puts it in Status::Error) and must still hold
  // fileSize bytes when they are read (else the stream fails, never ends
  // short of the declared length).
  [[nodiscard]] std::shared_ptr<platform::InputStream> bodyStream() const;
};

// The form for the file, or the error reading its size.
[[nodiscard]] platform::Result<KARMultipartForm> KARMultipartPOSTForm(const platform::URL& fileURL,
                                                                      const std::string& mimeType,
                                                                      const platform::URL& storageURL,
                                                                      const std::string& boundary);

// A name or file name as it goes between the quotes of a Content-Disposition
// header: `"`, CR and LF percent-encoded, everything else unchanged.
[[nodiscard]] std::string KARMultipartEscapedName(const std::string& name);
