#pragma once
// Installs each party's routes on its listeners.
#include "Http.h"

namespace lumora_standin {

inline constexpr const char* kFolderMimeType = "application/vnd.quandor-apps.folder";
inline constexpr const char* kStoragePath = "/upload";
inline constexpr const char* kDeviceGrantType = "http://oauth.net/grant_type/device/1.0";
inline constexpr const char* kOpenIdScope = "openid";

// The Lumora REST API under "/v1beta1/" and the control endpoints under "/standin/".
void installApi(Listener& api, Context& context);
void installControl(Listener& api, Context& context);
// The storage POST at kStoragePath.
void installStorage(Listener& storage, Context& context);
// Token, revocation, user-info and device-code endpoints on `https`; the
// browser-facing pages on `https` and, when given, on `http`.
void installIdentity(Listener& https, Listener* http, Context& context);
// "/sketch-signin", collection pages and project pages.
void installWeb(Listener& listener, Context& context);

// Shared with the library's own state access.
[[nodiscard]] Json stateJson(const Data& data);
[[nodiscard]] std::optional<std::string> uploadedBytes(const Data& data, const std::string& urlOrKey);
Json createProject(Data& data, const std::string& displayName, const std::string& editor);

}  // namespace lumora_standin
