#include "plugin/KARStoragePOST.h"

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/url_components.h"
#include "platform/foundation/uuid.h"
#include "plugin/KARErrors.h"
#include "plugin/KARTransferGroup.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace {

constexpr std::string_view kCRLF = "\r\n";

using Fields = std::vector<std::pair<std::string, std::string>>;

void append(platform::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The text fields in the order the storage service expects: the signed
// policy fields first, as the start-upload answer gave them.
Fields formFields(const platform::URL& storageURL, const std::string& mimeType) {
  Fields fields;
  if (auto components = platform::URLComponents::fromURL(storageURL)) {
    for (const auto& item : components->queryItems().value_or(std::vector<platform::URLQueryItem>{})) {
      // Query order is kept, and only "fileKey" is renamed. For example "?fileKey=u/7&policy=abc"
      // gives key=u/7 and policy=abc, followed by the two fields below. An item without a value
      // becomes an empty field.
      fields.emplace_back(item.name == "fileKey" ? "key" : item.name, item.value.value_or(""));
    }
  }
  fields.emplace_back("content-type", mimeType);
  fields.emplace_back("success_action_status", "201");
  return fields;
}

// "--B" CRLF, then the Content-Disposition line of a part with that name
// and, for the file, its file name (both escaped).
void appendPartStart(platform::Bytes& out, const std::string& boundary, const std::string& name,
                     const std::string* fileName) {
  // Ends after the Content-Disposition line without the blank line that closes a part's headers,
  // so the file part can still add its Content-Type. A null fileName leaves the filename out; with
  // the name a"b.png the line ends in name="file"; filename="a%22b.png".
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
  // This CRLF makes the blank line between headers and value; the one after the value belongs to
  // the next delimiter.
  append(out, kCRLF);
  append(out, value);
  append(out, kCRLF);
}

// Writes everything before the file's bytes, blank line included. The caller appends the bytes and
// the CRLF that follows them.
void appendFilePartHeader(platform::Bytes& out, const std::string& fileName, const std::string& mimeType,
                          const std::string& boundary) {
  appendPartStart(out, boundary, "file", &fileName);
  append(out, "Content-Type: ");
  append(out, mimeType);
  append(out, kCRLF);
  append(out, kCRLF);
}

// One body stream: the parts one after another, each opened with the whole.
class ConcatenatedInputStream final : public platform::InputStream {
 public:
  explicit ConcatenatedInputStream(std::vector<std::shared_ptr<platform::InputStream>> parts) : parts_(std::move(parts)) {}

 protected:
  platform::ErrorRef openSource() override {
    for (const auto& part : parts_) {
      part->open();
      if (part->status() == Status::Error) return part->streamError();
    }
    return nullptr;
  }
  void closeSource() override {
    for (const auto& part : parts_) part->close();
  }
  std::int64_t readSource(std::uint8_t* buffer, std::size_t maxLength) override {
    for (; next_ < parts_.size(); ++next_) {
      const std::int64_t n = parts_[next_]->read(buffer, maxLength);
      if (n < 0) {
        fail(parts_[next_]->streamError());
        return -1;
      }
      if (n > 0) return n;
    }
    return 0;
  }
  [[nodiscard]] bool sourceAtEnd() const override {
    for (std::size_t i = next_; i < parts_.size(); ++i) {
      if (parts_[i]->status() != Status::AtEnd) return false;
    }
    return true;
  }

 private:
  const std::vector<std::shared_ptr<platform::InputStream>> parts_;
  std::size_t next_ = 0;
};

// Names the failures worth another try. Of the status errors these are 500 and above, 408, and any
// that came with Retry-After: 503 is repeated, 404 is not, and 429 only with that header. Of the
// URL errors only a timeout and a lost connection count.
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

// A raw quote would end the quoted name early, and a raw CR or LF would break the header line.
// Other characters pass unchanged, the percent sign included, so "100%.png" stays as it is and the
// result cannot always be decoded back.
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

std::shared_ptr<platform::InputStream> KARMultipartForm::bodyStream() const {
  return std::make_shared<ConcatenatedInputStream>(std::vector<std::shared_ptr<platform::InputStream>>{
      platform::InputStream::withBytes(head), platform::InputStream::withFileRange(filePath, 0, fileSize),
      platform::InputStream::withBytes(trailer)});
}

platform::Result<KARMultipartForm> KARMultipartPOSTForm(const platform::URL& fileURL, const std::string& mimeType,
                                                        const platform::URL& storageURL, const std::string& boundary) {
  KARMultipartForm form;
  form.filePath = fileURL.filePath();
  auto size = platform::files::fileSize(form.filePath);
  if (!size) return size.error();
  form.fileSize = *size;
  auto head = std::make_shared<platform::Bytes>();
  for (const auto& [name, value] : formFields(storageURL, mimeType)) appendTextPart(*head, name, value, boundary);
  appendFilePartHeader(*head, fileURL.lastPathComponent(), mimeType, boundary);
  form.head = std::move(head);
  auto trailer = std::make_shared<platform::Bytes>();
  append(*trailer, kCRLF);
  append(*trailer, "--");
  append(*trailer, boundary);
  append(*trailer, "--");
  append(*trailer, kCRLF);
  form.trailer = std::move(trailer);
  return form;
}

platform::ErrorRef KARTransferStoppedError() {
  return platform::Error::withDescription(platform::url_error::kDomain, platform::url_error::kCancelled,
                                          "The storage transfer was stopped.");
}

namespace {

// The POST's one answer: from the fetch, or from a stop, whichever is first.
class OnceAnswer {
 public:
  explicit OnceAnswer(KARPOSTCompletion callback) : callback_(std::move(callback)) {}
  void operator()(std::optional<std::string> response, platform::ErrorRef error) {
    if (answered_.exchange(true)) return;
    if (callback_) callback_(std::move(response), std::move(error));
  }

 private:
  std::atomic<bool> answered_{false};
  const KARPOSTCompletion callback_;
};

}  // namespace

void KARPOSTFileToURL(const platform::URL& fileURL, const std::string& mimeType, const platform::URL& storageURL,
                      const std::shared_ptr<PKFSessionFetcherService>& fetcherService,
                      const std::shared_ptr<KARTransferGroup>& transfers,
                      const std::shared_ptr<platform::DispatchQueue>& callbackQueue, KARPOSTCompletion callback,
                      double maxRetryInterval) {
  const std::string boundary = KARMultipartBoundaryString();
  auto form = KARMultipartPOSTForm(fileURL, mimeType, storageURL, boundary);
  if (!form) {
    if (callback) callback(std::nullopt, form.error());
    return;
  }
  if (!fetcherService) {
    if (callback) {
      callback(std::nullopt, platform::Error::withDescription(KARErrorDomain, KARErrorNoFetcherService,
                                                              "No fetcher service for the storage upload."));
    }
    return;
  }
  auto request = KARMultipartPOSTRequest(storageURL, boundary);
  request->setValue(std::to_string(form->length()), "Content-Length");
  auto fetcher = fetcherService->fetcherWithRequest(request);
  if (callbackQueue) fetcher->setCallbackQueue(callbackQueue);
  fetcher->setRetryEnabled(true);
  if (maxRetryInterval > 0) fetcher->setMaxRetryInterval(maxRetryInterval);
  std::weak_ptr<PKFSessionFetcher> weakFetcher = fetcher;
  fetcher->setRetryBlock([weakFetcher](bool suggested, platform::ErrorRef error, PKFSessionFetcherRetryResponse response) {
    auto self = weakFetcher.lock();
    const auto headers = self ? self->responseHeaders() : std::nullopt;
    response(suggested || isTransientStorageFailure(error, headers && headers->contains("Retry-After")));
  });
  fetcher->setBodyStreamProvider(
      [form = std::make_shared<const KARMultipartForm>(std::move(form).value())](
          const PKFSessionFetcherBodyStreamProviderResponse& respond) { respond(form->bodyStream()); });
  auto answer = std::make_shared<OnceAnswer>(std::move(callback));
  std::optional<std::uint64_t> member;
  if (transfers) {
    // Joined before the fetch begins: a stop that comes first keeps it from
    // ever sending.
    member = transfers->join([weakFetcher, answer] {
      if (auto stopped = weakFetcher.lock()) stopped->stopFetching();
      (*answer)(std::nullopt, KARTransferStoppedError());
    });
    if (!member) {
      (*answer)(std::nullopt, KARTransferStoppedError());
      return;
    }
  }
  std::weak_ptr<KARTransferGroup> weakTransfers = transfers;
  fetcher->beginFetchWithCompletionHandler(
      [answer, weakTransfers, member](platform::BytesRef data, platform::ErrorRef error) {
        if (auto group = weakTransfers.lock(); group && member) group->leave(*member);
        std::optional<std::string> text;
        if (data) text.emplace(data->begin(), data->end());
        (*answer)(std::move(text), std::move(error));
      });
}
