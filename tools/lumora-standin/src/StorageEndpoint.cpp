// The storage endpoint: one multipart/form-data POST per file, checked field
// by field against what start-upload handed out.
#include <algorithm>

#include "Crypto.h"
#include "Parties.h"
#include "StrictForm.h"

namespace lumora_standin {
namespace {

constexpr const char* kRawFormType = "X-Standin-Form-Type";

Reply storagePost(Context& context, const httplib::Request& req) {
  const std::string token = bearerToken(req);
  const auto now = Clock::now();
  const auto boundary = formBoundary(req.get_header_value(kRawFormType));
  std::string problem;
  const auto form = boundary ? parseStrictForm(req.body, *boundary, problem) : std::nullopt;
  return context.store.with([&](Data& data) {
    const auto user = token.empty() ? std::nullopt : data.userForAccessToken(token, now);
    if (!user) return apiError(401, "Request had invalid authentication credentials.");
    if (!boundary) return apiError(400, "multipart/form-data with a boundary expected");
    if (!form) return apiError(400, "Malformed form: " + problem);
    static const std::vector<std::string> kOrder{"key", "policy", "signature", "content-type", "success_action_status"};
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
      if (i >= form->fields.size()) return apiError(400, "Missing form field \"" + kOrder[i] + "\"");
      if (form->fields[i].first != kOrder[i]) {
        return apiError(400, "Form field \"" + form->fields[i].first + "\" where \"" + kOrder[i] + "\" belongs");
      }
    }
    if (form->fields.size() > kOrder.size()) return apiError(400, "Unexpected form field \"" + form->fields[kOrder.size()].first + "\"");
    if (form->fileFieldName != "file") return apiError(400, "The file part must be named \"file\"");

    const auto it = data.uploads.find(form->fields[0].second);
    if (it == data.uploads.end()) return apiError(403, "Unknown file key");
    Upload& upload = it->second;
    if (!crypto::secretsEqual(form->fields[1].second, upload.policy) ||
        !crypto::secretsEqual(form->fields[2].second, upload.signature) ||
        !crypto::secretsEqual(upload.signature, crypto::hmacSha256Hex(context.storageSecret, upload.policy))) {
      return apiError(403, "Policy or signature does not match the file key");
    }
    if (upload.owner != *user) return apiError(403, "The file key belongs to another user");
    const bool named = std::any_of(data.files.begin(), data.files.end(), [&](const auto& entry) {
      return entry.second.record.value("contentUrl", "") == upload.url;
    });
    if (named) return apiError(400, "The file key was used already");
    if (form->fields[3].second != upload.mimeType) return apiError(400, "content-type differs from the started upload");
    if (form->fileContentType != upload.mimeType) return apiError(400, "The file part's Content-Type differs from the started upload");
    if (form->fields[4].second != "201") return apiError(400, "success_action_status must be 201");

    // Until a record names it, a POST again under the same key replaces the
    // object, as storage services do, so a client may repeat a POST whose
    // answer it lost.
    upload.uploaded = true;
    upload.filename = form->fileName;
    upload.bytes = form->fileBytes;
    return jsonReply(201, Json{{"key", upload.key}, {"size", upload.bytes.size()}});
  });
}

}  // namespace

void installStorage(Listener& storage, Context& context) {
  // The library parses multipart bodies itself, and leniently; hiding the
  // content type before the body is read keeps the raw bytes for the strict
  // reader above. The request object is not const underneath: the library
  // hands its own to this hook.
  Context* c = &context;
  storage.server().set_pre_routing_handler([c](const httplib::Request& req, httplib::Response&) {
    // Counted here, before any fault knob answers in place of the handler.
    if (req.method == "POST" && req.path == kStoragePath) c->store.with([](Data& data) { ++data.storagePosts; });
    auto& raw = const_cast<httplib::Request&>(req);
    for (auto it = raw.headers.find("Content-Type"); it != raw.headers.end(); it = raw.headers.find("Content-Type")) {
      raw.headers.emplace(kRawFormType, it->second);
      raw.headers.erase(it);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  storage.route("POST", kStoragePath, [c](const auto& req) { return storagePost(*c, req); });
  storage.fallback([](const auto&) { return apiError(404, "Not found"); });
}

}  // namespace lumora_standin
