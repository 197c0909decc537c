// Batches over HTTP: the multipart/mixed request of a BNXBatchQuery, the
// reader of the multipart answer, and the per-query completions.

#include <cctype>
#include <set>

#include "BNXMediaType.h"
#include "BNXServiceParsing.h"
#include "BNXServiceSettings.h"
#include "platform/foundation/bytes.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "platform/log.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "rest_client/BNXBatchQuery.h"
#include "rest_client/BNXBatchResponsePart.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXMergeDictionaries.h"
#include "rest_client/BNXService.h"
#include "rest_client/BNXURITemplate.h"
#include "session_fetcher/PKFMIMEDocument.h"

using platform::Value;

namespace {

// The first blank line ends the header block of a part's embedded response; whatever follows is
// its JSON.
constexpr std::string_view kHeaderSeparator = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kResponseContentIDPrefix = "response-";

// Strings go out unquoted and numbers in their plain text form; other kinds of value fall back to
// their debug description.
std::string headerValueText(const Value& value) {
  if (value.isString()) return value.string();
  if (value.isNumber()) return StringFromNSNumber(value);
  return value.debugDescription();
}

// The request of one query inside the batch body: request line (the
// query's path-absolute URL), header block, JSON body.
platform::BytesRef partBody(const BNXQuery& query, const std::string& url) {
  platform::Bytes json;
  if (auto body = query.bodyObject()) {
    Value value = body->JSON().isDictionary() ? body->JSON() : Value::dictionary();
    auto bytes = platform::json::writeBytes(value);
    if (!bytes) {
      throw BNXAssertionFailure("JSON generation error: " + bytes.error()->description() +
                                "\n JSON: " + value.debugDescription());
    }
    json = std::move(bytes).value();
  }
  PKFMIMEHeaders headers;
  if (auto extra = query.additionalHTTPHeaders()) {
    for (const auto& [name, value] : *extra) {
      // The part's own Content-Type and Content-Length win in any letter case.
      if (platform::equalsIgnoringCase(name, "Content-Type") || platform::equalsIgnoringCase(name, "Content-Length")) {
        continue;
      }
      headers[name] = headerValueText(value);
    }
  }
  headers["Content-Type"] = "application/json";
  headers["Content-Length"] = std::to_string(json.size());

  std::string requestLine = query.httpMethod().value_or("GET") + " " + url + "\r\n";
  platform::Bytes headerBlock = PKFMIMEDocument::dataWithHeaders(headers);
  auto bytes = std::make_shared<platform::Bytes>(requestLine.begin(), requestLine.end());
  bytes->insert(bytes->end(), headerBlock.begin(), headerBlock.end());
  bytes->insert(bytes->end(), json.begin(), json.end());
  return bytes;
}

// Scans the entries because the sender may spell the name in any letter case. Missing headers and
// a missing name both give nullopt, and the first match wins.
std::optional<std::string> headerIgnoringCase(const std::optional<PKFMIMEHeaders>& headers, std::string_view name) {
  if (!headers) return std::nullopt;
  for (const auto& [key, value] : *headers) {
    if (platform::equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// A Content-ID written as a msg-id ("<...>") names what the bare text does.
std::string_view withoutAngleBrackets(std::string_view id) {
  // The size check comes first because front() and back() are undefined on an empty view. The
  // result points into the caller's text, so it must not outlive it.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
  return id;
}

// The body key is present in the details even for a part without a body, which is recorded as
// empty bytes. The content ID is added only when known.
platform::ErrorRef unreadablePartError(const platform::BytesRef& body, const std::optional<std::string>& contentID) {
  platform::Dictionary details;
  details[kBNXServiceErrorBodyDataKey] = body ? Value(body) : Value(platform::Bytes{});
  if (contentID) details[kBNXServiceErrorContentIDKey] = Value(*contentID);
  return platform::Error::make(kBNXServiceErrorDomain, BNXServiceErrorBatchResponseUnexpected, std::move(details));
}

// Rebuilds the error with the same domain, code and user info, then adds the part's body and ID. A
// body entry already in the user info is overwritten.
platform::ErrorRef withPartDetails(const platform::ErrorRef& error, const platform::BytesRef& body,
                                   const std::optional<std::string>& contentID) {
  platform::Dictionary details = error->userInfo();
  details[kBNXServiceErrorBodyDataKey] = body ? Value(body) : Value(platform::Bytes{});
  if (contentID) details[kBNXServiceErrorContentIDKey] = Value(*contentID);
  return platform::Error::make(error->domain(), error->code(), std::move(details));
}

}  // namespace

std::shared_ptr<BNXServiceTicket> BNXService::executeBatchQuery(const std::shared_ptr<BNXQueryProtocol>& batchQuery,
                                                                BNXServiceCompletionHandler completionHandler,
                                                                const std::shared_ptr<BNXServiceTicket>& ticket) {
  auto batch = std::dynamic_pointer_cast<BNXBatchQuery>(batchQuery);
  if (!batch) {
    throw BNXAssertionFailure("BNXBatchQuery required for batches (passed " +
                              (batchQuery ? batchQuery->description() : std::string("(null)")) + ")");
  }
  auto copy = batch->copy();
  batch->invalidateQuery();
  if (copy->queries().empty()) {
    // Nothing to send, but a caller waiting for its completion must get one.
    return failExecution(copy, ticket,
                         platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorBatchEmpty,
                                                          "The batch holds no queries"),
                         std::move(completionHandler));
  }

  auto document = PKFMIMEDocument::MIMEDocument();
  std::set<std::string> requestIDs;
  std::set<std::string> names;
  for (const auto& query : copy->queries()) {
    std::string requestID = query->requestID();
    if (requestID.empty()) throw BNXAssertionFailure("Invalid query ID: " + query->objectClass().name());
    if (!requestIDs.insert(requestID).second) throw BNXAssertionFailure("Duplicate request ID in batch: " + requestID);
    platform::ErrorRef urlError;
    auto url = URLTextFromQueryObject(*query, true, false, &urlError);
    if (!url) {
      // One part that cannot address its resource holds back the whole
      // batch: nothing is sent, and every completion learns why.
      if (!urlError) {
        urlError = platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorURLUnavailable,
                                                    "The query's URL could not be built");
      }
      platform::log::warning("Not sending " + copy->description() + ": " + urlError->localizedDescription());
      return failExecution(copy, ticket, urlError, std::move(completionHandler));
    }
    document->addPartWithHeaders(PKFMIMEHeaders{{"Content-ID", requestID},
                                                {"Content-Transfer-Encoding", "binary"},
                                                {"Content-Type", "application/http"}},
                                 partBody(*query, *url));
    auto name = query->loggingName();
    names.insert(name && !name->empty() ? *name : query->objectClass().name());
  }

  if (auto name = copy->loggingName(); !name || name->empty()) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    std::string pageText;
    if (ticket && ticket->pagesFetchedCounter() > 0) {
      pageText = "page " + std::to_string(ticket->pagesFetchedCounter() + 1) + ", ";
    }
    copy->setLoggingName("batch: " + joined + " (" + pageText + std::to_string(copy->queries().size()) + " queries)");
  }

  PKFDispatchData body;
  std::string boundary;
  document->generateDispatchData(&body, nullptr, &boundary);
  copy->setBoundary(boundary);
  bool mayAuthorize = !copy->shouldSkipAuthorization();

  Settings s = settings();
  std::string batchPath = s.batchPath.value_or("");
  if (!batchPath.empty() && batchPath.front() == '/') {
    throw BNXAssertionFailure("batchPath shouldn't start with a slash: " + batchPath);
  }
  auto url = URLWithString(s.rootURLString.value_or("") + batchPath,
                           MergeDictionaries(s.additionalURLQueryParameters, copy->additionalURLQueryParameters()));
  if (!url) {
    // Reported like a single query's URL failure: a caller waiting for its
    // completions must get them.
    platform::log::warning("Could not build the URL of " + copy->description());
    return failExecution(copy, ticket,
                         platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorURLUnavailable,
                                                          "The batch URL could not be built"),
                         std::move(completionHandler));
  }
  return fetchObjectWithURL(url, &BNXBatchResult::bnxClass(), nullptr, body.contiguousBytes(), std::nullopt,
                            std::string("POST"), mayAuthorize, std::move(completionHandler), copy, ticket);
}

// True only for multipart/mixed with a non-empty boundary, and only then is the out parameter
// written. For "multipart/mixed; boundary=b1" it receives "b1". Text from the first line break
// onwards is ignored, and boundary may be null when only the answer matters.
bool BNXService::isContentTypeMultipart(const std::string& contentType, std::string* boundary) {
  auto mediaType = BNXParseMediaType(std::string_view(contentType).substr(0, contentType.find_first_of("\r\n")));
  if (!mediaType || mediaType->type != "multipart" || mediaType->subtype != "mixed") return false;
  for (const auto& [name, value] : mediaType->parameters) {
    if (name != "boundary") continue;
    if (value.empty()) return false;
    if (boundary) *boundary = value;
    return true;
  }
  return false;
}

// Gives one response part for each MIME part, in the same order. Unreadable parts are kept too,
// carrying a parse error, so their queries can still be told.
std::vector<std::shared_ptr<BNXBatchResponsePart>> BNXService::responsePartsWithMIMEParts(
    const std::vector<std::shared_ptr<PKFMIMEDocumentPart>>& parts) {
  std::vector<std::shared_ptr<BNXBatchResponsePart>> responseParts;
  responseParts.reserve(parts.size());
  for (const auto& part : parts) responseParts.push_back(responsePartWithMIMEPart(*part));
  return responseParts;
}

// Reads the HTTP response embedded in one part: status line, headers, blank line, JSON. It does
// not report trouble by returning null; the part comes back with a parse error set and whatever
// was read before that point.
std::shared_ptr<BNXBatchResponsePart> BNXService::responsePartWithMIMEPart(const PKFMIMEDocumentPart& mimePart) {
  auto part = std::make_shared<BNXBatchResponsePart>();
  std::optional<std::string> contentID = headerIgnoringCase(mimePart.headers(), "Content-ID");
  if (contentID) contentID = std::string(withoutAngleBrackets(*contentID));
  // Angle brackets had to go first, as the prefix stands inside them. "response-7" becomes "7";
  // only one prefix is removed, so a request ID that itself starts with "response-" survives when
  // the server has added its own.
  if (contentID && contentID->rfind(kResponseContentIDPrefix, 0) == 0) {
    contentID = contentID->substr(kResponseContentIDPrefix.size());
  }
  part->setContentID(contentID);

  platform::BytesRef body = mimePart.body();
  // The view points into the body's bytes, which the local body reference keeps alive until the
  // method returns.
  std::string_view text = body ? std::string_view(reinterpret_cast<const char*>(body->data()), body->size())
                               : std::string_view();
  std::size_t separator = text.find(kHeaderSeparator);
  // Without a blank line, headers and JSON cannot be told apart, so status and headers are left
  // unset and the whole body goes into the error.
  if (separator == std::string_view::npos) {
    part->setParseError(unreadablePartError(body, contentID));
    return part;
  }
  std::string_view block = text.substr(0, separator);
  std::string_view jsonText = text.substr(separator + kHeaderSeparator.size());

  std::int64_t statusCode = 0;
  std::string statusString;
  getResponseLineFromData(block, &statusCode, &statusString);
  if (std::size_t lineEnd = block.find(kLineBreak); lineEnd != std::string_view::npos) {
    part->setStatusCode(statusCode);
    part->setStatusString(statusString);
    if (auto headers = PKFMIMEDocument::headersWithData(block.substr(lineEnd + kLineBreak.size()))) {
      platform::Dictionary dictionary;
      for (const auto& [name, value] : *headers) dictionary[name] = Value(value);
      part->setHeaders(std::move(dictionary));
    }
  } else if (statusCode > 0) {
    // A status line without header lines is still a response.
    part->setStatusCode(statusCode);
    part->setStatusString(statusString);
  } else {
    // An unreadable block is only logged here; the JSON below is still examined.
    platform::log::warning("BNXService: Batch result cannot parse headers for request " + contentID.value_or("") +
                           ":\n" + std::string(block));
  }

  if (jsonText.empty()) {
    // 204 has no body by definition (a batched delete): that is a success
    // without an object, as it is for a single query.
    if (part->statusCode() != 204) part->setParseError(unreadablePartError(body, contentID));
    return part;
  }
  // Text that does not parse keeps the parser's own error, extended with the part's details. Valid
  // JSON of another kind, such as an array, counts as unreadable, because a result object needs a
  // dictionary.
  auto parsed = platform::json::parse(jsonText);
  if (!parsed) {
    part->setParseError(withPartDetails(parsed.error(), body, contentID));
  } else if (!parsed.value().isDictionary()) {
    part->setParseError(unreadablePartError(body, contentID));
  } else {
    part->setJSON(parsed.value());
  }
  return part;
}

void BNXService::getResponseLineFromData(std::string_view data, std::int64_t* statusCode, std::string* statusString) {
  std::int64_t code = -1;
  std::string text = "???";
  // The check covers all of the data passed in, so invalid bytes in a later header line also make
  // the status unreadable.
  if (platform::isValidUTF8(data)) {
    std::string_view line = data.substr(0, data.find_first_of("\r\n"));
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    while (i < line.size() && isSpace(line[i])) ++i;
    while (i < line.size() && !isSpace(line[i])) ++i;  // the protocol
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t digits = i;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    // At least one digit is required, and at most nine keep std::stoll far from overflow, where it
    // would throw. A longer run of digits leaves the code at -1.
    if (digits > i && digits - i <= 9) {
      code = std::stoll(std::string(line.substr(i, digits - i)));
      std::size_t rest = digits;
      while (rest < line.size() && isSpace(line[rest])) ++rest;
      if (rest < line.size()) text = std::string(line.substr(rest));
    }
  }
  if (statusCode) *statusCode = code;
  if (statusString) *statusString = std::move(text);
}

std::shared_ptr<BNXBatchResult> BNXService::batchResultWithResponseParts(
    const std::vector<std::shared_ptr<BNXBatchResponsePart>>& parts, const BatchClassMap* batchClassMap,
    const std::shared_ptr<const BNXObjectClassResolver>& resolver) {
  const BNXClass* resultClass = BNXObjectResolveClass(resolver.get(), Value::dictionary(), &BNXBatchResult::bnxClass());
  auto result = std::dynamic_pointer_cast<BNXBatchResult>(resultClass->create());
  if (!result) result = BNXBatchResult::object();

  platform::Dictionary successes;
  platform::Dictionary failures;
  platform::Dictionary responseHeaders;
  for (const auto& part : parts) {
    if (!part->contentID()) continue;
    const std::string& contentID = *part->contentID();
    if (part->headers()) responseHeaders[contentID] = Value(*part->headers());
    const Value errorJSON = part->JSON()["error"];
    if (part->parseError()) {
      failures[contentID] = Value(BNXErrorObject::objectWithFoundationError(part->parseError()));
    } else if (errorJSON.isDictionary()) {
      failures[contentID] = Value(BNXErrorObject::objectWithResponseJSON(errorJSON, part->statusCode()));
    } else if (!errorJSON.isAbsent() || part->statusCode() < 200 || part->statusCode() > 399) {
      // An "error" member that is no object cannot be read as one: the
      // status error stands for it.
      std::string text = part->statusString().value_or("");
      auto error = platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorBatchResponseStatusCode,
                                                    text.empty() ? "<unknown>" : text);
      failures[contentID] = Value(BNXErrorObject::objectWithFoundationError(error));
    } else {
      const BNXClass* defaultClass = nullptr;
      if (batchClassMap) {
        if (auto it = batchClassMap->find(contentID); it != batchClassMap->end()) defaultClass = it->second;
      }
      auto object = BNXObject::objectForJSON(DeepMutableCopyOfJSONDictionary(part->JSON()), defaultClass, resolver);
      successes[contentID] = object ? Value(object) : Value::null;
    }
  }
  result->setSuccesses(std::move(successes));
  result->setFailures(std::move(failures));
  result->setResponseHeaders(std::move(responseHeaders));
  return result;
}

void BNXService::invokeBatchCompletionsWithTicket(const std::shared_ptr<BNXServiceTicket>& ticket,
                                                  const std::shared_ptr<BNXBatchQuery>& batchQuery,
                                                  const std::shared_ptr<BNXBatchResult>& batchResult,
                                                  const platform::ErrorRef& error) {
  BNXServiceParsing::assertOnQueue(*ticket->callbackQueue());
  if (!batchQuery) return;
  auto successes = batchResult ? batchResult->successes() : std::nullopt;
  auto failures = batchResult ? batchResult->failures() : std::nullopt;
  auto entry = [](const std::optional<platform::Dictionary>& entries, const std::string& key) -> const Value* {
    if (!entries) return nullptr;
    auto it = entries->find(key);
    return it == entries->end() ? nullptr : &it->second;
  };
  for (const auto& query : batchQuery->queries()) {
    auto completion = query->completionBlock();
    if (!completion) continue;
    const std::string requestID = query->requestID();
    std::shared_ptr<BNXObject> object;
    platform::ErrorRef queryError = error;
    if (!error) {
      if (const Value* failure = entry(failures, requestID)) {
        auto errorObject = failure->objectAs<BNXErrorObject>();
        queryError = errorObject ? errorObject->foundationError() : nullptr;
      } else if (const Value* success = entry(successes, requestID)) {
        // The null marker (a part that made no record) arrives as no object.
        object = success->objectAs<BNXObject>();
      } else {
        platform::log::warning("BNXService: Batch result missing for request " + requestID);
        queryError = platform::Error::make(kBNXServiceErrorDomain, BNXServiceErrorQueryResultMissing);
      }
    }
    ticket->callOutUnlessCancelled([&] { completion(ticket, object, queryError); });
  }
}
