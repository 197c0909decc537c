#include "plugin/KARStoragePOST.h"

#include <string_view>
#include <utility>

#include "platform/foundation/files.h"
#include "platform/foundation/url_components.h"
#include "platform/foundation/uuid.h"
#include "plugin/KARErrors.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace {

constexpr std::string_view kCRLF = "\r\n";

void append(platform::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::string KARMultipartBoundaryString() { return "CobrinStageBoundary-" + platform::makeUUIDString(); }

std::shared_ptr<platform::URLRequest> KARMultipartPOSTRequest(const platform::URL& storageURL,
                                                              const std::string& boundary) {
  auto request = platform::URLRequest::create(storageURL.withoutQuery());
  request->setHTTPMethod("POST");
  request->setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
  return request;
}

platform::Bytes KARMultipartPOSTBodyPart(const std::string& name, const std::string& value,
                                         const std::string& boundary) {
  platform::Bytes out;
  append(out, "--");
  append(out, boundary);
  append(out, kCRLF);
  append(out, "Content-Disposition: form-data; name=\"");
  append(out, name);
  append(out, "\"");
  append(out, kCRLF);
  append(out, kCRLF);
  append(out, value);
  append(out, kCRLF);
  return out;
}

platform::BytesRef KARMultipartPOSTBodyPartForFile(const platform::URL& fileURL, const std::string& mimeType,
                                                   const std::string& boundary, platform::ErrorRef* error) {
  auto contents = platform::files::readFile(fileURL.filePath());
  if (!contents) {
    if (error) *error = contents.error();
    return nullptr;
  }
  auto out = std::make_shared<platform::Bytes>();
  append(*out, "--");
  append(*out, boundary);
  append(*out, kCRLF);
  append(*out, "Content-Disposition: form-data; name=\"file\"; filename=\"");
  append(*out, fileURL.lastPathComponent());
  append(*out, "\"");
  append(*out, kCRLF);
  append(*out, "Content-Type: ");
  append(*out, mimeType);
  append(*out, kCRLF);
  append(*out, kCRLF);
  out->insert(out->end(), contents->begin(), contents->end());
  append(*out, kCRLF);
  return out;
}

platform::BytesRef KARMultipartPOSTBody(const platform::URL& fileURL, const std::string& mimeType,
                                        const platform::URL& storageURL, const std::string& boundary,
                                        platform::ErrorRef* error) {
  auto filePart = KARMultipartPOSTBodyPartForFile(fileURL, mimeType, boundary, error);
  if (!filePart) return nullptr;
  auto body = std::make_shared<platform::Bytes>();
  auto addPart = [&](const std::string& name, const std::string& value) {
    const auto part = KARMultipartPOSTBodyPart(name, value, boundary);
    body->insert(body->end(), part.begin(), part.end());
  };
  // The storage service expects the signed policy fields first, in the order
  // the start-upload answer gave them.
  if (auto components = platform::URLComponents::fromURL(storageURL)) {
    for (const auto& item : components->queryItems().value_or(std::vector<platform::URLQueryItem>{})) {
      addPart(item.name == "fileKey" ? "key" : item.name, item.value.value_or(""));
    }
  }
  addPart("content-type", mimeType);
  addPart("success_action_status", "201");
  body->insert(body->end(), filePart->begin(), filePart->end());
  append(*body, "--");
  append(*body, boundary);
  append(*body, "--");
  append(*body, kCRLF);
  return body;
}

void KARPOSTFileToURL(const platform::URL& fileURL, const std::string& mimeType, const platform::URL& storageURL,
                      const std::shared_ptr<PKFSessionFetcherService>& fetcherService, KARPOSTCompletion callback) {
  const std::string boundary = KARMultipartBoundaryString();
  auto request = KARMultipartPOSTRequest(storageURL, boundary);
  platform::ErrorRef readError;
  auto body = KARMultipartPOSTBody(fileURL, mimeType, storageURL, boundary, &readError);
  if (!body) {
    if (callback) callback(std::nullopt, readError);
    return;
  }
  if (!fetcherService) {
    if (callback) {
      callback(std::nullopt, platform::Error::withDescription(KARErrorDomain, KARErrorNoFetcherService,
                                                              "No fetcher service for the storage upload."));
    }
    return;
  }
  auto fetcher = fetcherService->fetcherWithRequest(request);
  fetcher->setBodyData(std::move(body));
  fetcher->beginFetchWithCompletionHandler(
      [callback = std::move(callback)](platform::BytesRef data, platform::ErrorRef error) {
        if (!callback) return;
        std::optional<std::string> text;
        if (data) text.emplace(data->begin(), data->end());
        callback(std::move(text), std::move(error));
      });
}
