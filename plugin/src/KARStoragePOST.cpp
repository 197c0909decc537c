#include "plugin/KARStoragePOST.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/url_components.h"
#include "platform/foundation/uuid.h"
#include "plugin/KARErrors.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace {

constexpr std::string_view kCRLF = "\r\n";
// Fresh boundaries tried before a file is given up; a UUID clash is already
// beyond chance, so only a crafted file or server ever gets near this.
constexpr int kBoundaryAttempts = 8;

using Fields = std::vector<std::pair<std::string, std::string>>;

void append(platform::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The text fields in the order the storage service expects: the signed
// policy fields first, as the start-upload answer gave them.
Fields formFields(const platform::URL& storageURL, const std::string& mimeType) {
  Fields fields;
  if (auto components = platform::URLComponents::fromURL(storageURL)) {
    for (const auto& item : components->queryItems().value_or(std::vector<platform::URLQueryItem>{})) {
      fields.emplace_back(item.name == "fileKey" ? "key" : item.name, item.value.value_or(""));
    }
  }
  fields.emplace_back("content-type", mimeType);
  fields.emplace_back("success_action_status", "201");
  return fields;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// The boundary must not occur anywhere in the body but as a delimiter.
bool boundaryIsUsable(const std::string& boundary, const Fields& fields, const std::string& fileName,
                      const platform::Bytes& contents) {
  if (contains(fileName, boundary)) return false;
  for (const auto& [name, value] : fields) {
    if (contains(name, boundary) || contains(value, boundary)) return false;
  }
  return std::search(contents.begin(), contents.end(), boundary.begin(), boundary.end()) == contents.end();
}

// "--B" CRLF, then the Content-Disposition line of a part with that name
// and, for the file, its file name (both escaped).
void appendPartStart(platform::Bytes& out, const std::string& boundary, const std::string& name,
                     const std::string* fileName) {
  append(out, "--");
  append(out, boundary);
  append(out, kCRLF);
  append(out, "Content-Disposition: form-data; name=\"");
  append(out, KARMultipartEscapedName(name));
  if (fileName) {
    append(out, "\"; filename=\"");
    append(out, KARMultipartEscapedName(*fileName));
  }
  append(out, "\"");
  append(out, kCRLF);
}

void appendTextPart(platform::Bytes& out, const std::string& name, const std::string& value,
                    const std::string& boundary) {
  appendPartStart(out, boundary, name, nullptr);
  append(out, kCRLF);
  append(out, value);
  append(out, kCRLF);
}

void appendFilePartHeader(platform::Bytes& out, const std::string& fileName, const std::string& mimeType,
                          const std::string& boundary) {
  appendPartStart(out, boundary, "file", &fileName);
  append(out, "Content-Type: ");
  append(out, mimeType);
  append(out, kCRLF);
  append(out, kCRLF);
}

platform::BytesRef assembleBody(const Fields& fields, const std::string& fileName, const std::string& mimeType,
                                const platform::Bytes& contents, const std::string& boundary) {
  auto body = std::make_shared<platform::Bytes>();
  body->reserve(contents.size() + 1024);
  for (const auto& [name, value] : fields) appendTextPart(*body, name, value, boundary);
  appendFilePartHeader(*body, fileName, mimeType, boundary);
  body->insert(body->end(), contents.begin(), contents.end());
  append(*body, kCRLF);
  append(*body, "--");
  append(*body, boundary);
  append(*body, "--");
  append(*body, kCRLF);
  return body;
}

platform::ErrorRef noBoundaryError() {
  return platform::Error::withDescription(KARErrorDomain, KARErrorNoBoundary,
                                          "The form's values or the file hold every boundary tried.");
}

bool isTransientStorageFailure(const platform::ErrorRef& error, bool hasRetryAfter) {
  if (!error) return false;
  if (error->domain() == kPKFSessionFetcherStatusDomain) {
    return error->code() >= 500 || error->code() == 408 || hasRetryAfter;
  }
  return error->domain() == platform::url_error::kDomain &&
         (error->code() == platform::url_error::kTimedOut || error->code() == platform::url_error::kNetworkConnectionLost);
}

}  // namespace

std::string KARMultipartBoundaryString() { return "CobrinStageBoundary-" + platform::makeUUIDString(); }

std::string KARMultipartEscapedName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::shared_ptr<platform::URLRequest> KARMultipartPOSTRequest(const platform::URL& storageURL,
                                                              const std::string& boundary) {
  auto request = platform::URLRequest::create(storageURL.withoutQuery());
  request->setHTTPMethod("POST");
  request->setSafeToRepeat(true);  // stored under its key: a second copy replaces the first
  request->setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
  return request;
}

platform::Bytes KARMultipartPOSTBodyPart(const std::string& name, const std::string& value,
                                         const std::string& boundary) {
  platform::Bytes out;
  appendTextPart(out, name, value, boundary);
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
  appendFilePartHeader(*out, fileURL.lastPathComponent(), mimeType, boundary);
  out->insert(out->end(), contents->begin(), contents->end());
  append(*out, kCRLF);
  return out;
}

platform::BytesRef KARMultipartPOSTBody(const platform::URL& fileURL, const std::string& mimeType,
                                        const platform::URL& storageURL, const std::string& boundary,
                                        platform::ErrorRef* error) {
  auto contents = platform::files::readFile(fileURL.filePath());
  if (!contents) {
    if (error) *error = contents.error();
    return nullptr;
  }
  const Fields fields = formFields(storageURL, mimeType);
  const std::string fileName = fileURL.lastPathComponent();
  if (!boundaryIsUsable(boundary, fields, fileName, *contents)) {
    if (error) *error = noBoundaryError();
    return nullptr;
  }
  return assembleBody(fields, fileName, mimeType, *contents, boundary);
}

void KARPOSTFileToURL(const platform::URL& fileURL, const std::string& mimeType, const platform::URL& storageURL,
                      const std::shared_ptr<PKFSessionFetcherService>& fetcherService, KARPOSTCompletion callback,
                      double maxRetryInterval) {
  std::string boundary;
  platform::BytesRef body;
  {
    // The file's own copy lives only until the body holds its bytes.
    auto contents = platform::files::readFile(fileURL.filePath());
    if (!contents) {
      if (callback) callback(std::nullopt, contents.error());
      return;
    }
    if (!fetcherService) {
      if (callback) {
        callback(std::nullopt, platform::Error::withDescription(KARErrorDomain, KARErrorNoFetcherService,
                                                                "No fetcher service for the storage upload."));
      }
      return;
    }
    const Fields fields = formFields(storageURL, mimeType);
    const std::string fileName = fileURL.lastPathComponent();
    for (int attempt = 0; attempt < kBoundaryAttempts && boundary.empty(); ++attempt) {
      std::string candidate = KARMultipartBoundaryString();
      if (boundaryIsUsable(candidate, fields, fileName, *contents)) boundary = std::move(candidate);
    }
    if (boundary.empty()) {
      if (callback) callback(std::nullopt, noBoundaryError());
      return;
    }
    body = assembleBody(fields, fileName, mimeType, *contents, boundary);
  }

  auto fetcher = fetcherService->fetcherWithRequest(KARMultipartPOSTRequest(storageURL, boundary));
  fetcher->setRetryEnabled(true);
  if (maxRetryInterval > 0) fetcher->setMaxRetryInterval(maxRetryInterval);
  std::weak_ptr<PKFSessionFetcher> weakFetcher = fetcher;
  fetcher->setRetryBlock([weakFetcher](bool suggested, platform::ErrorRef error, PKFSessionFetcherRetryResponse response) {
    auto self = weakFetcher.lock();
    const auto headers = self ? self->responseHeaders() : std::nullopt;
    response(suggested || isTransientStorageFailure(error, headers && headers->contains("Retry-After")));
  });
  fetcher->setBodyData(std::move(body));
  fetcher->beginFetchWithCompletionHandler(
      [callback = std::move(callback)](platform::BytesRef data, platform::ErrorRef error) {
        if (!callback) return;
        std::optional<std::string> text;
        if (data) text.emplace(data->begin(), data->end());
        callback(std::move(text), std::move(error));
      });
}
