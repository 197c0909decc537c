// Request logging: the process-wide settings, the wrapping of streamed
// request bodies, and the record of one fetch (the fetcher's `log`, a text
// file per fetch and an entry in the run's HTML index).
//
// Off unless switched on. Every text taken from a request or a response is
// shown with its secrets cut, and every text in the index page is escaped.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "PKFSessionFetcherLogBodies.h"
#include "PKFSessionFetcherLogFiles.h"
#include "PKFSessionFetcherLogRedaction.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcher.h"

// What one record shows of a fetch, read from it once.
struct PKFSessionFetcherLogSnapshot {
  std::shared_ptr<platform::URLResponse> response;
  std::optional<platform::HTTPHeaderFields> headers;
  std::int64_t status = 0;
  std::int64_t downloaded = 0;
  std::optional<platform::URL> destination;
  platform::BytesRef downloadedBytes;
  std::shared_ptr<const platform::URLRequest> request;
  std::optional<platform::URL> requestURL;
  std::optional<platform::URL> redirectedFrom;
  std::optional<platform::URL> bodyFileURL;
  // The logged stream's bytes, else the body data, else the request's body.
  platform::BytesRef requestBodyBytes;
  std::optional<std::string> comment;
  // The caller's replacement for the response body text, taken for this record.
  std::optional<std::string> responseBodyOverride;
  std::string elapsed;
};

namespace {

// Builds the record of a fetch attempt and settles where it is kept. logFetchWithError asks the
// settings for the run folder, collects request, response and error from the fetcher, and grows an
// HTML index entry and a plain text record in parallel. With file output on, the text file is
// written first, then the index is extended and the newest link replaced; setLog comes last.
// Folder and name defaults are worked out on first read, each from the one before, under the
// settings mutex. Per-fetch values sit under atomicMutex_ instead. Streamed bodies reach the
// record through a monitor that copies bytes as they are read.
constexpr const char* kLogFolderName = "PKFHTTPDebugLogs";
constexpr const char* kSymlinkNameSuffix = "_log_newest.html";
constexpr const char* kRecordSeparator = "-----------------------------------------------------------\n";
constexpr const char* kHTMLFileName = "dovovu_http_log.html";
// Exclusive bound for reading a request body file into the record: 49999 bytes are shown, 50000
// contribute only their length.
constexpr std::uint64_t kLargestBodyFileShown = 50000;
// Exclusive bound for reading back a download already saved to disk. It does not apply to data
// that is still in memory.
constexpr std::int64_t kLargestDownloadFileShown = 20000;
// Ends the search for a free run folder name at "_19", whether or not that name is taken.
constexpr int kLastRunDirectorySuffix = 19;

// The settings are meant to be made before fetches start, but defaults are
// computed on first read from whichever thread logs first: one lock keeps
// those reads whole. No client code runs under it.
struct LogSettings {
  std::mutex mutex;
  bool enabled = false;
  bool toFile = true;
  // An empty optional, here and below, means not settled yet: the first reader works the value out
  // and stores it, and later readers get the same one.
  std::optional<std::string> loggingDirectory;
  std::optional<std::string> runDirectory;
  std::optional<std::string> processName;
  std::optional<std::string> dateStamp;
  std::optional<std::string> processNamePrefix;
  bool runDirectorySearched = false;
};

LogSettings& settings() {
  // Never destroyed, so a fetch that logs while the process is exiting still finds a live mutex.
  static auto* shared = new LogSettings;
  return *shared;
}

// Numbers the records across the whole process. The increment is atomic, so two fetches ending
// together get different file names; the first one is "fetch_1.txt".
std::atomic<std::int32_t> fetchCounter{0};

// Serializes the first-entry test and the append of the index page.
std::mutex& indexMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The Locked helpers expect the settings mutex to be held. It is not recursive, so they call one
// another and never the public getters, which would lock it again. Spaces are replaced only in the
// name taken from the host, "My App" becoming "My_App"; a name set by the client is kept as given.
std::string processNameLocked(LogSettings& s) {
  if (!s.processName) {
    std::string name = platform::HostInfo::current().processName();
    for (char& c : name) {
      if (c == ' ') c = '_';
    }
    s.processName = name;
  }
  return *s.processName;
}

// Fixed at the first read, so the run folder and the title of the index page carry the same stamp
// however long the process runs.
std::string dateStampLocked(LogSettings& s) {
  if (!s.dateStamp) s.dateStamp = platform::formatDate(platform::Date::now(), "M-dd_hh-mm-ssa", false);
  return *s.dateStamp;
}

// Stored once built. A process name set after the first read of the prefix no longer changes the
// prefix or the run folder name made from it.
std::string processNamePrefixLocked(LogSettings& s) {
  if (!s.processNamePrefix) s.processNamePrefix = processNameLocked(s) + "_log_";
  return *s.processNamePrefix;
}

// Gives the folder set by the client, or else one on the desktop, created when absent. A failure
// is not remembered, so the next call tries again; until one succeeds no fetch is recorded.
std::optional<std::string> loggingDirectoryLocked(LogSettings& s) {
  if (s.loggingDirectory) return s.loggingDirectory;
  const std::string desktop = platform::files::desktopDirectory();
  if (desktop.empty()) return std::nullopt;
  const std::string path = platform::files::joinPath(desktop, kLogFolderName);
  if (!platform::files::exists(path) && !PKFLogCreatePrivateDirectories(path).ok()) return std::nullopt;
  s.loggingDirectory = path;
  return path;
}

std::optional<std::string> runDirectoryLocked(LogSettings& s) {
  if (s.runDirectory) return s.runDirectory;
  auto parent = loggingDirectoryLocked(s);
  if (!parent) return std::nullopt;
  // For process name "App" and stamp "S" the folder is "App_log_S". The clean-up of old folders
  // passes its prefix through the same file name function, which is what lets the two match.
  const std::string first = platform::files::joinPath(
      *parent, PKFLogSafeFileNameComponent(processNamePrefixLocked(s) + dateStampLocked(s)));
  std::string candidate = first;
  // With file output off the path is settled and stored, but no name is searched for and no run
  // folder is created.
  if (!s.toFile) {
    s.runDirectory = candidate;
    return candidate;
  }
  if (!s.runDirectorySearched) {
    s.runDirectorySearched = true;
    // If the plain name and "_2" both exist, the first pass moves to "_2", the second to "_3", and
    // the test then finds "_3" free and stops.
    for (int suffix = 2; platform::files::exists(candidate); ++suffix) {
      candidate = first + "_" + std::to_string(suffix);
      if (suffix == kLastRunDirectorySuffix) break;
    }
  }
  // Nothing is stored on failure, so the caller gets no folder and skips its record.
  if (!PKFLogCreatePrivateDirectories(candidate).ok()) return std::nullopt;
  s.runDirectory = candidate;
  return candidate;
}

// The pattern must take exactly one double. A result longer than 63 characters is cut off rather
// than overrunning the buffer.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The error must not be null. Descriptions are redacted because they can quote parts of a request
// or a reply.
std::string errorText(const platform::ErrorRef& error) { return PKFLogRedactText(error->description()); }

// What the record shows of the request body.
struct RequestBody {
  // Size of the whole body, set even when its content is too large or not fit to show.
  std::uint64_t length = 0;
  // Absent when there is no body or no readable form of it; the record then gives the length
  // alone.
  std::optional<std::string> text;
};

RequestBody requestBody(PKFSessionFetcher& fetcher, const PKFSessionFetcherLogSnapshot& s,
                        const std::optional<std::string>& contentType) {
  platform::BytesRef bytes = s.requestBodyBytes;
  RequestBody body;
  body.length = bytes ? bytes->size() : 0;
  const auto& bodyFile = s.bodyFileURL;
  if (body.length == 0 && bodyFile) {
    auto size = platform::files::fileSize(bodyFile->filePath());
    body.length = size.ok() ? *size : 0;
    if (body.length > 0 && body.length < kLargestBodyFileShown) {
      auto read = platform::files::readFile(bodyFile->filePath());
      if (read.ok()) bytes = std::make_shared<const platform::Bytes>(std::move(*read));
    }
  }
  if (body.length == 0) return body;
  if (auto replacement = fetcher.logRequestBody()) {
    fetcher.setLogRequestBody(std::nullopt);
    body.text = PKFLogRedactText(*replacement);
    return body;
  }
  if (auto text = fetcher.stringFromStreamData(bytes, contentType)) {
    std::string cut = PKFLogSnipSubstring(*text, "client_secret=", "&");
    cut = PKFLogSnipSubstring(cut, "refresh_token=", "&");
    body.text = PKFLogSnipSubstring(cut, "&Passwd=", "&");
  }
  return body;
}

// The status part of the response line of the index entry.
std::string statusHTML(std::int64_t status, const platform::Value& json) {
  // Zero means that no HTTP status is known, and nothing is shown for it.
  if (status == 0) return "";
  if (status == 200 || status == 201) {
    std::string text = std::to_string(status);
    // A service can answer 200 and still report a failure in its JSON, so an "error" object with a
    // code or message is shown beside the status. An "error" that is a plain string is passed
    // over.
    const platform::Value jsonError = json["error"];
    if (jsonError.isDictionary() && (jsonError["code"] || jsonError["message"])) {
      const platform::Value code = jsonError["code"];
      // The code may be text or a number: both "404" and 404 are shown as 404. Any other type
      // leaves the code blank and only the message appears.
      const std::string codeText = code.isString() ? code.string() : code.isNumber() ? std::to_string(code.intValue()) : "";
      text += "&nbsp;&nbsp;&nbsp;<i>JSON error:</i> <FONT COLOR='#FF00FF'>" + PKFLogEscapeHTML(codeText) + " " +
              PKFLogEscapeHTML(jsonError["message"].string()) + " &nbsp;&#x2691;</FONT>";
    }
    return text;
  }
  // Reached by all codes but 0, 200 and 201, so 204 and 304 are coloured too. The flag sign is
  // added only from 400 up, as for 404.
  return "<FONT COLOR='#FF00FF'>" + std::to_string(status) + " " +
         PKFLogEscapeHTML(platform::HTTPURLResponse::localizedStringForStatusCode(static_cast<int>(status))) + " " +
         (status >= 400 ? "&nbsp;&#x2691;" : "") + "</FONT>";
}

// A failed write produces a warning and nothing else; logging trouble does not change the outcome
// of the fetch.
void reportWriteError(PKFSessionFetcher& fetcher, const platform::Status& status, const std::string& path) {
  if (status.ok()) return;
  platform::log::warning(fetcher.className() + " logging write error:" + status.error()->description() + " (" +
                         path + ")");
}

}  // namespace

// ---- Process-wide settings ----

void PKFSessionFetcher::setLoggingEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(settings().mutex);
  settings().enabled = enabled;
}

// Asked when a body stream is wrapped and again when the attempt is recorded. Switching logging on
// between the two gives a record without the streamed bytes.
bool PKFSessionFetcher::isLoggingEnabled() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return settings().enabled;
}

void PKFSessionFetcher::setLoggingToFileEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(settings().mutex);
  settings().toFile = enabled;
}

bool PKFSessionFetcher::isLoggingToFileEnabled() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return settings().toFile;
}

void PKFSessionFetcher::setLoggingDirectory(std::optional<std::string> path) {
  std::lock_guard<std::mutex> hold(settings().mutex);
  settings().loggingDirectory = std::move(path);
}

// Not a plain getter: the first call may create the folder on disk, and it does so with the
// settings mutex held.
std::optional<std::string> PKFSessionFetcher::loggingDirectory() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return loggingDirectoryLocked(settings());
}

// A path given here is returned as it stands, without the search for a free name or the folder
// creation in runDirectoryLocked.
void PKFSessionFetcher::setLogDirectoryForCurrentRun(std::optional<std::string> path) {
  std::lock_guard<std::mutex> hold(settings().mutex);
  settings().runDirectory = std::move(path);
}

std::optional<std::string> PKFSessionFetcher::logDirectoryForCurrentRun() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return runDirectoryLocked(settings());
}

// To take effect in folder names this must be called before the prefix is first read, which the
// first record does at the latest unless a run folder was set.
void PKFSessionFetcher::setLoggingProcessName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> hold(settings().mutex);
  settings().processName = std::move(name);
}

std::string PKFSessionFetcher::loggingProcessName() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return processNameLocked(settings());
}

void PKFSessionFetcher::setLoggingDateStamp(std::optional<std::string> stamp) {
  std::lock_guard<std::mutex> hold(settings().mutex);
  settings().dateStamp = std::move(stamp);
}

std::string PKFSessionFetcher::loggingDateStamp() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return dateStampLocked(settings());
}

std::string PKFSessionFetcher::processNameLogPrefix() {
  std::lock_guard<std::mutex> hold(settings().mutex);
  return processNamePrefixLocked(settings());
}

std::string PKFSessionFetcher::symlinkNameSuffix() { return kSymlinkNameSuffix; }
std::string PKFSessionFetcher::htmlFileName() { return kHTMLFileName; }

// Removes entries of the logging folder last changed before the cutoff. A failure on one entry is
// reported and the loop moves on to the next.
void PKFSessionFetcher::deleteLogDirectoriesOlderThanDate(platform::Date cutoff) {
  auto parent = loggingDirectory();
  if (!parent) return;
  auto entries = platform::files::listDirectory(*parent);
  if (!entries.ok()) return;
  // This call can itself create the current run's folder. Its path is kept so that the loop passes
  // it over whatever its date.
  const auto currentRun = logDirectoryForCurrentRun();
  const std::string prefix = PKFLogSafeFileNameComponent(processNameLogPrefix());
  for (const std::string& name : *entries) {
    // Only what this log made: run folders of this process name and newest links.
    const bool ours = name.rfind(prefix, 0) == 0 || endsWith(name, kSymlinkNameSuffix);
    const std::string path = platform::files::joinPath(*parent, name);
    if (!ours || path == currentRun) continue;
    auto modified = platform::files::modificationDate(path);
    if (!modified.ok()) {
      platform::log::warning("deleteLogDirectoriesOlderThanDate failed to get mod date of " + path + ": " +
                             modified.error()->description());
      // An entry of unknown age is kept.
      continue;
    }
    // The comparison is strict, so an entry changed exactly at the cutoff stays.
    if (*modified < cutoff) {
      auto removed = platform::files::removeItem(path);
      if (!removed.ok()) {
        platform::log::warning("deleteLogDirectoriesOlderThanDate failed to delete " + path + ": " +
                               removed.error()->description());
      }
    }
  }
}

std::string PKFSessionFetcher::headersStringForDictionary(const platform::HTTPHeaderFields& headers) {
  return PKFLogHeadersString(headers);
}

// Keeps "no text" apart from "empty text": an absent input stays absent.
std::optional<std::string> PKFSessionFetcher::snipSubstringOfString(const std::optional<std::string>& text,
                                                                    std::string_view start, std::string_view end) {
  if (!text) return std::nullopt;
  return PKFLogSnipSubstring(*text, start, end);
}

// ---- Per-fetch values ----

std::optional<std::string> PKFSessionFetcher::logRequestBody() { return logRequestBody_.get(); }
void PKFSessionFetcher::setLogRequestBody(std::optional<std::string> body) { logRequestBody_.set(std::move(body)); }
std::optional<std::string> PKFSessionFetcher::logResponseBody() { return logResponseBody_.get(); }
void PKFSessionFetcher::setLogResponseBody(std::optional<std::string> body) { logResponseBody_.set(std::move(body)); }
void PKFSessionFetcher::setRedirectedFromURL(std::optional<platform::URL> url) { redirectedFromURL_.set(std::move(url)); }

platform::BytesRef PKFSessionFetcher::loggedStreamData() {
  platform::BytesRef copy;
  loggedStreamData_.update([&](const std::shared_ptr<platform::Bytes>& data) {
    if (data) copy = std::make_shared<const platform::Bytes>(*data);
  });
  return copy;
}

void PKFSessionFetcher::appendLoggedStreamData(const std::uint8_t* bytes, std::size_t length) {
  loggedStreamData_.update([&](std::shared_ptr<platform::Bytes>& data) {
    if (!data) data = std::make_shared<platform::Bytes>();
    data->insert(data->end(), bytes, bytes + length);
  });
}

void PKFSessionFetcher::clearLoggedStreamData() { loggedStreamData_.set(nullptr); }

// Called by the read monitor with the bytes just read. Results of zero or less carry no data, and
// a negative one cast to std::size_t would turn into a huge length.
void PKFSessionFetcher::inputStreamReadIntoBuffer(const std::shared_ptr<PKFReadMonitorInputStream>&,
                                                  const std::uint8_t* buffer, std::int64_t length) {
  if (length > 0) appendLoggedStreamData(buffer, static_cast<std::size_t>(length));
}

// ---- Streamed bodies ----

std::shared_ptr<platform::InputStream> PKFSessionFetcher::loggedInputStreamForInputStream(
    std::shared_ptr<platform::InputStream> stream) {
  // Without logging the caller gets its own stream back, so no monitor or copy of the body costs
  // anything.
  if (!stream || !isLoggingEnabled()) return stream;
  // A begin that runs again (after authorization, for a retry) finds its own monitor.
  if (auto monitor = std::dynamic_pointer_cast<PKFReadMonitorInputStream>(stream)) {
    // Wrapping the monitor in a second one would record every byte twice. The cast selects the
    // delegate base of this object, so that both sides of the comparison point to the same base.
    if (monitor->readDelegate().get() == static_cast<PKFReadMonitorInputStreamDelegate*>(this)) return stream;
  }
  // A new stream means the body is read from its start, so bytes left from an earlier stream must
  // go or the record would show both in a row.
  clearLoggedStreamData();
  auto monitor = PKFReadMonitorInputStream::inputStreamWithStream(std::move(stream));
  std::shared_ptr<PKFReadMonitorInputStreamDelegate> delegate = shared_from_this();
  monitor->setReadDelegate(delegate);
  return monitor;
}

PKFSessionFetcherBodyStreamProvider PKFSessionFetcher::loggedStreamProviderForStreamProvider(
    PKFSessionFetcherBodyStreamProvider provider) {
  if (!provider || !isLoggingEnabled()) return provider;
  clearLoggedStreamData();
  // The returned provider can outlive the fetcher, or be held by it; a weak reference avoids a
  // cycle and keeps the provider from extending the fetcher's life.
  std::weak_ptr<PKFSessionFetcher> weakSelf = weak_from_this();
  return [weakSelf, provider](PKFSessionFetcherBodyStreamProviderResponse response) {
    provider([weakSelf, response](std::shared_ptr<platform::InputStream> stream) {
      auto self = weakSelf.lock();
      // With the fetcher gone there is nowhere to record, and the upload goes on with the
      // unwrapped stream. If a wrapped provider is wrapped again, the inner pass yields this
      // fetcher's monitor, which is recognised and returned unchanged.
      response(self ? self->loggedInputStreamForInputStream(std::move(stream)) : std::move(stream));
    });
  };
}

// ---- Body texts ----

std::optional<std::string> PKFSessionFetcher::formattedStringFromData(const platform::BytesRef& data,
                                                                      const std::optional<std::string>& contentType,
                                                                      platform::Value* json) {
  return PKFLogFormattedString(data, contentType, json);
}

std::optional<std::string> PKFSessionFetcher::stringFromStreamData(const platform::BytesRef& data,
                                                                   const std::optional<std::string>& contentType) {
  return PKFLogStreamDataString(data, contentType);
}

// ---- One record ----


PKFSessionFetcherLogSnapshot PKFSessionFetcher::logSnapshot() {
  PKFSessionFetcherLogSnapshot s;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::logSnapshot");
    s.response = responseUnsynchronized();
    s.status = statusCodeUnsynchronized();
    s.downloaded = downloadedLength_;
    s.destination = destinationFileURL_;
    if (downloadedData_) s.downloadedBytes = std::make_shared<const platform::Bytes>(*downloadedData_);
    if (request_) {
      s.request = request_->copy();
      s.requestURL = request_->url();
    }
    s.bodyFileURL = bodyFileURL_;
  }
  s.headers = responseHeaders();  // a subclass may show another fetch's headers
  s.redirectedFrom = redirectedFromURL_.exchange(s.requestURL);
  s.requestBodyBytes = loggedStreamData();
  if (!s.requestBodyBytes) s.requestBodyBytes = bodyData_.get();
  if (!s.requestBodyBytes && s.request) s.requestBodyBytes = s.request->httpBody();
  s.comment = comment_.get();
  if (s.response && s.downloaded > 0) s.responseBodyOverride = logResponseBody_.exchange(std::nullopt);
  auto begun = initialBeginFetchDate_.get();
  s.elapsed = format("%5.3f", begun ? now().secondsSince1970 - begun->secondsSince1970 : 0.0);
  return s;
}

namespace {

// The two texts of one record: the index entry and the text file.
struct LogRecord {
  std::string html;
  std::string text;
};

// The response bytes shown: those kept in memory, else a small destination file's.
platform::BytesRef shownResponseBytes(const PKFSessionFetcherLogSnapshot& s) {
  if (s.downloaded <= 0) return nullptr;
  if (s.downloadedBytes) return s.downloadedBytes;
  if (!s.destination || s.downloaded >= kLargestDownloadFileShown) return nullptr;
  auto read = platform::files::readFile(s.destination->filePath());
  return read.ok() ? std::make_shared<const platform::Bytes>(std::move(*read)) : nullptr;
}

// A copy of an image response saved beside the record (XML is not shown: it
// may hold secrets the log cannot tell).
struct SavedCopy {
  std::string mimeType;
  std::string extension;
  std::string fileName;  // empty: none
  std::string content;
  bool isImage = false;
};

SavedCopy savedCopyOf(const PKFSessionFetcherLogSnapshot& s, const std::optional<std::string>& responseText,
                      const platform::BytesRef& bytes, std::int32_t number) {
  SavedCopy copy;
  copy.mimeType = s.response && s.response->MIMEType() ? *s.response->MIMEType() : "";
  const std::string& type = copy.mimeType;
  if (!responseText && (type == "image/jpeg" || type == "image/gif" || type == "image/png")) {
    copy.extension = type == "image/jpeg" ? "jpg" : type == "image/gif" ? "gif" : "png";
    if (bytes) copy.content.assign(bytes->begin(), bytes->end());
    copy.isImage = true;
  }
  if (!copy.extension.empty()) copy.fileName = "fetch_" + std::to_string(number) + "_response." + copy.extension;
  return copy;
}

void appendHeading(LogRecord& record, const PKFSessionFetcherLogSnapshot& s, const std::string& textFileName) {
  const std::string date = platform::formatDate(platform::Date::now(), "yyyy-MM-dd HH:mm:ss", false);
  record.html = "<b>" + PKFLogEscapeHTML(date) + " &nbsp;&nbsp;&nbsp;&nbsp; ";
  if (s.comment && !s.comment->empty()) {
    record.html += PKFLogEscapeHTML(PKFLogRedactText(*s.comment)) + " &nbsp;&nbsp;&nbsp;&nbsp; ";
  }
  record.html += "</b><a href='" + PKFLogEscapeHTML(textFileName) + "'><i>request/response log</i></a><br>";
  record.html += "elapsed: " + s.elapsed + "sec<br>";
  if (s.comment) record.text += PKFLogRedactText(*s.comment) + "\n\n";
  record.text += date + "  elapsed: " + s.elapsed + "sec\n";
}

void appendRequest(LogRecord& record, PKFSessionFetcher& fetcher, const PKFSessionFetcherLogSnapshot& s) {
  if (s.redirectedFrom) {
    record.html += "<FONT COLOR='#990066'><i>redirected from " +
                   PKFLogEscapeHTML(PKFLogRedactedURLText(*s.redirectedFrom)) + "</i></FONT><br>";
    record.text += "Redirected from " + PKFLogRedactedURLText(*s.redirectedFrom) + "\n";
  }
  const std::string method = s.request ? s.request->httpMethod() : "";
  const std::string urlText = PKFLogRedactedURLText(s.requestURL);
  record.html += "<b>request:</b> " + PKFLogEscapeHTML(method) + " <code>" + PKFLogEscapeHTML(urlText) + "</code><br>\n";
  record.text += "Request: " + method + " " + urlText + "\n";

  const platform::HTTPHeaderFields headers = s.request ? s.request->allHTTPHeaderFields() : platform::HTTPHeaderFields();
  if (!headers.empty()) {
    std::string notes;
    if (headers.contains("Authorization")) {
      notes += s.requestURL && s.requestURL->scheme() == "http"
                   ? "&nbsp;&nbsp;&nbsp;<i>authorized, non-SSL</i><FONT COLOR='#FF00FF'> &#x26A0;</FONT> "
                   : "&nbsp;&nbsp;&nbsp;<i>authorized</i>";
    }
    if (headers.contains("Cookie")) notes += "&nbsp;&nbsp;&nbsp;<i>cookies</i>";
    if (headers.contains("If-Match")) notes += "&nbsp;&nbsp;&nbsp;<i>if-match</i>";
    if (headers.contains("If-None-Match")) notes += "&nbsp;&nbsp;&nbsp;<i>if-none-match</i>";
    record.html += "&nbsp;&nbsp; headers: " + std::to_string(headers.size()) + "  " + notes + "<br>";
    record.text += "Request headers:\n" + PKFSessionFetcher::headersStringForDictionary(headers) + "\n";
  } else {
    record.html += "&nbsp;&nbsp; headers: none<br>";
  }

  const auto contentType = headers.value("Content-Type");
  const RequestBody body = requestBody(fetcher, s, contentType);
  if (body.length > 0) {
    record.html += "&nbsp;&nbsp; data: " + std::to_string(body.length) + " bytes, <code>" +
                   PKFLogEscapeHTML(contentType ? *contentType : "(no type)") + "</code><br>\n";
    record.text += "Request body: (" + std::to_string(body.length) + " bytes)\n";
    if (body.text) record.text += *body.text + "\n";
    record.text += "\n";
  }
}

void appendResponse(LogRecord& record, const PKFSessionFetcherLogSnapshot& s, std::optional<std::string> responseText,
                    const platform::Value& json) {
  if (!s.response) return;
  std::string urlNote;
  if (!s.requestURL || !(s.response->url() == *s.requestURL)) {
    urlNote = "<FONT COLOR='#FF00FF'>response URL:</FONT> <code>" +
              PKFLogEscapeHTML(PKFLogRedactedURLText(s.response->url())) + "</code><br>\n";
  }
  record.html += "<b>response:</b>&nbsp;&nbsp;status " + statusHTML(s.status, json) + "<br>\n" + urlNote;
  if (s.headers && !s.headers->empty()) {
    const bool setsCookies = s.headers->contains("Set-Cookie");
    const bool redirects = s.status >= 300 && s.status <= 399 && s.headers->contains("Location");
    record.html += "&nbsp;&nbsp; headers: " + std::to_string(s.headers->size()) + "  " +
                   (setsCookies ? "&nbsp;&nbsp;<FONT COLOR='#990066'><i>sets cookies</i></FONT>" : "") + " " +
                   (redirects ? "&nbsp;&nbsp;<FONT COLOR='#990066'><i>redirects</i></FONT>" : "") + "<br>\n";
  } else {
    record.html += "&nbsp;&nbsp; headers: none<br>\n";
  }
  record.text += "Response: status " + std::to_string(s.status) + "\n";
  record.text += "Response headers:\n" +
                 (s.headers ? PKFSessionFetcher::headersStringForDictionary(*s.headers) : std::string()) + "\n";
  record.text += "Response body: (" + std::to_string(s.downloaded) + " bytes)\n";
  if (s.downloaded <= 0) return;
  if (s.responseBodyOverride) responseText = PKFLogRedactText(*s.responseBodyOverride);
  if (responseText) {
    record.text += *responseText + "\n";
  } else if (s.destination) {
    record.text += "<<" + std::to_string(s.downloaded) + " bytes>>  to file " + s.destination->filePath() + "\n";
  } else {
    record.text += "<<" + std::to_string(s.downloaded) + " bytes>>\n";
  }
}

void appendError(LogRecord& record, const platform::ErrorRef& error) {
  if (!error) return;
  record.html += "<b>Error:</b> " + PKFLogEscapeHTML(errorText(error)) + " <br>\n";
  record.text += "Error: " + errorText(error) + "\n";
}

void appendDataLine(LogRecord& record, const PKFSessionFetcherLogSnapshot& s, const SavedCopy& copy) {
  const std::string shownType = PKFLogEscapeHTML(copy.mimeType.empty() ? "(no response type)" : copy.mimeType);
  const std::string dataLine =
      "&nbsp;&nbsp; data: " + std::to_string(s.downloaded) + " bytes, <code>" + shownType + "</code>";
  const std::string savedName = PKFLogEscapeHTML(copy.fileName);
  if (copy.isImage) {
    record.html += dataLine + "<br><a href=\"" + savedName + "\"><img src='" + savedName +
                   "' alt='image' style='border:solid thin;max-height:32'></a>\n";
  } else {
    record.html += dataLine + "\n";
  }
}

// Writes the text file, appends the index entry and points the newest link at the index.
void writeRecordFiles(PKFSessionFetcher& fetcher, LogRecord& record, const std::string& runDirectory,
                      const std::string& textFileName, const std::string& processName) {
  const std::string textPath = platform::files::joinPath(runDirectory, textFileName);
  reportWriteError(fetcher, PKFLogWritePrivateFile(textPath, record.text + kRecordSeparator), textPath);
  record.html += "<br><hr><p>";
  const std::string indexPath = platform::files::joinPath(runDirectory, kHTMLFileName);
  {
    std::lock_guard<std::mutex> hold(indexMutex());
    if (!platform::files::exists(indexPath)) {
      record.html = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"><title>" +
                    PKFLogEscapeHTML(processName) + " HTTP fetch log " +
                    PKFLogEscapeHTML(PKFSessionFetcher::loggingDateStamp()) + "</title>" + record.html;
    }
    [[maybe_unused]] const platform::Status appended = PKFLogAppendPrivateFile(indexPath, record.html);
  }
  if (auto parent = PKFSessionFetcher::loggingDirectory()) {
    PKFLogReplaceSymbolicLink(
        platform::files::joinPath(*parent, PKFLogSafeFileNameComponent(processName + kSymlinkNameSuffix)), indexPath);
  }
}

}  // namespace

void PKFSessionFetcher::logFetchWithError(const platform::ErrorRef& error) {
  if (!isLoggingEnabled()) return;
  const auto runDirectory = logDirectoryForCurrentRun();
  if (!runDirectory) return;
  const std::string processName = loggingProcessName();
  const bool toFile = isLoggingToFileEnabled();
  const std::int32_t number = ++fetchCounter;
  const std::string textFileName = "fetch_" + std::to_string(number) + ".txt";
  const PKFSessionFetcherLogSnapshot snapshot = logSnapshot();

  const platform::BytesRef responseBytes = shownResponseBytes(snapshot);
  const std::optional<std::string> contentType = snapshot.headers ? snapshot.headers->value("Content-Type") : std::nullopt;
  platform::Value json;
  const std::optional<std::string> responseText = formattedStringFromData(responseBytes, contentType, &json);
  const SavedCopy copy = savedCopyOf(snapshot, responseText, responseBytes, number);
  if (toFile && !copy.fileName.empty()) {
    reportWriteError(*this, PKFLogWritePrivateFile(platform::files::joinPath(*runDirectory, copy.fileName), copy.content),
                     copy.fileName);
  }

  LogRecord record;
  appendHeading(record, snapshot, textFileName);
  appendRequest(record, *this, snapshot);
  appendResponse(record, snapshot, responseText, json);
  appendError(record, error);
  appendDataLine(record, snapshot, copy);
  // The record is published only once its files are written: whoever sees it finds them on disk.
  if (toFile) writeRecordFiles(*this, record, *runDirectory, textFileName, processName);
  setLog(std::move(record.text));
}
