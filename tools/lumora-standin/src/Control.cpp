// The control endpoints under "/standin/" on the API listener, for scripts and
// out-of-process tests: state, reset, faults, knobs, tokens, projects and the
// stored bytes of an upload. Every request must carry the control secret.
#include "Crypto.h"
#include "Parties.h"

namespace lumora_standin {
namespace {

constexpr const char* kControlHeader = "X-Standin-Control";

// Matches the exact lower-case names; the empty result is what lets knobs refuse an unknown mode.
std::optional<SignInMode> signInModeFrom(const std::string& text) {
  if (text == "automatic") return SignInMode::Automatic;
  if (text == "page") return SignInMode::Page;
  if (text == "refuse") return SignInMode::Refuse;
  return std::nullopt;
}

using ControlHandler = std::function<Reply(Data&, const httplib::Request&)>;

// Wraps a handler with the secret check and the access to the shared data, so the handlers below
// need neither. The route keeps a plain pointer to the context, which must therefore outlive the
// listener's serving.
void control(Listener& api, Context& context, const std::string& method, const std::string& path, ControlHandler handler) {
  Context* c = &context;
  api.route(
      method, "/standin/" + path,
      [c, handler = std::move(handler)](const httplib::Request& req) {
        // Checked before the store is entered, so a refused request neither reads nor changes any
        // state. An absent header reads as an empty string and takes the same path as a wrong
        // secret.
        if (!crypto::secretsEqual(req.get_header_value(kControlHeader), c->controlToken)) {
          return apiError(403, "The control secret is missing or wrong");
        }
        // The handler sees the data only within this call and returns its reply by value, so
        // nothing in the reply should refer back into the store.
        return c->store.with([&](Data& data) { return handler(data, req); });
      },
      false);
}

// Parses with exceptions turned off, so bad JSON, an empty body included, gives std::nullopt. A
// bare number or string is still valid JSON, which is why callers check the shape themselves.
std::optional<Json> body(const httplib::Request& req) {
  Json json = Json::parse(req.body, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

Reply knobs(Data& data, const httplib::Request& req) {
  const auto json = body(req);
  if (!json || !json->is_object()) return apiError(400, "A JSON object expected");
  // Check all before changing any.
  for (const auto& [key, value] : json->items()) {
    const bool number = value.is_number_integer() && value.get<long long>() >= 0;
    const bool valid = key == "signInMode"        ? value.is_string() && signInModeFrom(value.get<std::string>())
                       : key == "refuseRefreshes" ? value.is_boolean()
                                                  : number && (key == "pageCap" || key == "tokenLifetime" ||
                                                               key == "deviceInterval" || key == "devicePendingPolls");
    if (!valid) {
      return apiError(400, "Unknown or invalid knob: " + key);
    }
  }
  if (json->contains("pageCap")) data.pageCap = (*json)["pageCap"].get<std::size_t>();
  if (json->contains("tokenLifetime")) data.tokenLifetime = std::chrono::seconds((*json)["tokenLifetime"].get<long long>());
  if (json->contains("deviceInterval")) data.deviceInterval = (*json)["deviceInterval"].get<int>();
  if (json->contains("devicePendingPolls")) data.devicePendingPolls = (*json)["devicePendingPolls"].get<int>();
  if (json->contains("signInMode")) data.signInMode = *signInModeFrom((*json)["signInMode"].get<std::string>());
  if (json->contains("refuseRefreshes")) data.refuseRefreshes = (*json)["refuseRefreshes"].get<bool>();
  return jsonReply(200, Json::object());
}

// Parses the whole list before adding anything, so one malformed entry leaves the existing faults
// unchanged. The reply counts all faults now held, not just the new ones.
Reply faults(Data& data, const httplib::Request& req) {
  const auto json = body(req);
  if (!json) return apiError(400, "A fault or a list of faults expected");
  std::vector<Fault> parsed;
  // A single fault is wrapped in a one-element array so that both forms share the loop. An empty
  // array is accepted and adds nothing.
  for (const auto& item : json->is_array() ? *json : Json::array({*json})) {
    auto fault = Fault::fromJson(item);
    if (!fault) return apiError(400, "Malformed fault: " + item.dump());
    parsed.push_back(*fault);
  }
  // The slot gets skip and count as values of its own beside the fault.
  for (auto& fault : parsed) data.faults.push_back(FaultSlot{fault, fault.skip, fault.count, std::nullopt});
  return jsonReply(200, Json{{"faults", data.faults.size()}});
}

}  // namespace

// Scans all uploads because the map is keyed by file key, not by URL. An upload that was announced
// but never received gives std::nullopt, whereas a received empty file gives an empty string.
std::optional<std::string> uploadedBytes(const Data& data, const std::string& urlOrKey) {
  for (const auto& [key, upload] : data.uploads) {
    if (upload.uploaded && (upload.url == urlOrKey || key == urlOrKey)) return upload.bytes;
  }
  return std::nullopt;
}

Json stateJson(const Data& data) {
  Json projects = Json::array();
  for (const auto& [name, project] : data.projects) {
    Json record = project.record;
    record["editors"] = project.editors;
    projects.push_back(std::move(record));
  }
  Json files = Json::array();
  Json versions = Json::array();
  for (const auto& [name, file] : data.files) {
    files.push_back(file.record);
    if (file.record.contains("versionNumber")) {
      Json version{{"name", name}, {"parentName", file.record["parentName"]}, {"versionNumber", file.record["versionNumber"]},
                   {"isDraft", file.record.value("isDraft", false)}};
      for (const char* link : {"previousVersion", "nextVersion", "description"}) {
        if (file.record.contains(link)) version[link] = file.record[link];
      }
      versions.push_back(std::move(version));
    }
  }
  Json uploads = Json::array();
  for (const auto& [key, upload] : data.uploads) {
    Json item{{"key", key}, {"url", upload.url}, {"mimeType", upload.mimeType}, {"owner", upload.owner},
              {"project", upload.project}, {"uploaded", upload.uploaded}};
    if (upload.uploaded) {
      item["filename"] = upload.filename;
      item["size"] = upload.bytes.size();
    }
    uploads.push_back(std::move(item));
  }
  return Json{{"projects", std::move(projects)},
              {"files", std::move(files)},
              {"versions", std::move(versions)},
              {"uploads", std::move(uploads)},
              {"counters",
               {{"storagePosts", data.storagePosts},
                {"accessTokens", data.accessTokens.size()},
                {"refusedRefreshes", data.refusedRefreshes},
                {"faultsApplied", data.faultsApplied}}},
              {"faults", data.faults.size()}};
}

void installControl(Listener& api, Context& context) {
  control(api, context, "GET", "state", [](Data& data, const httplib::Request&) { return jsonReply(200, stateJson(data)); });
  control(api, context, "POST", "reset", [](Data& data, const httplib::Request&) {
    data.clearService();
    return jsonReply(200, Json::object());
  });
  control(api, context, "POST", "faults", faults);
  control(api, context, "DELETE", "faults", [](Data& data, const httplib::Request&) {
    data.faults.clear();
    return jsonReply(200, Json::object());
  });
  control(api, context, "POST", "knobs", knobs);
  control(api, context, "POST", "tokens", [](Data& data, const httplib::Request& req) {
    const auto json = body(req);
    // A body that is not an object, or has no email, becomes an empty string and is left to the
    // user lookup below.
    const std::string email = json && json->is_object() ? json->value("email", "") : "";
    if (!data.findUser(email)) return apiError(400, "Unknown user");
    auto [access, refresh] = data.issue(email, data.clientId, "", {}, true);
    return jsonReply(200, Json{{"access_token", access}, {"refresh_token", refresh}});
  });
  control(api, context, "POST", "projects", [](Data& data, const httplib::Request& req) {
    const auto json = body(req);
    const std::string name = json && json->is_object() ? json->value("displayName", "") : "";
    const std::string editor = json && json->is_object() ? json->value("editor", "") : "";
    if (name.empty() || editor.empty()) return apiError(400, "displayName and editor are required");
    return jsonReply(200, createProject(data, name, editor));
  });
  control(api, context, "GET", "upload", [](Data& data, const httplib::Request& req) {
    // The parameter takes a storage URL or a file key. A URL with a query of its own must be
    // percent-encoded, or its "&" would end the parameter early.
    const auto bytes = uploadedBytes(data, req.has_param("url") ? req.get_param_value("url") : "");
    if (!bytes) return apiError(404, "Nothing uploaded there");
    // Sent as raw bytes rather than inside JSON, so binary content arrives unchanged.
    return Reply{200, *bytes, "application/octet-stream", {}};
  });
}

}  // namespace lumora_standin
