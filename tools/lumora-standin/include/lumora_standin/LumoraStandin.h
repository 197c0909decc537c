#pragma once
// A local stand-in for the outside world of the uploader: the Lumora REST API,
// its storage endpoint, the identity provider and the web host pages, all on
// 127.0.0.1. Tests run it in-process on free ports; the `lumora-standin`
// program runs it for scripts and the demo.
//
// Threads: every listener serves requests on its own small thread pool. All
// service state (users, tokens, projects, files, uploads, knobs, faults) sits
// behind one mutex, so every public member may be called from any thread,
// also while requests are being served. Nothing calls back into the caller.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora_standin {

struct User {
  std::string email;
  std::string subject;  // the "sub" claim
  std::string displayName;
  bool emailVerified = true;
};

// The built-in users: "designer@example.com" first, then "reviewer@example.com".
[[nodiscard]] std::vector<User> demoUsers();

enum class SignInMode {
  Automatic,  // the authorization page signs in at once (login_hint picks the user, else the first)
  Page,       // a page with one button per user, and one to refuse
  Refuse,     // every sign-in ends with error=access_denied
};

// The parties the stand-in plays; each listens on its own port.
enum class Endpoint { Any, Api, Storage, Identity, Web };

// One injected failure. A fault matches a request by endpoint, method, a
// substring of the path and one of the body (empty = any). The first `skip`
// matching requests pass untouched; the next `count` ones (negative: all) get
// the fault. With `lasting` > 0 the fault is an outage instead: from the
// first request it matches, every matching request gets it for that long,
// then it is gone.
//  - Status: the request is answered with `status` before any processing
//    (a JSON error body; "Retry-After" when retryAfterSeconds >= 0).
//  - DropBody: the request is processed, then the connection is closed after
//    half of the announced response body.
//  - SlowBody: the request is processed, then the body is sent in eight
//    chunks with `delay` before each.
//  - CloseAfterRead: only a request on a reused connection (one that
//    carried an earlier request) matches. It is processed, then the
//    connection is closed before any byte of the answer, as a keep-alive
//    connection dies just after the server acted on what it read. TLS
//    listeners only (every party but the plain-http pages).
//  - Trickle: the request is processed, then the body is sent
//    `pieceBytes` at a time with `delay` before each piece.
//  - Pad: the request is processed, then the answer (a JSON object) gets
//    one more member of `padBytes` bytes, made as it is sent.
struct Fault {
  enum class Kind { Status, DropBody, SlowBody, CloseAfterRead, Trickle, Pad };
  Kind kind = Kind::Status;
  Endpoint endpoint = Endpoint::Any;
  std::string method;
  std::string pathContains;
  std::string bodyContains;
  int skip = 0;
  int count = 1;
  int status = 0;
  int retryAfterSeconds = -1;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds lasting{0};
  std::size_t pieceBytes = 1;
  std::size_t padBytes = 0;

  [[nodiscard]] static Fault unauthorizedOnce(Endpoint endpoint, std::string method, std::string pathContains);
  [[nodiscard]] static Fault unavailable(Endpoint endpoint, std::string method, std::string pathContains,
                                         int retryAfterSeconds, int count = 1);
  // The n-th (1-based) storage POST from now on is answered with `status`.
  [[nodiscard]] static Fault storageStatusForPost(int n, int status);
  [[nodiscard]] static Fault dropBody(Endpoint endpoint, std::string method, std::string pathContains);
  [[nodiscard]] static Fault slowBody(Endpoint endpoint, std::string method, std::string pathContains,
                                      std::chrono::milliseconds delay);
  [[nodiscard]] static Fault closeAfterRead(Endpoint endpoint, std::string method, std::string pathContains);
  [[nodiscard]] static Fault trickle(Endpoint endpoint, std::string method, std::string pathContains,
                                     std::chrono::milliseconds delay, std::size_t pieceBytes = 1);
  [[nodiscard]] static Fault pad(Endpoint endpoint, std::string method, std::string pathContains, std::size_t padBytes);

  // The JSON form used by the control endpoint: {"kind":"status"|"drop-body"|
  // "slow-body"|"close-after-read"|"trickle"|"pad","endpoint":"any"|"api"|
  // "storage"|"identity"|"web","method","path","body","skip","count",
  // "status","retryAfter","delayMs","lastingMs","pieceBytes","padBytes"};
  // std::nullopt when malformed.
  [[nodiscard]] static std::optional<Fault> fromJson(const nlohmann::json& json);
};

struct StandinOptions {
  // Folder that receives ca.pem and server.pem; created when missing. Required.
  std::filesystem::path certDir;
  // 0 = a free port.
  int apiPort = 0;
  int storagePort = 0;
  int identityPort = 0;
  int webPort = 0;
  // Serve the authorization page and the web host pages on plain http too.
  bool plainHttpPages = false;
  int identityHttpPort = 0;
  int webHttpPort = 0;

  std::string clientId = "lumora-demo-client";
  std::vector<User> users = demoUsers();
  std::chrono::seconds tokenLifetime{3600};
  SignInMode signInMode = SignInMode::Automatic;
  // The token endpoint answers every refresh with invalid_grant, as for
  // refresh tokens that were revoked or have expired (sign-ins still work).
  bool refuseRefreshes = false;
  // Prefix of the two scopes ("<prefix>/auth/userinfo.email", ".../auth/userinfo.profile");
  // empty = the identity provider's own https root.
  std::string scopePrefix;
  // Largest page any list answers, whatever the page size asked (0 = only the 1000 limit).
  std::size_t pageCap = 0;
  // Device flow: the interval it announces and how many polls stay pending
  // before the (imagined) user approves.
  int deviceInterval = 5;
  int devicePendingPolls = 1;
  // Idle time after which a kept-alive connection is closed; also bounds how
  // long stop() can wait for an idle client connection.
  std::chrono::seconds keepAliveTimeout{2};
  // One line per request (endpoint, method, path without query, status) on stderr.
  bool logRequests = false;
};

struct StandinUrls {
  std::string apiRoot;                    // "https://127.0.0.1:P/"
  std::string storageUploadUrl;           // the storage POST target (no query)
  std::string authorizationEndpoint;      // https ".../o/oauth2/v2/auth"
  std::string authorizationEndpointHttp;  // http variant, empty unless plainHttpPages
  std::string tokenEndpoint;              // ".../oauth2/v4/token"
  std::string revocationEndpoint;         // ".../o/oauth2/revoke"
  std::string userInfoEndpoint;           // ".../oauth2/v3/userinfo"
  std::string deviceCodeEndpoint;         // ".../o/oauth2/device/code"
  std::string deviceGrantType;            // the grant type of device polling
  std::vector<std::string> scopes;        // e-mail scope, then profile scope
  std::string webHost;                    // "https://127.0.0.1:W" (no trailing slash)
  std::string webHostHttp;                // empty unless plainHttpPages
  std::string signInSuccessUrl;           // webHost + "/sketch-signin"
  std::string signInSuccessUrlHttp;       // webHostHttp + "/sketch-signin", empty unless plainHttpPages
  std::string controlRoot;                // apiRoot + "standin/"
  std::string caFile;                     // absolute path of ca.pem
  std::string clientId;

  [[nodiscard]] nlohmann::json toJson() const;
};

class LumoraStandin {
 public:
  explicit LumoraStandin(StandinOptions options);
  ~LumoraStandin();  // stops when running
  LumoraStandin(const LumoraStandin&) = delete;
  LumoraStandin& operator=(const LumoraStandin&) = delete;

  // Generates the certificates, writes them, binds every listener on
  // 127.0.0.1 and starts serving. Throws std::runtime_error when a port
  // cannot be bound or the certificates cannot be made or written. Serves
  // once: starting again after stop() throws std::logic_error.
  void start();
  // Stops every listener and waits for in-flight requests (a slow body is cut
  // short). Idempotent.
  void stop();

  // Valid after start().
  [[nodiscard]] const StandinUrls& urls() const;
  // The secret every control request must carry in "X-Standin-Control".
  [[nodiscard]] const std::string& controlToken() const;
  // urls().toJson() plus "controlToken" and "pid", written atomically with
  // mode 0600 (it holds the control secret).
  void writeUrlsFile(const std::filesystem::path& file) const;

  // Snapshot: {"projects":[...], "files":[...], "versions":[...],
  // "uploads":[...], "counters":{"storagePosts","accessTokens",
  // "refusedRefreshes", "faultsApplied"}, "faults":n};
  // records as the API returns them, projects with "editors", versions as
  // {name, parentName, versionNumber, isDraft, previousVersion?, nextVersion?,
  // description?}, uploads {key, url, mimeType, owner, project, uploaded,
  // filename?, size?} without their bytes.
  [[nodiscard]] nlohmann::json state() const;
  // The bytes stored for an upload, named by its storage URL as start-upload
  // answered it (query included) or by its file key; none when nothing was
  // uploaded there.
  [[nodiscard]] std::optional<std::string> uploadedContent(const std::string& storageUrlOrKey) const;
  // Drops projects, files, uploads, pending codes and faults; keeps users and
  // issued tokens.
  void reset();

  void addFault(Fault fault);
  void clearFaults();
  void setPageCap(std::size_t cap);
  void setTokenLifetime(std::chrono::seconds lifetime);  // for tokens issued from now on
  void setSignInMode(SignInMode mode);
  // StandinOptions::refuseRefreshes, from now on.
  void setRefreshesRefused(bool refused);

  struct Tokens {
    std::string accessToken;
    std::string refreshToken;
  };
  // Tokens for a configured user without the browser round trip; throws
  // std::invalid_argument for an unknown e-mail.
  [[nodiscard]] Tokens issueTokens(const std::string& email);
  // Adds a project that only `editorEmail` may edit; answers its resource name.
  std::string addProject(const std::string& displayName, const std::string& editorEmail);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora_standin
