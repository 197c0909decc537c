/*
 * Signs the user in and turns the plug-in's requests on projects, collections, iterations and
 * files into queries to the web service. An operation builds a query, and executeServiceAPIQuery
 * runs it on the lazily built service object, passes a failure to noteFailure and hands the answer
 * to the caller in a main-queue turn of its own. executeOnStorageQueue is the other way out: it
 * answers on a serial queue and leaves failures to its caller. The service object, the session
 * fetcher and the saved sign-in share one authorization, which setAuthorization replaces in all of
 * them. Creates are guarded against lost answers by listing what exists and looking for a record
 * that was not there before.
 */
#include "plugin/KARServiceManager.h"

#include <utility>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "CobrinLumora/BNXCobrinLumoraQuery.h"
#include "KARMainQueue.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXServiceExecutionParameters.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"

#ifndef KAR_CANARY_API_HOST
// A bare host name: defaults() puts the scheme before it and the slash after it by joining string
// literals, so an override from the build must be a quoted literal too.
#define KAR_CANARY_API_HOST "cobrinlumora-canary.quandorapis.com"
#endif
#ifndef KAR_STAFF_MAIL_DOMAIN
// Written without the "@", which isStaffEmail() adds.
#define KAR_STAFF_MAIL_DOMAIN "quandor.com"
#endif

namespace {

// An error wins over an object that came with it. Null without an error is possible as well, when
// the answer is missing or is of another class than Record.
template <class Record>
std::shared_ptr<Record> resultOrNone(const std::shared_ptr<BNXObject>& object, const platform::ErrorRef& error) {
  return error ? nullptr : std::dynamic_pointer_cast<Record>(object);
}

// The size test comes first because the subtraction is unsigned: with a text of 3 and a suffix of
// 5 characters it would wrap to a huge position and compare() would throw.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file listing of the project's files; none lists under no project name.
auto filesQueryOfProject(const KARServiceManager::ProjectRef& project) {
  return BNXCobrinLumoraQuery_ProjectsFilesList::queryWithName(project ? project->name() : std::nullopt);
}

// The files listed directly inside the folder of this name.
auto filesQueryInFolderNamed(const std::optional<std::string>& folderName, const std::optional<std::string>& projectName) {
  auto query = BNXCobrinLumoraQuery_ProjectsFilesList::queryWithName(projectName);
  query->setFilter("parent_name==" + folderName.value_or(""));
  return query;
}

auto filesQueryInFolder(const KARServiceManager::FileRef& folder, const KARServiceManager::ProjectRef& project) {
  return filesQueryInFolderNamed(folder ? folder->name() : std::nullopt, project ? project->name() : std::nullopt);
}

}  // namespace

// The values go in by position and are all strings, so reordering the fields of Settings would
// swap the two root URLs without a compile error.
KARServiceManager::Settings KARServiceManager::Settings::defaults() {
  return {BNXCobrinLumoraService::productionRootURLString(), "https://" KAR_CANARY_API_HOST "/", KAR_STAFF_MAIL_DOMAIN};
}

bool KARServiceManager::Settings::isStaffEmail(const std::optional<std::string>& email) const {
  return email && endsWith(*email, "@" + staffMailDomain);
}

// The authorizer is held weakly, so its owner must keep it alive; once it is gone, sign-ins are
// neither started nor saved. The authorization is loaded here once and may be null, which means
// signed out.
KARServiceManager::KARServiceManager(const std::shared_ptr<KARServiceManagerAuthorizer>& authorizer,
                                     std::shared_ptr<PKFSessionFetcherService> sessionFetcherService,
                                     Settings settings)
    : authorizer_(authorizer),
      authorization_(authorizer ? authorizer->loadAuthorization() : nullptr),
      fetcherService_(std::move(sessionFetcherService)),
      resourceUploadQueue_(platform::OperationQueue::create("KARServiceManager.resourceUpload")),
      storageQueue_(platform::DispatchQueue::createSerial("KARServiceManager.storage")),
      settings_(std::move(settings)) {
  // The fetcher gets the same authorization object as the service will, so a token refreshed for
  // one serves the other.
  if (fetcherService_) fetcherService_->setAuthorizer(authorization_);
}

// Instances have to be owned by a shared_ptr: createOnce() calls shared_from_this(), which throws
// without one, and the callbacks that go through weak_from_this() would find no manager and skip
// noteFailure().
std::shared_ptr<KARServiceManager> KARServiceManager::initWithAuthorizer(
    const std::shared_ptr<KARServiceManagerAuthorizer>& authorizer,
    std::shared_ptr<PKFSessionFetcherService> sessionFetcherService, Settings settings) {
  return std::make_shared<KARServiceManager>(authorizer, std::move(sessionFetcherService), std::move(settings));
}

// ---- State and sign-in

bool KARServiceManager::isAuthorized() const { return authorization_ && authorization_->canAuthorize(); }

// Looks at the address only. An authorization that can no longer authorize still counts here, so
// ask isAuthorized() as well where a working sign-in matters.
bool KARServiceManager::isQuandorer() const {
  return authorization_ && settings_.isStaffEmail(authorization_->userEmail());
}

// Builds the service at the first use with a working sign-in and keeps it from then on. Null is
// possible only until then; later calls return the kept object without looking at the
// authorization again.
std::shared_ptr<BNXCobrinLumoraService> KARServiceManager::lumoraService() {
  AuthorizationRef authorization;
  {
    // The lock covers just the reads of the two shared fields. The service is configured outside
    // it, on a local object that no other thread can see before it is stored.
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (lumoraService_) return lumoraService_;
    authorization = authorization_;
  }
  if (!authorization || !authorization->canAuthorize()) return nullptr;
  const bool staff = settings_.isStaffEmail(authorization->userEmail());
  auto service = BNXCobrinLumoraService::create();
  // With retries on, a request may be sent again after its answer was lost. That is harmless for a
  // listing but could make a second record, which is why the creates below carry a replay check.
  service->setRetryEnabled(true);
  service->setMaxRetryInterval(settings_.maxRetryInterval);
  // Listings arrive complete rather than page by page. The search for an already made record
  // depends on this: one missed on a later page would be created again.
  service->setShouldFetchNextPages(true);
  service->setRootURLString(staff ? settings_.canaryRootURLString : settings_.productionRootURLString);
  service->setAuthorizer(authorization);
  std::lock_guard<std::mutex> lock(serviceMutex_);
  // Should two first uses meet, the first one built stays.
  if (!lumoraService_) lumoraService_ = std::move(service);
  return lumoraService_;
}

// Takes a new sign-in, or none, and passes it to everything that keeps one: the service if already
// built, the fetcher, and the authorizer that stores it. Setting the object already held does
// nothing, not even a save.
void KARServiceManager::setAuthorization(AuthorizationRef authorization) {
  if (authorization == authorization_) return;
  std::shared_ptr<BNXCobrinLumoraService> service;
  {
    // lumoraService() may read the authorization from an upload operation.
    std::lock_guard<std::mutex> lock(serviceMutex_);
    authorization_ = std::move(authorization);
    service = lumoraService_;
  }
  // The flag belongs to one authorization. Without the reset, the end of the new one would not be
  // saved if an earlier one had already ended.
  endedAuthorizationRemoved_ = false;
  // Called on the copy taken under the lock, so that no foreign code runs while serviceMutex_ is
  // held.
  if (service) service->setAuthorizer(authorization_);
  if (fetcherService_) fetcherService_->setAuthorizer(authorization_);
  if (auto adapter = authorizer_.lock()) adapter->saveAuthorization(authorization_);
}

namespace {

// The answer of a service that does not accept the request's credentials.
// The fetcher has refreshed the token once before such an answer reaches
// here, so it means the sign-in itself is refused.
bool isRefusedCredentials(const platform::ErrorRef& error) {
  // The code counts only together with its domain, since a 401 in some other error domain would
  // not speak about the sign-in. The same refusal can arrive in either of these two domains.
  return error && error->code() == 401 &&
         (error->domain() == kPKFSessionFetcherStatusDomain || error->domain() == kBNXErrorObjectDomain);
}

}  // namespace

// Works in two steps: a refusal is first reported to the authorizer, which may end the
// authorization, and then an authorization that has ended is handed over for saving once. Other
// errors skip the first step but still reach the second, because a sign-in can also have ended on
// its own.
void KARServiceManager::noteFailure(const platform::ErrorRef& error) {
  if (!authorization_) return;
  auto adapter = authorizer_.lock();
  // An authorization that has already ended is not reported again, so several calls failing
  // together on one dead sign-in do not each raise a refusal.
  if (isRefusedCredentials(error) && authorization_->canAuthorize() && adapter) {
    adapter->authorizationRefused(authorization_, error);
  }
  // canAuthorize() is asked afresh on purpose, as authorizationRefused() may have changed its
  // answer just above.
  if (authorization_->canAuthorize() || endedAuthorizationRemoved_) return;
  // A sign-in the service no longer accepts must not open the next window.
  endedAuthorizationRemoved_ = true;
  if (adapter) adapter->saveAuthorization(authorization_);
}

// For completions that do not pass through executeServiceAPIQuery() and so would miss the sign-in
// check. The check runs before the completion, which therefore sees the updated sign-in state. The
// manager is held weakly: if it is gone, only the check is dropped and the completion still runs.
KARServiceManager::FileCompletion KARServiceManager::onMainQueueNotingFailure(FileCompletion completion) {
  if (!completion) return {};
  std::weak_ptr<KARServiceManager> weakSelf = weak_from_this();
  return KAROnMainQueue(FileCompletion([weakSelf, completion = std::move(completion)](FileRef file, platform::ErrorRef error) {
    if (auto self = weakSelf.lock(); self && error) self->noteFailure(error);
    completion(std::move(file), std::move(error));
  }));
}

void KARServiceManager::signInWithCompletion(ErrorCompletion completion) {
  auto adapter = authorizer_.lock();
  if (!adapter) return;
  std::weak_ptr<KARServiceManager> weakSelf = weak_from_this();
  auto done = KAROnMainQueue(std::move(completion));
  // The new authorization is stored before the completion is queued, so isAuthorized() already
  // gives the new answer when the caller hears of it.
  adapter->authorizeWithCompletion([weakSelf, done](AuthorizationRef authorization, platform::ErrorRef error) {
    if (auto self = weakSelf.lock()) self->setAuthorization(std::move(authorization));
    if (done) done(std::move(error));
  });
}

// Returns the ticket of the running query, or null when there is no service. In that case the
// completion still comes, with KARErrorNotSignedIn and in a later main-queue turn, so callers need
// only one path for failures.
KARServiceManager::TicketRef KARServiceManager::executeServiceAPIQuery(const std::shared_ptr<BNXQueryProtocol>& query,
                                                                       BNXServiceCompletionHandler completion) {
  auto service = lumoraService();
  // Every failure passes the sign-in check first, in the caller's turn.
  std::weak_ptr<KARServiceManager> weakSelf = weak_from_this();
  // The wrapper is never empty, even around an empty completion. Failures of fire-and-forget calls
  // thus still reach noteFailure(), and done can be called below without a test.
  auto done = KAROnMainQueue(BNXServiceCompletionHandler(
      [weakSelf, completion = std::move(completion)](const TicketRef& ticket, const std::shared_ptr<BNXObject>& object,
                                                     const platform::ErrorRef& error) {
        if (auto self = weakSelf.lock(); self && error) self->noteFailure(error);
        if (completion) completion(ticket, object, error);
      }));
  if (!service) {
    done(nullptr, nullptr,
         platform::Error::withDescription(KARErrorDomain, KARErrorNotSignedIn, "Not signed in to the service."));
    return nullptr;
  }
  // The service hands its answer over by reference; KAROnMainQueue() copies the values into the
  // queued turn, so they outlive this callback.
  return service->executeQuery(query, [done](const TicketRef& ticket, const std::shared_ptr<BNXObject>& object,
                                             const platform::ErrorRef& error) { done(ticket, object, error); });
}

// Answers on the serial storage queue, so completions run one at a time and off the main thread.
// Nothing here calls noteFailure(), and the completion must not be empty because it is called
// untested.
void KARServiceManager::executeOnStorageQueue(const std::shared_ptr<BNXQueryProtocol>& query,
                                              BNXServiceCompletionHandler completion) {
  auto service = lumoraService();
  if (!service) {
    // Queued rather than called directly, so the completion never runs inside the caller's own
    // call, just as with a real answer.
    storageQueue_->async([completion = std::move(completion)] {
      completion(nullptr, nullptr,
                 platform::Error::withDescription(KARErrorDomain, KARErrorNotSignedIn, "Not signed in to the service."));
    });
    return;
  }
  // Has to be set before the query is executed. It changes the query's own parameters and leaves
  // the shared service object alone, whose other calls keep their callback queue.
  query->executionParameters()->setCallbackQueue(storageQueue_);
  service->executeQuery(query, std::move(completion));
}

// ---- Service operations

void KARServiceManager::listProjectsWithFilter(const std::optional<std::string>& filter,
                                               const std::optional<std::string>& orderBy,
                                               ProjectsCompletion completion) {
  auto query = BNXCobrinLumoraQuery_ProjectsList::query();
  // The default applies only when no filter is given and limits the list to projects the user can
  // edit, which are the ones an upload can go into.
  query->setFilter(filter.value_or("editor==me"));
  query->setOrderBy(orderBy.value_or("display_name"));
  query->setPageSize(kRequestPageSize);
  executeServiceAPIQuery(query, [completion = std::move(completion)](const TicketRef&, const std::shared_ptr<BNXObject>& object,
                                                                     const platform::ErrorRef& error) {
    if (!completion) return;
    auto list = resultOrNone<BNXCobrinLumora_ListProjectsResponse>(object, error);
    std::optional<Projects> projects;
    // Keeps two cases apart: an answer without projects gives an empty list, while a failed call
    // or an answer of another class gives none.
    if (list) projects = list->projects().value_or(Projects{});
    completion(std::move(projects), error);
  });
}

// Lists the direct children of a folder, which may be a collection or an iteration, as both are
// folder files. As with projects, an empty folder gives an empty list and a failure gives none.
void KARServiceManager::listFilesInResource(const FileRef& folder, const ProjectRef& project,
                                            FilesCompletion completion) {
  auto query = filesQueryInFolder(folder, project);
  query->setPageSize(kRequestPageSize);
  executeServiceAPIQuery(query, [completion = std::move(completion)](const TicketRef&, const std::shared_ptr<BNXObject>& object,
                                                                     const platform::ErrorRef& error) {
    if (!completion) return;
    auto list = resultOrNone<BNXCobrinLumora_ListFilesResponse>(object, error);
    std::optional<Files> files;
    if (list) files = list->files().value_or(Files{});
    completion(std::move(files), error);
  });
}

// Fetches just the first child in latest-version order and judges the collection by it. The
// completion gets the iteration, whether the collection holds anything, and the error.
void KARServiceManager::latestIterationInCollection(const FileRef& collection, const ProjectRef& project,
                                                    LatestIterationCompletion completion) {
  auto query = filesQueryInFolder(collection, project);
  // The order and the page size of 1 belong together: front() below is the latest version only
  // because the service sorts before it cuts the page.
  query->setOrderBy(kOrderByLatestVersion);
  query->setPageSize(1);
  // One page is the answer, whatever the service object's paging setting.
  auto parameters = BNXServiceExecutionParameters::create();
  parameters->setShouldFetchNextPages(false);
  query->setExecutionParameters(parameters);
  executeServiceAPIQuery(query, [completion = std::move(completion)](const TicketRef&, const std::shared_ptr<BNXObject>& object,
                                                                     const platform::ErrorRef& error) {
    if (!completion) return;
    auto list = resultOrNone<BNXCobrinLumora_ListFilesResponse>(object, error);
    const Files files = list ? list->files().value_or(Files{}) : Files{};
    FileRef latest;
    // A first entry that is no folder is a plain file, so there is no iteration yet. A collection
    // of two plain files answers (none, true), an empty one (none, false). A failure also gives
    // (none, false), so callers must look at the error first.
    if (!files.empty() && files.front() && files.front()->isFolder().boolValue(false)) latest = files.front();
    completion(std::move(latest), !files.empty(), error);
  });
}

KARServiceManager::TicketRef KARServiceManager::listCollectionsOfSourceType(const std::string& sourceType,
                                                                            const std::optional<std::string>& orderBy,
                                                                            const ProjectRef& project,
                                                                            CollectionsCompletion completion) {
  auto query = filesQueryOfProject(project);
  // The constant is used as a complete filter expression, not as a bare type name. The source type
  // is not part of it and is compared on this side once the list has arrived.
  query->setFilter(kCollectionMimeType);
  query->setOrderBy(orderBy.value_or("display_name"));
  query->setPageSize(kRequestPageSize);
  return executeServiceAPIQuery(
      query, [sourceType, completion = std::move(completion)](const TicketRef&, const std::shared_ptr<BNXObject>& object,
                                                              const platform::ErrorRef& error) {
        if (!completion) return;
        // Unlike the project and file lists, this one is never none: a failure gives an empty list
        // together with the error, so only the error tells it from a project without collections.
        Files collections;
        if (auto list = resultOrNone<BNXCobrinLumora_ListFilesResponse>(object, error)) {
          for (const auto& file : list->files().value_or(Files{})) {
            if (file && file->sourceType() == sourceType) collections.push_back(file);
          }
        }
        completion(std::move(collections), error);
      });
}

namespace {

// The completion of a call that answers one record of class Record.
template <class Record>
BNXServiceCompletionHandler recordCompletion(
    std::function<void(std::shared_ptr<Record>, platform::ErrorRef)> completion) {
  // An empty completion stays empty, which executeServiceAPIQuery() accepts.
  if (!completion) return {};
  return [completion = std::move(completion)](const std::shared_ptr<BNXServiceTicket>&,
                                              const std::shared_ptr<BNXObject>& object,
                                              const platform::ErrorRef& error) {
    completion(resultOrNone<Record>(object, error), error);
  };
}

// For calls whose returned object does not matter, such as deletes and moves: only the error is
// passed on, null on success.
BNXServiceCompletionHandler errorCompletion(std::function<void(platform::ErrorRef)> completion) {
  if (!completion) return {};
  return [completion = std::move(completion)](const std::shared_ptr<BNXServiceTicket>&, const std::shared_ptr<BNXObject>&,
                                              const platform::ErrorRef& error) { completion(error); };
}

}  // namespace

// Describes how to find what a create may have made in a folder: one function builds the listing
// query, the other picks the matching records out of its answer. madeByCreate must not be empty;
// it is given only files that exist and have a name.
KARServiceManager::CreateCandidates KARServiceManager::filesInFolder(const std::optional<std::string>& folderName,
                                                                   const std::optional<std::string>& projectName,
                                                                   std::function<bool(const FileRef&)> madeByCreate) {
  // A function that builds the query instead of a finished query, because one create may list
  // several times: before it is sent, at a retry and in a replay check. The names are captured by
  // value for the same reason.
  return {[folderName, projectName] {
            auto list = filesQueryInFolderNamed(folderName, projectName);
            list->setPageSize(kRequestPageSize);
            return std::static_pointer_cast<BNXQueryProtocol>(list);
          },
          [madeByCreate = std::move(madeByCreate)](const std::shared_ptr<BNXObject>& listing) {
            Candidates out;
            if (auto listed = std::dynamic_pointer_cast<BNXCobrinLumora_ListFilesResponse>(listing)) {
              for (const auto& file : listed->files().value_or(Files{})) {
                // Files without a resource name are left out, since the name is what tells an old
                // record from a new one.
                if (file && file->name() && madeByCreate(file)) out.emplace_back(*file->name(), file);
              }
            }
            return out;
          }};
}

// Calls done once, with either the candidates or an error, in a main-queue turn.
void KARServiceManager::listCandidates(const CreateCandidates& candidates,
                                       std::function<void(std::optional<Candidates>, platform::ErrorRef)> done) {
  executeServiceAPIQuery(candidates.query(), [records = candidates.records, done = std::move(done)](
                                                 const TicketRef&, const std::shared_ptr<BNXObject>& object,
                                                 const platform::ErrorRef& error) {
    // An answer with neither object nor error is turned into an error. Taken as an empty listing
    // it would mean "nothing was made" and lead to a second create.
    if (error || !object) {
      done(std::nullopt, error ? error : KARNoResultError());
      return;
    }
    done(records(object), nullptr);
  });
}

namespace {

// KARServiceManager::Candidates.
using Candidates = std::vector<std::pair<std::string, std::shared_ptr<BNXObject>>>;

// Returns the first record, in listing order, whose name is not in the set. With names {a} and the
// listing a, b, c it returns b; null means that nothing new is there.
std::shared_ptr<BNXObject> firstNotAmong(const Candidates& candidates,
                                         const std::set<std::string>& names) {
  for (const auto& [name, record] : candidates) {
    if (!names.count(name)) return record;
  }
  return nullptr;
}

std::set<std::string> namesOf(const Candidates& candidates) {
  std::set<std::string> names;
  for (const auto& candidate : candidates) names.insert(candidate.first);
  return names;
}

}  // namespace

// Makes execution parameters whose replay check lists the candidates before a create is repeated.
// namesBefore holds what existed before the create; an empty set makes any candidate count as its
// result.
std::shared_ptr<BNXServiceExecutionParameters> KARServiceManager::replayByListing(CreateCandidates candidates,
                                                                                  std::set<std::string> namesBefore) {
  auto parameters = BNXServiceExecutionParameters::create();
  std::weak_ptr<KARServiceManager> weakSelf = weak_from_this();
  parameters->setReplayCheck([weakSelf, candidates = std::move(candidates), namesBefore = std::move(namesBefore)](
                                 const TicketRef&, const BNXServiceReplayAnswer& answer) {
    auto self = weakSelf.lock();
    if (!self) {
      // Without the manager nothing can be listed, so the check answers with an error rather than
      // claiming that nothing was made.
      answer(nullptr, platform::Error::make(KARErrorDomain, KARErrorNotSignedIn, {}));
      return;
    }
    self->listCandidates(candidates, [namesBefore, answer](std::optional<Candidates> listed, platform::ErrorRef error) {
      if (!listed) {
        answer(nullptr, std::move(error));
        return;
      }
      // A record here is the one the lost answer would have brought; null for both values says
      // that the listing shows nothing new. A failed listing is answered as an error above, so the
      // two cannot be confused.
      answer(firstNotAmong(*listed, namesBefore), nullptr);
    });
  });
  return parameters;
}

// Sends a create so that retries of the same attempt do not make a second record. Example: the
// first try lists {a}, remembers it and sends, but the answer is lost. The retry lists {a, b}: b
// is new, so it is handed to the completion and nothing is sent. Had the retry found only {a}, the
// create would go out again. The names are remembered once and not refreshed, or b would later
// pass for an old record.
void KARServiceManager::createOnce(std::shared_ptr<BNXQueryProtocol> create, CreateCandidates candidates,
                                   std::shared_ptr<KARCreateAttempt> attempt, BNXServiceCompletionHandler completion) {
  // Holds the manager strongly, so a create under way is still sent if its owner lets go during
  // the listing. namesBefore must be set before this runs, as it is dereferenced without a test.
  auto send = [self = shared_from_this(), create, candidates, attempt, completion] {
    create->setExecutionParameters(self->replayByListing(candidates, *attempt->namesBefore));
    // Set before the call goes out, not when it answers: a create whose answer is lost must count
    // as sent, or a retry would skip the listing.
    attempt->sent = true;
    self->executeServiceAPIQuery(create, completion);
  };
  if (attempt->namesBefore && !attempt->sent) {
    send();
    return;
  }
  // Answered in a main-queue turn of its own, like every façade callback.
  listCandidates(candidates, [attempt, send, completion](std::optional<Candidates> listed, platform::ErrorRef error) {
    // When the listing fails nothing is sent and the attempt is left as it was, so the next try
    // starts from the same knowledge.
    if (!listed) {
      if (completion) completion(nullptr, nullptr, std::move(error));
      return;
    }
    if (!attempt->namesBefore) {
      attempt->namesBefore = namesOf(*listed);
    } else if (auto made = firstNotAmong(*listed, *attempt->namesBefore)) {
      // An earlier try made it; its answer never came.
      if (completion) completion(nullptr, made, nullptr);
      return;
    }
    send();
  });
}

void KARServiceManager::createIteration(const FileRef& collection, const ProjectRef& project,
                                        FileCompletion completion) {
  // An iteration is a folder file inside the collection: the parent goes into the record, the
  // project into the query.
  auto file = BNXCobrinLumora_File::object();
  file->setDisplayName(kDefaultIterationName);
  file->setParentName(collection ? collection->name() : std::nullopt);
  file->setIsFolder(platform::Value(true));
  file->setSourceType(kBNXCobrinLumoraSourceTypeSourceTypeUnspecified);
  const auto projectName = project ? project->name() : std::nullopt;
  auto query = BNXCobrinLumoraQuery_ProjectsFilesCreate::queryWithObject(file, projectName);
  // A first iteration is made only in a collection that has none, so an
  // iteration found there after a lost answer is the one it would have brought.
  query->setExecutionParameters(replayByListing(
      filesInFolder(file->parentName(), projectName,
                    [](const FileRef& candidate) { return candidate->isFolder().boolValue(false); }),
      {}));
  executeServiceAPIQuery(query, recordCompletion<BNXCobrinLumora_File>(std::move(completion)));
}

void KARServiceManager::publishIteration(const FileRef& iteration, const std::string& description,
                                         FileCompletion completion) {
  // The patch carries a fresh record with just these fields. Sending the iteration itself would
  // also write back whatever else the local copy holds, possibly outdated.
  auto file = BNXCobrinLumora_File::object();
  const auto name = iteration ? iteration->name() : std::nullopt;
  file->setName(name);
  file->setDescriptionProperty(description);
  // Clearing the draft flag is what publishes the iteration; the description goes along in the
  // same call.
  file->setIsDraft(platform::Value(false));
  executeServiceAPIQuery(BNXCobrinLumoraQuery_ProjectsFilesPatch::queryWithObject(file, name),
                         recordCompletion<BNXCobrinLumora_File>(std::move(completion)));
}

void KARServiceManager::versionFile(const FileRef& file, FileCompletion completion) {
  const auto name = file ? file->name() : std::nullopt;
  // The request body has no fields set, as the name says which iteration gets a next version. The
  // project for the listing is taken from that same name, so callers need not pass it.
  auto query = BNXCobrinLumoraQuery_ProjectsFilesVersion::queryWithObject(BNXCobrinLumora_VersionFileRequest::object(), name);
  // An iteration has at most one next version: one beside it that names it
  // as its previous version is the one a lost answer would have brought.
  query->setExecutionParameters(replayByListing(filesInFolder(file ? file->parentName() : std::nullopt,
                                                              projectNameFromCollectionName(name),
                                                              [name](const FileRef& candidate) {
                                                                // The test of name matters: two absent optionals
                                                                // compare equal, so without it a file lacking a name
                                                                // would match every neighbour that has no previous
                                                                // version.
                                                                return name && candidate->previousVersion() == name;
                                                              }),
                                                {}));
  executeServiceAPIQuery(query, recordCompletion<BNXCobrinLumora_File>(std::move(completion)));
}

// Makes a top-level folder in the project. Passing the same attempt again on a retry lets
// createOnce() find what an earlier try made.
void KARServiceManager::createCollectionWithName(const std::string& displayName, const ProjectRef& project,
                                                 const std::shared_ptr<KARCreateAttempt>& attempt,
                                                 FileCompletion completion) {
  auto file = BNXCobrinLumora_File::object();
  file->setDisplayName(displayName);
  file->setIsFolder(platform::Value(true));
  file->setSourceType(kBNXCobrinLumora_File_SourceType_Karvo);
  const auto projectName = project ? project->name() : std::nullopt;
  CreateCandidates collections{
      [projectName] {
        auto list = BNXCobrinLumoraQuery_ProjectsFilesList::queryWithName(projectName);
        list->setFilter(kCollectionMimeType);
        list->setPageSize(kRequestPageSize);
        return std::static_pointer_cast<BNXQueryProtocol>(list);
      },
      [displayName](const std::shared_ptr<BNXObject>& listing) {
        Candidates out;
        if (auto listed = std::dynamic_pointer_cast<BNXCobrinLumora_ListFilesResponse>(listing)) {
          for (const auto& folder : listed->files().value_or(Files{})) {
            // These conditions mirror the fields set on the new record above, including the parent
            // that is left unset; a change there has to be made here too. Display names need not
            // be unique, so a match may be an older collection, which the attempt's remembered
            // names then rule out.
            if (folder && folder->name() && !folder->parentName() && folder->displayName() == displayName &&
                folder->sourceType() == kBNXCobrinLumora_File_SourceType_Karvo) {
              out.emplace_back(*folder->name(), folder);
            }
          }
        }
        return out;
      }};
  // Without an attempt a private one is used: it covers repeats within this call, but a later call
  // would know nothing of it.
  createOnce(BNXCobrinLumoraQuery_ProjectsFilesCreate::queryWithObject(file, projectName), std::move(collections),
             attempt ? attempt : std::make_shared<KARCreateAttempt>(),
             recordCompletion<BNXCobrinLumora_File>(std::move(completion)));
}

// Works like createCollectionWithName(), with the user's editable projects as the candidates.
void KARServiceManager::createProjectWithName(const std::string& displayName,
                                              const std::shared_ptr<KARCreateAttempt>& attempt,
                                              ProjectCompletion completion) {
  auto project = BNXCobrinLumora_Project::object();
  project->setDisplayName(displayName);
  CreateCandidates projects{
      [] {
        auto list = BNXCobrinLumoraQuery_ProjectsList::query();
        list->setFilter("editor==me");
        list->setPageSize(kRequestPageSize);
        return std::static_pointer_cast<BNXQueryProtocol>(list);
      },
      [displayName](const std::shared_ptr<BNXObject>& listing) {
        Candidates out;
        if (auto listed = std::dynamic_pointer_cast<BNXCobrinLumora_ListProjectsResponse>(listing)) {
          for (const auto& candidate : listed->projects().value_or(Projects{})) {
            // The display name is the only field the create sets, so it is all there is to match.
            // An older project of the same name is ruled out by the names remembered in the
            // attempt.
            if (candidate && candidate->name() && candidate->displayName() == displayName) {
              out.emplace_back(*candidate->name(), candidate);
            }
          }
        }
        return out;
      }};
  createOnce(BNXCobrinLumoraQuery_ProjectsCreate::queryWithObject(project), std::move(projects),
             attempt ? attempt : std::make_shared<KARCreateAttempt>(),
             recordCompletion<BNXCobrinLumora_Project>(std::move(completion)));
}

// Serves for plain files and for folders alike, since collections and iterations are file records
// too.
void KARServiceManager::deleteFile(const FileRef& file, ErrorCompletion completion) {
  executeServiceAPIQuery(BNXCobrinLumoraQuery_ProjectsFilesDelete::queryWithName(file ? file->name() : std::nullopt),
                         errorCompletion(std::move(completion)));
}

void KARServiceManager::deleteProject(const ProjectRef& project, ErrorCompletion completion) {
  executeServiceAPIQuery(BNXCobrinLumoraQuery_ProjectsDelete::queryWithName(project ? project->name() : std::nullopt),
                         errorCompletion(std::move(completion)));
}

void KARServiceManager::updateParentOfFile(const FileRef& file, const FileRef& newParent, ErrorCompletion completion) {
  if (!file) return;
  // The parent is changed on a copy, so the caller's record keeps its old parent whether or not
  // the move succeeds. Unlike publishIteration(), this patch sends all the fields that the copied
  // record holds.
  auto moved = file->copy();
  moved->setParentName(newParent ? newParent->name() : std::nullopt);
  executeServiceAPIQuery(BNXCobrinLumoraQuery_ProjectsFilesPatch::queryWithObject(moved, moved->name()),
                         errorCompletion(std::move(completion)));
}
