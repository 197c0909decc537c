// URLs and requests of BNXService.

#include <algorithm>
#include <cctype>

#include "BNXServiceSettings.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "rest_client/BNXMergeDictionaries.h"
#include "rest_client/BNXResourceURLQuery.h"
#include "rest_client/BNXService.h"
#include "rest_client/BNXURITemplate.h"
#include "rest_client/BNXUploadParameters.h"

using platform::Value;

namespace {

// A limit on the whole URL text, scheme and path included: at 2047 bytes a GET stays as it is, at
// 2048 it becomes eligible for conversion.
constexpr std::size_t kLongGETURLLength = 2048;

// Unset and empty count alike, so an empty key, tag or override is treated as not given.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// `substr` clamps the length, so a text shorter than the prefix compares unequal and needs no size
// check.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The size check has to come first: for a short text the subtraction would wrap around and
// `substr` would throw.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Empty, or no leading and one trailing "/".
bool isWellFormedSubpath(const std::string& path) {
  // The URL pieces are joined without adding separators, hence the strict form: "" and "v1/" pass,
  // while "v1", "/v1/" and "/" fail.
  return path.empty() || (!startsWith(path, "/") && endsWith(path, "/"));
}

// Strings go out without quotes and numbers in their plain text form; other kinds, such as an
// array, fall back to their debug description.
std::string headerText(const Value& v) {
  if (v.isString()) return v.string();
  if (v.isNumber()) return StringFromNSNumber(v);
  return v.debugDescription();
}

void setHeaders(platform::URLRequest& request, const std::optional<platform::Dictionary>& headers) {
  if (!headers) return;
  for (const auto& [name, value] : *headers) request.setValue(headerText(value), name);
}

// Why the value of a path parameter cannot fill the path, or nullptr. A
// parameter names a resource; one that is absent or empty, or whose
// segments include an empty one, "." or "..", would address another one
// (the API's root, a parent, the whole project).
platform::ErrorRef pathParameterError(const std::string& name, const Value& value) {
  auto refuse = [&](const std::string& why) {
    return platform::Error::withDescription(kBNXServiceErrorDomain, BNXServiceErrorPathParameterInvalid,
                                            "The path parameter '" + name + "' " + why);
  };
  if (value.isAbsent() || value.isNull()) return refuse("is missing");
  if (value.isNumber()) return nullptr;
  if (!value.isString()) return refuse("is no text");
  const std::string& text = value.string();
  if (text.empty()) return refuse("is empty");
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    const std::size_t length = slash == std::string::npos ? std::string::npos : slash - start;
    const std::string_view segment = std::string_view(text).substr(start, length);
    if (segment.empty() || segment == "." || segment == "..") {
      return refuse("holds an empty, \".\" or \"..\" segment: " + text);
    }
    if (slash == std::string::npos) return nullptr;
    start = slash + 1;
  }
}

// The template expanded with the query's values, or the error of the first
// path parameter it names that cannot fill the path.
std::optional<std::string> expandPath(const std::string& templateText, const platform::Dictionary& values,
                                      const std::optional<std::vector<std::string>>& pathParameterNames,
                                      platform::ErrorRef* error) {
  const std::vector<std::string> pathNames = pathParameterNames.value_or(std::vector<std::string>{});
  for (const auto& name : BNXURITemplate::variableNames(templateText)) {
    if (std::find(pathNames.begin(), pathNames.end(), name) == pathNames.end()) continue;
    auto it = values.find(name);
    if (auto refused = pathParameterError(name, it == values.end() ? Value() : it->second)) {
      if (error) *error = std::move(refused);
      return std::nullopt;
    }
  }
  return BNXURITemplate::expandTemplate(templateText, values, pathNames);
}

// The cast matters: `std::tolower` is undefined for negative values, which a plain `char` above
// 127 can have. Names differing only in case count as equal here.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// The ETag becomes a precondition that depends on the method. A GET sends If-None-Match, so an
// unchanged resource need not be sent again; PUT, DELETE and PATCH send If-Match, so a write
// applies just to the version the caller saw. Other methods, POST among them, carry no tag.
std::shared_ptr<platform::URLRequest> BNXService::requestForURL(const platform::URL& url,
                                                                const std::optional<std::string>& ETag,
                                                                const std::optional<std::string>& httpMethod,
                                                                const std::shared_ptr<BNXServiceTicket>&) const {
  auto request = platform::URLRequest::create(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 60.0);
  request->setValue(requestUserAgent(), "User-Agent");
  if (nonEmpty(httpMethod)) request->setHTTPMethod(*httpMethod);
  if (nonEmpty(ETag)) {
    if (!httpMethod || platform::equalsIgnoringCase(*httpMethod, "GET")) {
      // A request without an explicit method counts as a GET.
      request->setValue(*ETag, "If-None-Match");
    } else if ((platform::equalsIgnoringCase(*httpMethod, "PUT") || platform::equalsIgnoringCase(*httpMethod, "DELETE") ||
                platform::equalsIgnoringCase(*httpMethod, "PATCH")) &&
               !startsWith(*ETag, "W/")) {
      // Weak tags, those starting with "W/", are held back because If-Match compares strongly and
      // a weak tag could never match.
      request->setValue(*ETag, "If-Match");
    }
  }
  return request;
}

std::shared_ptr<platform::URLRequest> BNXService::objectRequestForURL(
    const platform::URL& url, const std::shared_ptr<BNXObject>& object, const std::optional<std::string>& contentType,
    const std::optional<std::string>& contentLength, const std::optional<std::string>& ETag,
    const std::optional<std::string>& httpMethod, const std::optional<platform::Dictionary>& additionalHeaders,
    const std::shared_ptr<BNXServiceTicket>& ticket) const {
  std::optional<std::string> tag = ETag;
  // The object's own tag is used just when the caller passed none. An empty string counts as
  // passed, so it suppresses the precondition: it is kept here and then skipped in
  // `requestForURL`.
  if (object && !tag) tag = object->JSON()["etag"].stringIf();
  auto request = requestForURL(url, tag, httpMethod, ticket);
  request->setValue("application/json", "Accept");
  request->setValue(contentType, "Content-Type");
  request->setValue("no-cache", "Cache-Control");
  if (contentLength) request->setValue(*contentLength, "Content-Length");
  // The service's headers go in before those of this call, and both after the fixed ones above.
  setHeaders(*request, additionalHTTPHeaders());
  setHeaders(*request, additionalHeaders);
  return request;
}

// Builds a plain request that can be sent without a ticket. Queries with a body or an upload
// throw, since neither would be carried over; a query whose URL cannot be built or parsed gives
// nullptr.
std::shared_ptr<platform::URLRequest> BNXService::requestForQuery(const BNXQuery& query) const {
  if (query.bodyObject()) {
    throw BNXAssertionFailure("requestForQuery: supports only GET methods, but was passed: " + query.description());
  }
  if (query.uploadParameters()) {
    throw BNXAssertionFailure("requestForQuery: does not support uploads, but was passed: " + query.description());
  }
  auto url = URLFromQueryObject(query, false, true);
  if (!url) return nullptr;
  Settings s = settings();
  if (nonEmpty(s.APIKey)) {
    // Going through `URLWithString` picks the right separator: a URL ending in "items?a=1" gets
    // "&key=...", one without a query string gets "?key=...".
    url = URLWithString(url->absoluteString(), platform::Dictionary{{"key", Value(*s.APIKey)}});
    if (!url) return nullptr;
  }
  auto request = requestForURL(*url, std::nullopt, query.httpMethod(), nullptr);
  if (nonEmpty(s.APIKeyRestrictionBundleID)) request->setValue(*s.APIKeyRestrictionBundleID, "X-Ios-Bundle-Identifier");
  setHeaders(*request, s.additionalHTTPHeaders);
  setHeaders(*request, query.additionalHTTPHeaders());
  return request;
}

std::optional<platform::URL> BNXService::URLFromQueryObject(const BNXQuery& query, bool usePartialPaths,
                                                            bool includeServiceURLQueryParams,
                                                            platform::ErrorRef* error) const {
  auto text = URLTextFromQueryObject(query, usePartialPaths, includeServiceURLQueryParams, error);
  return text ? platform::URL::parse(*text) : std::nullopt;
}

std::optional<std::string> BNXService::URLTextFromQueryObject(const BNXQuery& query, bool usePartialPaths,
                                                              bool includeServiceURLQueryParams,
                                                              platform::ErrorRef* error) const {
  Settings s = settings();
  if (const auto* resource = dynamic_cast<const BNXResourceURLQuery*>(&query)) {
    if (usePartialPaths) throw BNXAssertionFailure("Batch not supported with resource URL fetch");
    if (query.uploadParameters() || query.useMediaDownloadService() || nonEmpty(query.downloadAsDataObjectType()) ||
        query.additionalURLQueryParameters()) {
      throw BNXAssertionFailure("Unsupported query properties");
    }
    const auto& url = resource->resourceURL();
    if (!url) return std::nullopt;
    if (includeServiceURLQueryParams && s.additionalURLQueryParameters && !s.additionalURLQueryParameters->empty()) {
      return URLTextWithString(url->absoluteString(), s.additionalURLQueryParameters);
    }
    return url->absoluteString();
  }

  platform::Dictionary values;
  if (auto json = query.JSON().dictionaryRef()) values = *json;
  std::string servicePath = s.servicePath.value_or("");
  std::string uploadPath;
  std::string downloadPath;
  std::string root = s.rootURLString.value_or("");
  auto upload = query.uploadParameters();

  if (!endsWith(root, "/")) throw BNXAssertionFailure("rootURLString should end in a slash: " + root);
  if (!isWellFormedSubpath(servicePath)) {
    throw BNXAssertionFailure("servicePath shouldn't start with a slash but should end with one: " + servicePath);
  }
  if (startsWith(query.pathURITemplate(), "/")) {
    throw BNXAssertionFailure("the queries's pathURITemplate should not start with a slash: " + query.pathURITemplate());
  }
  std::string pathTemplate = query.pathURITemplate();
  std::optional<std::string> uploadType;
  if (upload) {
    const bool single = upload->shouldUploadWithSingleRequest();
    const std::string kind = single ? "simple" : "resumable";
    auto override = single ? query.simpleUploadPathURITemplateOverride() : query.resumableUploadPathURITemplateOverride();
    if (nonEmpty(override)) {
      if (startsWith(*override, "/")) {
        throw BNXAssertionFailure("The query's " + kind + "UploadPathURITemplateOverride should not start with a slash: " +
                                  *override);
      }
      // The override replaces the service path and the query's path.
      servicePath.clear();
      pathTemplate = *override;
    } else {
      uploadPath = (single ? s.simpleUploadPath : s.resumableUploadPath).value_or("");
      if (!isWellFormedSubpath(uploadPath)) {
        throw BNXAssertionFailure(kind + "UploadPath shouldn't start with a slash but should end with one: " + uploadPath);
      }
    }
    if (single) uploadType = upload->shouldSendUploadOnly() ? "media" : "multipart";
  }
  if (query.useMediaDownloadService() && nonEmpty(query.downloadAsDataObjectType())) {
    downloadPath = "download/";
    if (!uploadPath.empty()) {
      throw BNXAssertionFailure("Uploading while also downloading via mediaDownService is not well defined.");
    }
  }
  if (usePartialPaths) root = "/";

  auto path = expandPath(pathTemplate, values, query.pathParameterNames(), error);
  if (!path) return std::nullopt;
  std::string urlText = root + downloadPath + uploadPath + servicePath + *path;
  platform::Dictionary parameters = values;
  if (const auto& names = query.pathParameterNames()) {
    for (const auto& name : *names) parameters.erase(name);
  }
  if (auto alt = query.downloadAsDataObjectType(); nonEmpty(alt)) parameters["alt"] = Value(*alt);
  if (uploadType) parameters["uploadType"] = Value(*uploadType);
  std::optional<platform::Dictionary> merged = MergeDictionaries(parameters, query.additionalURLQueryParameters());
  if (includeServiceURLQueryParams) merged = MergeDictionaries(s.additionalURLQueryParameters, merged);
  return URLTextWithString(urlText, merged);
}

std::optional<platform::URL> BNXService::URLWithString(const std::string& urlString,
                                                       const std::optional<platform::Dictionary>& parameters) {
  auto text = URLTextWithString(urlString, parameters);
  return text ? platform::URL::parse(*text) : std::nullopt;
}

// Writes a URI template from the names and lets the expander do the escaping: b=1 and A=2 give
// "{?A,b}", which expands to "?A=2&b=1". An empty URL gives nullopt; without parameters the URL
// comes back unchanged.
std::optional<std::string> BNXService::URLTextWithString(const std::string& urlString,
                                                         const std::optional<platform::Dictionary>& parameters) {
  if (urlString.empty()) return std::nullopt;
  if (!parameters || parameters->empty()) return urlString;
  std::vector<std::string> names;
  for (const auto& [name, value] : *parameters) names.push_back(name);
  // A fixed order keeps the text the same for the same parameters. The stable sort leaves names
  // that differ only in case in the dictionary's order.
  std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
  std::string templateText = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    templateText += i == 0 ? "?" : ",";
    templateText += names[i];
    // The lookup cannot miss, as the names were taken from this same dictionary.
    const Value& value = parameters->find(names[i])->second;
    // Containers get a "+" behind their name, as in "{?ids+,max}", while plain values go in by
    // name alone.
    if (value.isArray() || value.isDictionary()) templateText += "+";
  }
  templateText += "}";
  std::string expansion = BNXURITemplate::expandTemplate(templateText, *parameters);
  // Only empty values (empty arrays, say): nothing to append.
  if (expansion.empty()) return urlString;
  // The expansion's own "?" is cut off, since a URL that already has a query string needs "&"
  // there instead.
  return urlString + (urlString.find('?') == std::string::npos ? "?" : "&") + expansion.substr(1);
}

// Moves a long query string into a POST body, for servers that limit URL length. When the
// conversion does not apply, the very request passed in is returned; otherwise a changed copy, so
// the caller's request keeps its URL and method.
std::shared_ptr<platform::URLRequest> BNXService::requestByConvertingLongGET(
    const std::shared_ptr<platform::URLRequest>& request, bool hasUploadParameters) {
  // A request that already has a body, or is to get one from an upload, has no room for the form.
  if (!request->url() || hasUploadParameters || request->httpBody() || request->httpBodyStream()) return request;
  if (!platform::equalsIgnoringCase(request->httpMethod(), "GET")) return request;
  const std::string& text = request->url()->absoluteString();
  if (text.size() < kLongGETURLLength) return request;
  std::size_t question = text.find('?');
  if (question == std::string::npos) return request;
  auto newURL = platform::URL::parse(text.substr(0, question));
  std::string form = text.substr(question + 1);
  // A URL that ends in its "?" has nothing to move, so it stays a GET.
  if (!newURL || form.empty()) return request;
  auto post = request->copy();
  post->setURL(std::move(newURL));
  post->setHTTPMethod("POST");
  // Tells the server to handle the POST as the GET it stands for.
  post->setValue("GET", "X-HTTP-Method-Override");
  post->setValue("application/x-www-form-urlencoded", "Content-Type");
  post->setValue(std::to_string(form.size()), "Content-Length");
  // The query string is already percent-encoded, so it serves as the form unchanged: "x=1" becomes
  // a body of 3 bytes, matching the Content-Length above.
  post->setHTTPBody(std::make_shared<const platform::Bytes>(form.begin(), form.end()));
  return post;
}
