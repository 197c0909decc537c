#pragma once
// The plug-in's one gateway to the Lumora service. It holds the current
// authorization (mirrored to the service object, the plug-in's fetcher
// service and the keychain through the sign-in adapter), builds the Lumora
// service object on first use once the authorization can authorize, and
// offers one operation per service call the plug-in makes, plus the file
// upload chain (start upload, storage POST, file record).
//
// Callbacks: every callback is optional and runs on the main queue through
// an asynchronous dispatch, as a turn of its own, even when the lower layer
// already answered on the main queue, so a caller never sees its callback
// inside its own call. With an error the result is withheld (none), except
// the collection list, which is then empty. A call made while no service
// object can be built sends nothing and calls back with KARErrorNotSignedIn,
// so no caller waits for an answer that never comes.
//
// Threads: creation, sign-in, sign-out, setAuthorization, isAuthorized and
// isQuandorer run on the main thread. The service operations and the upload
// chain may be called from any thread (the batch uploads call the chain from
// the upload manager's operation queue); the query is handed to the service
// client on the calling thread. Inside the chain, the start-upload answer and
// the storage POST are handled on a serial queue of the façade's own, so the
// main thread takes only the chain's final answer.
//
// Ownership: shared (create with initWithAuthorizer). The adapter is held
// weakly; requests in flight keep their callbacks, not the façade.
//
// The service operations are virtual so tests can stand in for the service.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "CobrinLumora/BNXCobrinLumoraService.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/error.h"
#include "platform/foundation/url.h"
#include "plugin/KARCreateAttempt.h"
#include "plugin/KARErrors.h"
#include "plugin/KARFileUpload.h"
#include "plugin/KARServiceManagerAuthorizer.h"
#include "plugin/KARTransferGroup.h"
#include "rest_client/BNXQueryProtocol.h"
#include "rest_client/BNXServiceCallbacks.h"
#include "rest_client/BNXServiceTicket.h"
#include "session_fetcher/PKFFetcherAuthorizationProtocol.h"
#include "session_fetcher/PKFSessionFetcherService.h"

inline constexpr std::int32_t kRequestPageSize = 1000;
inline constexpr const char* kOrderByLatestVersion = "version_number desc";
inline constexpr const char* kCollectionMimeType = "mime_type==application/vnd.quandor-apps.folder";
inline constexpr const char* kDefaultIterationName = "Iteration";
// Seconds; see KARServiceManager::Settings::maxRetryInterval.
inline constexpr double kDefaultMaxRetryInterval = 30;

class BNXServiceExecutionParameters;

class KARServiceManager : public std::enable_shared_from_this<KARServiceManager> {
 public:
  using AuthorizationRef = std::shared_ptr<PKFFetcherAuthorizationProtocol>;
  using ProjectRef = std::shared_ptr<BNXCobrinLumora_Project>;
  using FileRef = std::shared_ptr<BNXCobrinLumora_File>;
  using Projects = std::vector<ProjectRef>;
  using Files = std::vector<FileRef>;
  using TicketRef = std::shared_ptr<BNXServiceTicket>;

  using ErrorCompletion = std::function<void(platform::ErrorRef error)>;
  using ProjectCompletion = std::function<void(ProjectRef project, platform::ErrorRef error)>;
  using FileCompletion = std::function<void(FileRef file, platform::ErrorRef error)>;
  // The list, or none with an error (or an answer without a body).
  using ProjectsCompletion = std::function<void(std::optional<Projects> projects, platform::ErrorRef error)>;
  using FilesCompletion = std::function<void(std::optional<Files> files, platform::ErrorRef error)>;
  // Never none: empty with an error.
  using CollectionsCompletion = std::function<void(Files collections, platform::ErrorRef error)>;
  using LatestIterationCompletion =
      std::function<void(FileRef latestIteration, bool hasChildren, platform::ErrorRef error)>;

  // Where the service object is sent. Deployment data: the defaults come
  // from the build settings; tests point them at a local stand-in.
  struct Settings {
    std::string productionRootURLString;  // https, ending in "/"
    std::string canaryRootURLString;      // https, ending in "/"
    std::string staffMailDomain;          // without the "@"
    // The longest wait between two tries of one request (seconds). The
    // fetcher gives a request up once it has retried for three times this
    // long, so a lasting outage ends a run within that time.
    double maxRetryInterval = kDefaultMaxRetryInterval;
    // The build's values (KARSettings reads the deployment's over them).
    [[nodiscard]] static Settings defaults();
    // The e-mail ends with "@" + the staff mail domain (case-sensitive): the
    // one staff check (canary root, staff web host).
    [[nodiscard]] bool isStaffEmail(const std::optional<std::string>& email) const;
  };

  // Keeps the adapter weakly, loads the stored authorization through it
  // (none allowed) and makes it the fetcher service's authorizer. The
  // service object is not built here.
  KARServiceManager(const std::shared_ptr<KARServiceManagerAuthorizer>& authorizer,
                    std::shared_ptr<PKFSessionFetcherService> sessionFetcherService,
                    Settings settings = Settings::defaults());
  [[nodiscard]] static std::shared_ptr<KARServiceManager> initWithAuthorizer(
      const std::shared_ptr<KARServiceManagerAuthorizer>& authorizer,
      std::shared_ptr<PKFSessionFetcherService> sessionFetcherService, Settings settings = Settings::defaults());
  virtual ~KARServiceManager() = default;
  KARServiceManager(const KARServiceManager&) = delete;
  KARServiceManager& operator=(const KARServiceManager&) = delete;

  // ---- State and sign-in (main thread)
  [[nodiscard]] std::shared_ptr<KARServiceManagerAuthorizer> authorizer() const { return authorizer_.lock(); }
  [[nodiscard]] AuthorizationRef authorization() const { return authorization_; }
  // Same object: nothing. Otherwise keeps it and hands it, in this order, to
  // the built service object, the fetcher service and the adapter's store.
  void setAuthorization(AuthorizationRef authorization);
  [[nodiscard]] const std::shared_ptr<PKFSessionFetcherService>& fetcherService() const { return fetcherService_; }
  // Only stores; the authorizer is not moved to the new service.
  void setFetcherService(std::shared_ptr<PKFSessionFetcherService> service) { fetcherService_ = std::move(service); }
  [[nodiscard]] const std::shared_ptr<platform::OperationQueue>& resourceUploadQueue() const {
    return resourceUploadQueue_;
  }
  void setResourceUploadQueue(std::shared_ptr<platform::OperationQueue> queue) {
    resourceUploadQueue_ = std::move(queue);
  }
  [[nodiscard]] const Settings& settings() const { return settings_; }

  // The service object, built on first use while the authorization can
  // authorize (retry and paging on, the root URL chosen by isQuandorer at
  // that moment) and never rebuilt; none before that. Any thread.
  [[nodiscard]] std::shared_ptr<BNXCobrinLumoraService> lumoraService();
  // False also once the service has refused the held authorization (see
  // noteFailure): the window then asks for a new sign-in.
  [[nodiscard]] bool isAuthorized() const;
  // The signed-in e-mail ends with "@" + the staff mail domain (case-sensitive).
  [[nodiscard]] bool isQuandorer() const;

  // Runs the adapter's sign-in; its result (also none, also with an error)
  // replaces the authorization; then the callback gets the error alone.
  void signInWithCompletion(ErrorCompletion completion);
  void signOut() { setAuthorization(nullptr); }

  // Executes the query on the service object and answers its ticket; the
  // callback gets (ticket, result, error) in a separate main-queue turn.
  // Without a service object nothing is sent, none is answered and the
  // callback gets (none, none, KARErrorNotSignedIn).
  TicketRef executeServiceAPIQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                   BNXServiceCompletionHandler completion);

  // ---- Service operations (any thread; callbacks on the main queue)
  // Filter "editor==me" and order "display_name" unless given.
  virtual void listProjectsWithFilter(const std::optional<std::string>& filter, const std::optional<std::string>& orderBy,
                                      ProjectsCompletion completion);
  // The files whose parent is the folder.
  virtual void listFilesInResource(const FileRef& folder, const ProjectRef& project, FilesCompletion completion);
  // One page of one file, latest version first: that file when it is a
  // folder, else none; hasChildren when the page holds a file.
  virtual void latestIterationInCollection(const FileRef& collection, const ProjectRef& project,
                                           LatestIterationCompletion completion);
  // The project's folders of that source type, in service order.
  virtual TicketRef listCollectionsOfSourceType(const std::string& sourceType, const std::optional<std::string>& orderBy,
                                                const ProjectRef& project, CollectionsCompletion completion);
  virtual void createIteration(const FileRef& collection, const ProjectRef& project, FileCompletion completion);
  // Patches only the description and a cleared draft flag.
  virtual void publishIteration(const FileRef& iteration, const std::string& description, FileCompletion completion);
  virtual void versionFile(const FileRef& file, FileCompletion completion);
  // The two creates a task may try again. Each keeps what it learns in the
  // attempt (none: this call alone), so a create makes its record once:
  // - unless the attempt knows what was there, it lists first and notes the
  //   names of that display name;
  // - after a try was sent, it lists first, and a record of that name that
  //   was not there before is the answer (nothing is sent);
  // - a try whose answer is lost lists again before it is sent again, and
  //   takes such a record (the REST client's replay check).
  // A listing that fails ends the call with its error; nothing is created.
  // A collection is a top-level folder of the uploader's source type.
  virtual void createCollectionWithName(const std::string& displayName, const ProjectRef& project,
                                        const std::shared_ptr<KARCreateAttempt>& attempt, FileCompletion completion);
  virtual void createProjectWithName(const std::string& displayName, const std::shared_ptr<KARCreateAttempt>& attempt,
                                     ProjectCompletion completion);
  virtual void deleteFile(const FileRef& file, ErrorCompletion completion);
  virtual void deleteProject(const ProjectRef& project, ErrorCompletion completion);
  // Patches a copy of the whole record with the new parent name.
  virtual void updateParentOfFile(const FileRef& file, const FileRef& newParent, ErrorCompletion completion);

  // ---- Upload chain (any thread; callbacks on the main queue)
  // Start upload in the upload's project, then the storage POST, then the
  // record: created under the parent, or, for a replaced file, a patched
  // copy of it (the content, the name and the metadata new).
  // The storage POST is a member of `upload.transfers` while it runs: a stop
  // of the group stops it and the file answers the cancel error
  // (KARTransferStoppedError); a file whose group is stopped before its POST
  // starts sends nothing further. API calls already sent are answered as
  // usual, so a record made after a stop reaches its caller.
  virtual void uploadFile(KARFileUpload upload, FileCompletion completion);
  // The prefix of the name before the first "/files"; none without one.
  [[nodiscard]] static std::optional<std::string> projectNameFromCollectionName(const std::optional<std::string>& name);
  // Standard base64 of the UTF-8 bytes; none for none.
  [[nodiscard]] static std::optional<std::string> base64EncodeString(const std::optional<std::string>& text);
  // The MIME type registered for the path extension, or none.
  [[nodiscard]] static std::optional<std::string> MIMETypeFromFileURL(const platform::URL& fileURL);

 private:
  // Main thread, with the error of any failed service call (API or storage),
  // before its caller hears of it. A 401 answer (the fetcher has refreshed
  // once already) makes the adapter mark the authorization refused; an
  // authorization that can no longer authorize (that, or a refresh the
  // identity provider refused) then has its stored item removed, once. It
  // stays held, signing nothing, until a sign-in replaces it.
  void noteFailure(const platform::ErrorRef& error);
  // The completion as a main-queue turn of its own that passes a failure
  // through noteFailure first, whatever queue the answer came on.
  [[nodiscard]] FileCompletion onMainQueueNotingFailure(FileCompletion completion);
  // Content that reached storage for a new file whose record could not be
  // made, by parent and source identifier. A later upload of the same bytes
  // makes its record with it instead of storing the file again, so a retry
  // leaves no stored object that no record names.
  struct StoredContent {
    platform::URL storageURL;
    std::size_t fingerprint;
  };
  // The chain's steps after the start-upload answered the storage URL
  // (storage queue).
  void createNewAssetAndResource(const KARFileUpload& upload, const platform::URL& storageURL,
                                 FileCompletion completion);
  void replaceAssetForResource(const KARFileUpload& upload, const platform::URL& storageURL,
                               FileCompletion completion);
  // The record of a new file whose content is stored at `contentURL`; when
  // it cannot be made, the stored content is remembered for a later upload
  // of the same bytes.
  void createRecordForStoredContent(const KARFileUpload& upload, const platform::URL& contentURL,
                                    FileCompletion completion);
  void createFileWithDisplayName(const KARFileUpload& upload, const platform::URL& contentURL,
                                 FileCompletion completion);
  [[nodiscard]] std::optional<platform::URL> takeStoredContent(const std::string& key, const platform::URL& fileURL);
  // As executeServiceAPIQuery, but answered on the storage queue: the
  // chain's steps that lead to a storage POST never take a main-queue turn.
  void executeOnStorageQueue(const std::shared_ptr<BNXQueryProtocol>& query, BNXServiceCompletionHandler completion);
  // The records a create could have made, as one listing (every page) shows
  // them: a fresh listing query, and (name, record) of each listed record
  // that the create could have made.
  using Candidates = std::vector<std::pair<std::string, std::shared_ptr<BNXObject>>>;
  struct CreateCandidates {
    std::function<std::shared_ptr<BNXQueryProtocol>()> query;
    std::function<Candidates(const std::shared_ptr<BNXObject>& listing)> records;
  };
  [[nodiscard]] static CreateCandidates filesInFolder(const std::optional<std::string>& folderName,
                                                      const std::optional<std::string>& projectName,
                                                      std::function<bool(const FileRef&)> madeByCreate);
  // Answers (on the main queue) the candidates, or none with the error.
  void listCandidates(const CreateCandidates& candidates,
                      std::function<void(std::optional<Candidates>, platform::ErrorRef)> done);
  // Execution parameters for a create whose answer may be lost: before it is
  // sent again, the candidates are listed, and the first one not named in
  // `namesBefore` is the result; when there is none, sending again cannot
  // duplicate anything.
  [[nodiscard]] std::shared_ptr<BNXServiceExecutionParameters> replayByListing(CreateCandidates candidates,
                                                                               std::set<std::string> namesBefore);
  // A create tried under an attempt (see createProjectWithName).
  void createOnce(std::shared_ptr<BNXQueryProtocol> create, CreateCandidates candidates,
                  std::shared_ptr<KARCreateAttempt> attempt, BNXServiceCompletionHandler completion);

  std::weak_ptr<KARServiceManagerAuthorizer> authorizer_;
  AuthorizationRef authorization_;
  std::shared_ptr<PKFSessionFetcherService> fetcherService_;
  std::shared_ptr<platform::OperationQueue> resourceUploadQueue_;
  // Where the upload chain prepares and answers its storage POSTs (the
  // start-upload's answer, the POST's fetcher callbacks), off the main
  // queue: the window's thread does no file work.
  const std::shared_ptr<platform::DispatchQueue> storageQueue_;
  const Settings settings_;
  // The per-file operations read the service pointer (and, before it is
  // built, the authorization) off the main thread; this small lock guards
  // those reads against the main thread's writes. Never held for a call-out.
  // The held authorization can no longer authorize and its item is gone.
  bool endedAuthorizationRemoved_ = false;
  mutable std::mutex serviceMutex_;
  std::shared_ptr<BNXCobrinLumoraService> lumoraService_;
  std::mutex storedMutex_;  // guards storedWithoutRecord_ only; held for no call-out
  std::map<std::string, StoredContent> storedWithoutRecord_;
};
