#include "lumora_standin/LumoraStandin.h"

#include "Crypto.h"
#include "Parties.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

namespace lumora_standin {
namespace {

// Matches the exact lower-case words. An unknown word gives nullopt instead of falling back on
// Any, so a misspelt endpoint makes fromJson refuse the fault rather than apply it everywhere.
std::optional<Endpoint> endpointFrom(const std::string& text) {
  if (text == "any") return Endpoint::Any;
  if (text == "api") return Endpoint::Api;
  if (text == "storage") return Endpoint::Storage;
  if (text == "identity") return Endpoint::Identity;
  if (text == "web") return Endpoint::Web;
  return std::nullopt;
}

}  // namespace

std::vector<User> demoUsers() {
  return {User{"designer@example.com", "100000000000000000001", "Demo Designer", true},
          User{"reviewer@example.com", "100000000000000000002", "Demo Reviewer", true}};
}

// The other builders start from this one and override what differs, so a change to the fields set
// here reaches them too. Fields not set keep the defaults of Fault.
Fault Fault::unauthorizedOnce(Endpoint endpoint, std::string method, std::string pathContains) {
  Fault f;
  f.endpoint = endpoint;
  f.method = std::move(method);
  f.pathContains = std::move(pathContains);
  f.status = 401;
  return f;
}

Fault Fault::unavailable(Endpoint endpoint, std::string method, std::string pathContains, int retryAfterSeconds,
                         int count) {
  Fault f = unauthorizedOnce(endpoint, std::move(method), std::move(pathContains));
  f.status = 503;
  f.retryAfterSeconds = retryAfterSeconds;
  f.count = count;
  return f;
}

Fault Fault::storageStatusForPost(int n, int status) {
  Fault f = unauthorizedOnce(Endpoint::Storage, "POST", "");
  // n counts from 1: for n = 3 two matching POSTs pass and the third gets the status, while n = 1
  // skips none.
  f.skip = n - 1;
  f.status = status;
  return f;
}

Fault Fault::dropBody(Endpoint endpoint, std::string method, std::string pathContains) {
  Fault f = unauthorizedOnce(endpoint, std::move(method), std::move(pathContains));
  f.kind = Kind::DropBody;
  // Clears the 401 taken over from unauthorizedOnce, as this kind of fault is not about a status.
  // slowBody builds on this function and so has 0 as well.
  f.status = 0;
  return f;
}

Fault Fault::slowBody(Endpoint endpoint, std::string method, std::string pathContains, std::chrono::milliseconds delay) {
  Fault f = dropBody(endpoint, std::move(method), std::move(pathContains));
  f.kind = Kind::SlowBody;
  f.delay = delay;
  return f;
}

Fault Fault::closeAfterRead(Endpoint endpoint, std::string method, std::string pathContains) {
  Fault f = dropBody(endpoint, std::move(method), std::move(pathContains));
  f.kind = Kind::CloseAfterRead;
  return f;
}

Fault Fault::trickle(Endpoint endpoint, std::string method, std::string pathContains, std::chrono::milliseconds delay,
                     std::size_t pieceBytes) {
  Fault f = dropBody(endpoint, std::move(method), std::move(pathContains));
  f.kind = Kind::Trickle;
  f.delay = delay;
  f.pieceBytes = pieceBytes;
  return f;
}

Fault Fault::pad(Endpoint endpoint, std::string method, std::string pathContains, std::size_t padBytes) {
  Fault f = dropBody(endpoint, std::move(method), std::move(pathContains));
  f.kind = Kind::Pad;
  f.padBytes = padBytes;
  return f;
}

std::optional<Fault> Fault::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  Fault f;
  try {
    const std::string kind = json.value("kind", "status");
    if (kind == "status") {
      f.kind = Kind::Status;
    } else if (kind == "drop-body") {
      f.kind = Kind::DropBody;
    } else if (kind == "slow-body") {
      f.kind = Kind::SlowBody;
    } else if (kind == "close-after-read") {
      f.kind = Kind::CloseAfterRead;
    } else if (kind == "trickle") {
      f.kind = Kind::Trickle;
    } else if (kind == "pad") {
      f.kind = Kind::Pad;
    } else {
      return std::nullopt;
    }
    const auto endpoint = endpointFrom(json.value("endpoint", "any"));
    if (!endpoint) return std::nullopt;
    f.endpoint = *endpoint;
    f.method = json.value("method", "");
    f.pathContains = json.value("path", "");
    f.bodyContains = json.value("body", "");
    f.lasting = std::chrono::milliseconds(json.value("lastingMs", 0));
    f.skip = json.value("skip", 0);
    f.count = json.value("count", 1);
    f.status = json.value("status", 0);
    f.retryAfterSeconds = json.value("retryAfter", -1);
    f.delay = std::chrono::milliseconds(json.value("delayMs", 0));
    f.pieceBytes = json.value("pieceBytes", std::size_t{1});
    f.padBytes = json.value("padBytes", std::size_t{0});
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  const bool statusOk = f.kind != Kind::Status || (f.status >= 100 && f.status <= 599);
  if (!statusOk || f.skip < 0 || f.count == 0 || f.delay.count() < 0 || f.delay > std::chrono::seconds(10) ||
      f.lasting.count() < 0 || f.pieceBytes == 0 || f.padBytes > (std::size_t{1} << 30)) {
    return std::nullopt;
  }
  return f;
}

nlohmann::json StandinUrls::toJson() const {
  nlohmann::json json{{"apiRoot", apiRoot},
                      {"storageUploadUrl", storageUploadUrl},
                      {"authorizationEndpoint", authorizationEndpoint},
                      {"tokenEndpoint", tokenEndpoint},
                      {"revocationEndpoint", revocationEndpoint},
                      {"userInfoEndpoint", userInfoEndpoint},
                      {"deviceCodeEndpoint", deviceCodeEndpoint},
                      {"deviceGrantType", deviceGrantType},
                      {"scopes", scopes},
                      {"webHost", webHost},
                      {"signInSuccessUrl", signInSuccessUrl},
                      {"controlRoot", controlRoot},
                      {"caFile", caFile},
                      {"clientId", clientId}};
  // The plain HTTP addresses are set only when options.plainHttpPages is on. Leaving the keys out
  // lets a reader test for their presence instead of for empty strings.
  if (!authorizationEndpointHttp.empty()) json["authorizationEndpointHttp"] = authorizationEndpointHttp;
  if (!webHostHttp.empty()) json["webHostHttp"] = webHostHttp;
  if (!signInSuccessUrlHttp.empty()) json["signInSuccessUrlHttp"] = signInSuccessUrlHttp;
  return json;
}

struct LumoraStandin::Impl {
  explicit Impl(StandinOptions opts) : options(std::move(opts)), context(initialData(options)) {}

  static Data initialData(const StandinOptions& options) {
    Data data;
    data.users = options.users;
    data.clientId = options.clientId;
    data.tokenLifetime = options.tokenLifetime;
    data.signInMode = options.signInMode;
    data.refuseRefreshes = options.refuseRefreshes;
    data.pageCap = options.pageCap;
    data.deviceInterval = options.deviceInterval;
    data.devicePendingPolls = options.devicePendingPolls;
    return data;
  }

  void start() {
    if (options.certDir.empty()) throw std::runtime_error("a certificate folder is required");
    context.logRequests = options.logRequests;
    context.certs = std::make_unique<Certificates>();
    context.certs->writeTo(options.certDir);
    context.idTokenKey = crypto::generateEcKey();
    context.idTokenKeyId = crypto::randomToken(8);
    context.storageSecret = crypto::randomToken();
    context.controlToken = crypto::randomToken();

    const auto keepAlive = options.keepAliveTimeout;
    api = std::make_unique<Listener>(context, Endpoint::Api, "api", true, options.apiPort, 16, keepAlive);
    storage = std::make_unique<Listener>(context, Endpoint::Storage, "storage", true, options.storagePort, 16, keepAlive);
    identity = std::make_unique<Listener>(context, Endpoint::Identity, "identity", true, options.identityPort, 8, keepAlive);
    web = std::make_unique<Listener>(context, Endpoint::Web, "web", true, options.webPort, 8, keepAlive);
    if (options.plainHttpPages) {
      identityHttp = std::make_unique<Listener>(context, Endpoint::Identity, "identity-http", false, options.identityHttpPort, 8, keepAlive);
      webHttp = std::make_unique<Listener>(context, Endpoint::Web, "web-http", false, options.webHttpPort, 8, keepAlive);
    }
    // The order from here on matters. All listeners are bound, then the URLs are filled in from
    // their origins, then the routes are installed, and only then does anything run. Handlers such
    // as startUpload read context.urls while serving, so the URLs must be complete by that time.
    for (Listener* listener : all()) listener->bind();

    StandinUrls& urls = context.urls;
    const std::string idp = identity->origin();
    urls.apiRoot = api->origin() + "/";
    urls.storageUploadUrl = storage->origin() + kStoragePath;
    urls.authorizationEndpoint = idp + "/o/oauth2/v2/auth";
    urls.tokenEndpoint = idp + "/oauth2/v4/token";
    urls.revocationEndpoint = idp + "/o/oauth2/revoke";
    urls.userInfoEndpoint = idp + "/oauth2/v3/userinfo";
    urls.deviceCodeEndpoint = idp + "/o/oauth2/device/code";
    urls.deviceGrantType = kDeviceGrantType;
    // Without a configured prefix the scopes are built on the identity listener's own origin, so
    // they change whenever that origin does.
    const std::string scopePrefix = options.scopePrefix.empty() ? idp : options.scopePrefix;
    urls.scopes = {scopePrefix + "/auth/userinfo.email", scopePrefix + "/auth/userinfo.profile"};
    urls.webHost = web->origin();
    urls.signInSuccessUrl = urls.webHost + "/sketch-signin";
    urls.controlRoot = urls.apiRoot + "standin/";
    // Made absolute so that a program with another working directory can open the path it reads
    // from the URLs file.
    urls.caFile = std::filesystem::absolute(options.certDir / "ca.pem").string();
    urls.clientId = options.clientId;
    if (identityHttp) urls.authorizationEndpointHttp = identityHttp->origin() + "/o/oauth2/v2/auth";
    if (webHttp) {
      urls.webHostHttp = webHttp->origin();
      urls.signInSuccessUrlHttp = urls.webHostHttp + "/sketch-signin";
    }

    installApi(*api, context);
    installControl(*api, context);
    api->fallback([](const auto&) { return apiError(404, "Not found"); });
    installStorage(*storage, context);
    installIdentity(*identity, identityHttp.get(), context);
    installWeb(*web, context);
    if (webHttp) installWeb(*webHttp, context);
    for (Listener* listener : all()) listener->run();
    // Reached only if every step above succeeded. A throw on the way leaves it false, and
    // LumoraStandin::start then stops whatever had been created.
    running = true;
  }

  // Also runs after a failed start and from the destructor, so it must cope with no listeners,
  // with some of them, and with being called twice. The listeners are stopped but not released,
  // which is how start() recognises a used instance.
  void stop() {
    context.stopper.stop();
    for (Listener* listener : all()) listener->stop();
    running = false;
  }

  std::vector<Listener*> all() {
    std::vector<Listener*> out;
    for (auto* listener : {api.get(), storage.get(), identity.get(), web.get(), identityHttp.get(), webHttp.get()}) {
      if (listener) out.push_back(listener);
    }
    return out;
  }

  // The order of these members matters. context is initialised from options, so options comes
  // first. The listeners are built on context and are destroyed before it, because members go in
  // reverse order.
  StandinOptions options;
  Context context;
  std::unique_ptr<Listener> api, storage, identity, web, identityHttp, webHttp;
  bool running = false;
};

LumoraStandin::LumoraStandin(StandinOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LumoraStandin::~LumoraStandin() { stop(); }

void LumoraStandin::start() {
  if (impl_->running) return;
  if (impl_->api) throw std::logic_error("a stopped stand-in cannot start again");
  // A client that hangs up, or a fault that closes a connection under the
  // library, must not end the process on the next write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    impl_->start();
  } catch (...) {
    impl_->stop();
    throw;
  }
}

void LumoraStandin::stop() { impl_->stop(); }

// Refers into the context, so it is valid as long as this object lives. The addresses are empty
// until start() has filled them in.
const StandinUrls& LumoraStandin::urls() const { return impl_->context.urls; }
const std::string& LumoraStandin::controlToken() const { return impl_->context.controlToken; }

void LumoraStandin::writeUrlsFile(const std::filesystem::path& file) const {
  nlohmann::json json = urls().toJson();
  json["controlToken"] = controlToken();
  json["pid"] = static_cast<long>(::getpid());
  // The temporary file sits beside the target, so the final rename stays within one file system
  // and replaces the target in one step. A program waiting for the file sees the old content or
  // the complete new one.
  const std::filesystem::path temp = file.string() + ".tmp";
  {
    // Created private from the start: the file holds the control secret.
    const mode_t old = ::umask(077);
    std::ofstream out(temp, std::ios::trunc);
    ::umask(old);
    out << json.dump(2) << '\n';
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  // Stands outside the block on purpose: the stream is closed at the end of it, so the buffered
  // text is written out before the file gets its final name.
  std::filesystem::rename(temp, file);
}

nlohmann::json LumoraStandin::state() const {
  return impl_->context.store.with([](const Data& data) { return stateJson(data); });
}

std::optional<std::string> LumoraStandin::uploadedContent(const std::string& storageUrlOrKey) const {
  return impl_->context.store.with([&](const Data& data) { return uploadedBytes(data, storageUrlOrKey); });
}

void LumoraStandin::reset() {
  impl_->context.store.with([](Data& data) { data.clearService(); });
}

void LumoraStandin::addFault(Fault fault) {
  // The slot gets its own copies of skip and count beside the fault. Faults are appended, so they
  // stay in the order they were added.
  impl_->context.store.with([&](Data& data) { data.faults.push_back(FaultSlot{fault, fault.skip, fault.count, std::nullopt}); });
}

void LumoraStandin::clearFaults() {
  impl_->context.store.with([](Data& data) { data.faults.clear(); });
}

void LumoraStandin::setPageCap(std::size_t cap) {
  // Applies from the next list request, and 0 lifts the cap. Page tokens already handed out stay
  // valid, because the page size is not part of their tag.
  impl_->context.store.with([&](Data& data) { data.pageCap = cap; });
}

void LumoraStandin::setTokenLifetime(std::chrono::seconds lifetime) {
  impl_->context.store.with([&](Data& data) { data.tokenLifetime = lifetime; });
}

void LumoraStandin::setSignInMode(SignInMode mode) {
  impl_->context.store.with([&](Data& data) { data.signInMode = mode; });
}

void LumoraStandin::setRefreshesRefused(bool refused) {
  impl_->context.store.with([&](Data& data) { data.refuseRefreshes = refused; });
}

LumoraStandin::Tokens LumoraStandin::issueTokens(const std::string& email) {
  return impl_->context.store.with([&](Data& data) {
    // An unknown address throws instead of returning empty tokens, and it does so before anything
    // is issued.
    if (!data.findUser(email)) throw std::invalid_argument("unknown user " + email);
    auto [access, refresh] = data.issue(email, data.clientId, "", {}, true);
    return Tokens{access, refresh};
  });
}

std::string LumoraStandin::addProject(const std::string& displayName, const std::string& editorEmail) {
  // Takes the same path as a POST to the API but without its checks, so an empty display name is
  // accepted here. The result is the resource name, such as "projects/p1", not the display name.
  return impl_->context.store.with(
      [&](Data& data) { return createProject(data, displayName, editorEmail)["name"].get<std::string>(); });
}

}  // namespace lumora_standin
