/*
 * Runs the upload window as a modal session and moves it between the sign-in, upload and
 * connection-error screens. Screens call in through delegate methods, which pass the work to the
 * service manager or upload manager; the completion callbacks then update the panels or switch the
 * screen. An upload goes from startUpload() through a queued main-queue turn to
 * runExportAndUpload() and ends in uploadFinished(). The run number, the failed flag and the
 * pending-export flag tie these steps together, so late callbacks and a closing window act on the
 * right run.
 */
#include "plugin_controller/KARLumoraSketchWindowController.h"

#include <utility>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Window.h"
#include "plugin/KARSettings.h"
#include "plugin_ui/KARUIUtils.h"

namespace {

// The URL-loading code for a computer that is not connected to the internet.
constexpr std::int64_t kNotConnectedToInternet = -1009;
// Error chains are short; the bound only guards against a malformed one.
constexpr int kMaxErrorChainDepth = 32;

constexpr const char* kTitleLogin = "Cobrin Lumora";
constexpr const char* kTitleUpload = "Upload to Lumora";
constexpr const char* kOrderCollections = "dashboard";
constexpr const char* kUploadFailed = "Upload failed";

// Keeps the log lines built with it valid for a null error, which gives "(null)".
std::string describe(const platform::ErrorRef& error) { return error ? error->description() : "(null)"; }

// One modal alert in the dark look; answers the button code.
long runAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons) {
  // Button order matters to callers: the first title added is the one that answers
  // kAlertFirstButtonReturn.
  auto alert = platform::ui::Alert::create();
  for (const auto& title : buttons) alert->addButtonWithTitle(platform::ui::localized(title));
  alert->setMessageText(platform::ui::localized(message));
  alert->setInformativeText(platform::ui::localized(informative));
  KARUIUtils::useDarkThemeOnWindow(alert->window());
  return alert->runModal();
}

}  // namespace

KARLumoraSketchWindowController::KARLumoraSketchWindowController(Token, Collaborators collaborators)
    : collaborators_(std::move(collaborators)), webHosts_(KARSettings::defaults().webHosts()) {}

std::shared_ptr<KARLumoraSketchWindowController> KARLumoraSketchWindowController::initWithCollaborators(
    Collaborators collaborators) {
  // Shared ownership is required from the start, because self() relies on shared_from_this().
  return std::make_shared<KARLumoraSketchWindowController>(Token{}, std::move(collaborators));
}

std::shared_ptr<KARLumoraSketchWindowController> KARLumoraSketchWindowController::self() {
  // Must not be called from the constructor: no shared_ptr owns the object yet, and
  // shared_from_this() would throw.
  return std::static_pointer_cast<KARLumoraSketchWindowController>(shared_from_this());
}

bool KARLumoraSketchWindowController::isOfflineError(const platform::ErrorRef& error) {
  int depth = 0;
  // Walks from the outermost error inwards. A -1004 error wrapping a -1009 one answers true on the
  // second pass; a null error skips the loop and answers false.
  for (auto e = error; e && depth < kMaxErrorChainDepth; e = e->underlyingError(), ++depth) {
    if (e->code() == kNotConnectedToInternet) return true;
  }
  return false;
}

// ---- Window

void KARLumoraSketchWindowController::loadWindow() {
  if (artboardsCount_ == 0) {
    showNoArtboardsWarning();
    return;
  }
  auto window = platform::ui::Window::create();
  // The window is registered before a screen is chosen, since the show methods reach it through
  // loadedWindow() and skip setting content and title when that gives null.
  setWindow(window);
  window->setStyleMask(platform::ui::Window::Titled | platform::ui::Window::Closable);
  window->setTitlebarAppearsTransparent(true);
  window->setDelegate(self());
  KARUIUtils::useDarkThemeOnWindow(window);

  if (serviceManager()->isAuthorized()) {
    showUploadView();
  } else {
    showLoginView();
  }
  // Blocks here until windowWillClose() stops the modal run, so the first screen has to be in
  // place before this call.
  platform::ui::Application::shared().runModalForWindow(window);
}

std::shared_ptr<platform::ui::Window> KARLumoraSketchWindowController::loadedWindow() {
  // window() would start loading (and run) a window that is not there yet.
  return isWindowLoaded() ? window() : nullptr;
}

void KARLumoraSketchWindowController::closeWindow() {
  if (auto w = loadedWindow()) w->close();
}

void KARLumoraSketchWindowController::windowWillClose(platform::ui::Window&) {
  // An export still queued by startUpload() finds the flag cleared and returns without starting a
  // run.
  exportPending_ = false;
  if (uploadController_) {
    const auto& task = uploadController_->uploadPanel()->uploadTask();
    // A failed run is no longer uploading but can still be retried, so its task is cancelled here
    // too. After a successful run neither condition holds and the task is left alone.
    if (task && (uploadController_->progressPanel()->uploading() || currentRunFailed_)) {
      uploadManager()->cancelUploadTask(task);
    }
  }
  // Lets runModalForWindow() in loadWindow() return.
  platform::ui::Application::shared().stopModal();
}

void KARLumoraSketchWindowController::signOut() {
  const long answer = runAlert("Sign out", "Are you sure you want to sign out of Lumora?", {"Yes", "No"});
  // "Yes" is first in the list, so its code is the first-button one; any other answer leaves the
  // user signed in.
  if (answer == platform::ui::kAlertFirstButtonReturn) serviceManager()->signOut();
}

// ---- Screens

void KARLumoraSketchWindowController::showNoArtboardsWarning() {
  (void)runAlert("No artboards available",
                 "You must define an artboard on this page to upload content to Lumora.", {"OK"});
}

void KARLumoraSketchWindowController::showLoginView() {
  loginController_ = KARLoginController::create();
  loginController_->setDelegate(self());
  if (auto w = loadedWindow()) {
    w->setContentViewController(loginController_);
    w->setTitle(platform::ui::localized(kTitleLogin));
  }
}

void KARLumoraSketchWindowController::showUploadView() {
  // Builds a fresh upload screen, which drops the choices held by an earlier one. To bring back an
  // existing screen, call presentUploadView() instead.
  uploadController_ = KARUploadController::initWithArtboards(artboardsCount_, selectedArtboardsCount_, documentID_,
                                                             serviceManager()->isQuandorer(), userDefaultsManager());
  const auto me = self();
  uploadController_->uploadPanel()->setDelegate(me);
  uploadController_->progressPanel()->setDelegate(me);
  uploadController_->summaryPanel()->setDelegate(me);
  uploadController_->summaryPanel()->setWebHosts(webHosts_);
  presentUploadView();
}

void KARLumoraSketchWindowController::presentUploadView() {
  if (auto w = loadedWindow()) {
    w->setContentViewController(uploadController_);
    w->setTitle(platform::ui::localized(kTitleUpload));
  }

  const auto me = self();
  // The callback holds the screen that asked, so a late project list goes to that screen even if
  // uploadController_ has been replaced meanwhile.
  const auto screen = uploadController_;
  serviceManager()->listProjectsWithFilter(
      std::nullopt, std::nullopt,
      [me, screen](std::optional<KARServiceManager::Projects> projects, platform::ErrorRef error) {
        if (error) {
          platform::log::error("Error while fetching projects: " + describe(error));
          // The refused sign-in is checked before the offline case, so the sign-in screen wins
          // when both apply. Other errors are only logged and leave the upload screen showing.
          if (me->showLoginViewIfSignInRefused()) return;
          if (isOfflineError(error)) me->showConnectionErrorPanelForError();
          return;
        }
        screen->uploadPanel()->setProjects(
            std::make_shared<const KARServiceManager::Projects>(projects.value_or(KARServiceManager::Projects{})));
      });
}

bool KARLumoraSketchWindowController::showLoginViewIfSignInRefused() {
  // False tells the caller that the sign-in still holds and that it has to handle the error
  // itself.
  if (serviceManager()->isAuthorized()) return false;
  platform::log::error("The service no longer accepts the sign-in; asking for a new one");
  const auto authorization = serviceManager()->authorization();
  // Remembered so that startLoginProcess() can tell whether the same user came back. Without an
  // address here, the next sign-in is treated as another account.
  refusedUserEmail_ = authorization ? authorization->userEmail() : std::nullopt;
  // The screen is only detached; uploadController_ keeps it alive with its choices for a return of
  // the same user.
  if (uploadController_) uploadController_->removeFromParentViewController();
  showLoginView();
  return true;
}

void KARLumoraSketchWindowController::showConnectionErrorPanelForError() {
  if (uploadController_) uploadController_->removeFromParentViewController();
  if (loginController_) loginController_->removeFromParentViewController();
  connectionErrorController_ = KARConnectionErrorController::create();
  connectionErrorController_->setDelegate(self());
  if (auto w = loadedWindow()) w->setContentViewController(connectionErrorController_);
}

void KARLumoraSketchWindowController::handleUploadError(const std::string& message) {
  if (uploadController_) uploadController_->progressPanel()->showErrorMessage(message);
}

void KARLumoraSketchWindowController::prepareForNewUpload() {
  // Needs an existing uploadController_, which startUpload() checks first. The form stays disabled
  // until the run is cancelled through progressPanelCancelUpload().
  uploadController_->progressPanel()->setHidden(false);
  uploadController_->uploadPanel()->setSubviewsEnabled(false);
}

// ---- Sign-in

void KARLumoraSketchWindowController::startLoginProcess(const std::shared_ptr<KARLoginController>&) {
  const auto me = self();
  serviceManager()->signInWithCompletion([me](platform::ErrorRef error) {
    if (error) {
      platform::log::error("Sign In failed - error: " + describe(error));
      // Any other sign-in failure leaves the current screen in place, so the user can try again.
      if (isOfflineError(error)) me->showConnectionErrorPanelForError();
    } else {
      auto& application = platform::ui::Application::shared();
      application.arrangeInFront();
      application.activateIgnoringOtherApps(true);
      if (me->loginController_) me->loginController_->removeFromParentViewController();
      const auto authorization = me->serviceManager()->authorization();
      const auto email = authorization ? authorization->userEmail() : std::nullopt;
      // refusedUserEmail_ must be set as well: comparing two absent values would give true and
      // hand the old screen to an unknown user.
      if (me->uploadController_ && me->refusedUserEmail_ && email == me->refusedUserEmail_) {
        // The same user again: the upload screen as it was left, its choices
        // and a failed run's retry included.
        me->presentUploadView();
      } else {
        // Another account: what the last one chose or left is not its own.
        me->currentRunFailed_ = false;
        me->showUploadView();
      }
      // Cleared after either branch, so a later sign-in is not compared with an old refusal.
      me->refusedUserEmail_.reset();
    }
    // Called last, after the screen has changed, and for failures as well as success.
    if (me->signInEndedHandler_) me->signInEndedHandler_(error);
  });
}

// ---- Upload form

std::shared_ptr<BNXServiceTicket> KARLumoraSketchWindowController::requestCollectionsForProject(
    const std::shared_ptr<BNXCobrinLumora_Project>& project, CollectionsHandler completionHandler) {
  const auto me = self();
  return serviceManager()->listCollectionsOfSourceType(
      kBNXCobrinLumora_File_SourceType_Karvo, std::string(kOrderCollections), project,
      [me, project, completionHandler](KARServiceManager::Files collections, platform::ErrorRef error) {
        if (error) {
          const std::string name = project ? project->displayName().value_or("") : "";
          platform::log::error("Error fetching collections for " + name);
          if (me->showLoginViewIfSignInRefused()) return;
          if (isOfflineError(error)) me->showConnectionErrorPanelForError();
          // The completion handler is not called after an error, so the panel gets no collections
          // from this request.
          return;
        }
        if (completionHandler) {
          completionHandler(std::make_shared<const KARServiceManager::Files>(std::move(collections)));
        }
      });
}

void KARLumoraSketchWindowController::cancelUpload() { closeWindow(); }

void KARLumoraSketchWindowController::startUpload(const std::shared_ptr<KARUploadTask>& task) {
  if (!task || !uploadController_) return;
  prepareForNewUpload();
  uploadController_->progressPanel()->showImageGenerationMessage();
  // The export blocks the main thread; a later turn lets the message show
  // first. A window closed before that turn starts no run.
  exportPending_ = true;
  const auto me = self();
  platform::DispatchQueue::main()->async([me, task] {
    // Takes and clears the flag in one step. If startUpload() runs twice before this turn, the
    // first block exports and the second finds false and returns.
    if (!std::exchange(me->exportPending_, false)) return;
    me->runExportAndUpload(task);
  });
}

void KARLumoraSketchWindowController::runExportAndUpload(const std::shared_ptr<KARUploadTask>& task) {
  // A failed export must not upload the previous export's files.
  artboardsToUpload_.clear();
  // The bridge fills artboardsToUpload_ through setArtboardsToUpload() during the call. Without a
  // bridge the list stays empty and the run starts with a total of 0.
  if (bridge_) {
    if (task->uploadOnlySelectedArtboards()) {
      bridge_->generateSelectedArtboards();
    } else {
      bridge_->generateAllArtboards();
    }
  }
  task->setArtboardsToUpload(artboardsToUpload_);
  const auto screen = uploadController_;
  screen->progressPanel()->startUploadWithTotalNumberOfFiles(static_cast<std::int64_t>(task->artboardsToUpload().size()));

  // A cancelled run's files still report as they finish; only the reports
  // of the run started last reach the panel.
  const std::uint64_t run = ++currentRun_;
  currentRunFailed_ = false;
  const auto me = self();
  uploadManager()->processUploadTask(
      task, screen->uploadPanel()->orderByMethod(),
      [me, screen, run](platform::ErrorRef error) {
        // If run 1 is cancelled and run 2 has started, currentRun_ is 2, so a late report from run
        // 1 compares 1 with 2 and is dropped instead of raising run 2's count.
        if (run == me->currentRun_) screen->progressPanel()->incrementNumberOfUploadedFilesWithError(error);
      },
      [me, task, run](platform::ErrorRef error) {
        if (run == me->currentRun_) me->uploadFinished(task, error);
      });
}

void KARLumoraSketchWindowController::uploadFinished(const std::shared_ptr<KARUploadTask>& task,
                                                     const platform::ErrorRef& error) {
  if (error) {
    // Set before any of the returns below, so that closing the window cancels the task whichever
    // screen the failure leads to.
    currentRunFailed_ = true;
    // The screen only says "Upload failed"; the log says why. An error's
    // description names its detail keys, never their values (bodies, headers).
    platform::log::error("Upload failed: " + error->description());
    // The offline screen is used only while the sign-in still holds; otherwise the failure is put
    // on the progress panel and the sign-in screen follows.
    if (isOfflineError(error) && serviceManager()->isAuthorized()) {
      showConnectionErrorPanelForError();
      return;
    }
    // Also behind a refused sign-in: once signed in again, Retry finishes
    // the same task.
    handleUploadError(kUploadFailed);
    (void)showLoginViewIfSignInRefused();
    return;
  }
  if (!uploadController_) return;
  // One timestamp serves both the stored upload date and the summary, so the two agree.
  const platform::Date now = platform::Date::now();
  uploadController_->uploadPanel()->setSuccessViewVisible(true);
  uploadController_->summaryPanel()->setDefaultViewButton(true);
  // Stored under the document's identifier and only on success; a failed run returned earlier and
  // leaves the remembered values unchanged.
  userDefaultsManager()->storeProject(task->project(), documentID_);
  userDefaultsManager()->storeCollection(task->collection(), documentID_);
  userDefaultsManager()->storeLastUploadDate(now, documentID_);
  uploadController_->showSummaryView(task->project(), task->collection(), now, serviceManager()->isQuandorer());
}

// ---- Progress and summary panels

void KARLumoraSketchWindowController::progressPanelCancelUpload(const std::shared_ptr<KARProgressPanel>&) {
  if (!uploadController_) return;
  const auto& panel = uploadController_->uploadPanel();
  if (const auto& task = panel->uploadTask()) uploadManager()->cancelUploadTask(task);
  // The task has just been cancelled, so closing the window later must not treat it as a failed
  // run and cancel it again.
  currentRunFailed_ = false;
  uploadController_->progressPanel()->setHidden(true);
  panel->setSubviewsEnabled(true);
  panel->refreshArtboardOptions();
}

void KARLumoraSketchWindowController::progressPanelRetryUpload(const std::shared_ptr<KARProgressPanel>&) {
  // Goes through the whole start again, including a new export, so the files come from the
  // document as it is now. A null task is ignored by startUpload().
  if (uploadController_) startUpload(uploadController_->uploadPanel()->uploadTask());
}

void KARLumoraSketchWindowController::viewCollectionClick(const std::shared_ptr<KARSummaryPanel>&) { closeWindow(); }

void KARLumoraSketchWindowController::dismissConnectionErrorPanel(const std::shared_ptr<KARConnectionErrorController>&) {
  closeWindow();
}
