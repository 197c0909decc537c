#pragma once
// The plug-in's entry point. The host creates one controller per document
// (plain initializer), sets the document identifier, the artboard counts and
// the bridge, and asks for the window (window()). The controller then builds
// a dark, titled, closable window, shows the sign-in screen or, when the
// stored authorization can authorize, the upload screen, and runs it
// modally: window() returns only once the window has closed. With no
// artboards on the page it shows a warning alert instead and makes no window.
//
// It implements the five delegate protocols of the screens and panels and
// routes them to the service façade and the upload manager: sign-in, the
// project and collection lists, an upload run (host export through the
// bridge on a later main-queue turn, progress, summary, per-document memory),
// cancel and retry. An error whose code is -1009 (no internet connection)
// anywhere in its chain of underlying errors, after the project list, the
// collection list, a sign-in or a run, replaces the content with the
// connection-error screen; a failure after which the service no longer
// accepts the sign-in (the façade's authorization cannot authorize any more)
// shows the sign-in screen instead, and signing in again as the same user
// brings back the upload screen as it was left (choices, a failed run's
// Retry). A failed run logs one line with its error (domain,
// code, description). Only the run started last reports to the screens: the
// late file reports of a cancelled run count for nothing. Closing the window
// while a run is being counted cancels that run first.
//
// Threads: main thread only, like the toolkit; every callback of the façade
// and of the upload manager arrives on the main queue.
//
// Ownership: shared (init / initWithCollaborators). The controller holds its
// collaborators and screens; the screens hold it weakly as their delegate;
// the window holds it weakly as its delegate. Pending callbacks hold the
// controller until they have run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowDelegate.h"
#include "plugin/KARArtboard.h"
#include "plugin/KARBridge.h"
#include "plugin/KARServiceManager.h"
#include "plugin/KARServiceManagerAuthorizer.h"
#include "plugin/KARUploadManager.h"
#include "plugin/KARUserDefaultsManager.h"
#include "plugin/KARWebHosts.h"
#include "plugin_ui/KARConnectionErrorController.h"
#include "plugin_ui/KARConnectionErrorControllerDelegate.h"
#include "plugin_ui/KARLoginController.h"
#include "plugin_ui/KARLoginControllerDelegate.h"
#include "plugin_ui/KARProgressPanelDelegate.h"
#include "plugin_ui/KARSummaryPanelDelegate.h"
#include "plugin_ui/KARUploadController.h"
#include "plugin_ui/KARUploadPanelDelegate.h"

class KARLumoraSketchWindowController final : public platform::ui::WindowController,
                                              public KARUploadPanelDelegate,
                                              public KARProgressPanelDelegate,
                                              public KARSummaryPanelDelegate,
                                              public KARLoginControllerDelegate,
                                              public KARConnectionErrorControllerDelegate,
                                              public platform::ui::WindowDelegate {
 public:
  using ArtboardRef = std::shared_ptr<KARArtboard>;
  using Artboards = std::vector<ArtboardRef>;

  // What the controller works with. The plain initializer makes the real
  // ones; tests hand in their own.
  struct Collaborators {
    std::shared_ptr<KARServiceManagerAuthorizer> serviceManagerAuthorizer;
    std::shared_ptr<KARServiceManager> serviceManager;
    std::shared_ptr<KARUploadManager> uploadManager;
    std::shared_ptr<KARUserDefaultsManager> userDefaultsManager;
  };

  // The plain initializer, in this order: the sign-in adapter (client ID and
  // sign-in success page from KARSettings::fromEnvironment()), a fetcher
  // service, the service façade over both (which loads the stored
  // authorization; API roots and retry bound from the same settings), the
  // upload manager over the façade, the per-document memory. Throws
  // std::runtime_error, with the settings' error text, when they are unusable.
  [[nodiscard]] static std::shared_ptr<KARLumoraSketchWindowController> init();
  [[nodiscard]] static std::shared_ptr<KARLumoraSketchWindowController> initWithCollaborators(
      Collaborators collaborators);

  struct Token {};
  KARLumoraSketchWindowController(Token, Collaborators collaborators);

  // ---- Set by the host before it asks for the window
  [[nodiscard]] const std::string& documentID() const { return documentID_; }
  void setDocumentID(std::string documentID) { documentID_ = std::move(documentID); }
  [[nodiscard]] std::int32_t artboardsCount() const { return artboardsCount_; }
  void setArtboardsCount(std::int32_t count) { artboardsCount_ = count; }
  [[nodiscard]] std::int32_t selectedArtboardsCount() const { return selectedArtboardsCount_; }
  void setSelectedArtboardsCount(std::int32_t count) { selectedArtboardsCount_ = count; }
  [[nodiscard]] const std::shared_ptr<KARBridge>& bridge() const { return bridge_; }
  void setBridge(std::shared_ptr<KARBridge> bridge) { bridge_ = std::move(bridge); }
  // The hosts of the summary's pages: the build's settings unless set (the
  // plain initializer sets those of KARSettings::fromEnvironment()).
  [[nodiscard]] const KARWebHosts& webHosts() const { return webHosts_; }
  void setWebHosts(KARWebHosts hosts) { webHosts_ = std::move(hosts); }
  // Set by the bridge during an export; the controller keeps its own list.
  [[nodiscard]] const Artboards& artboardsToUpload() const { return artboardsToUpload_; }
  void setArtboardsToUpload(Artboards artboards) { artboardsToUpload_ = std::move(artboards); }
  // Told on the main queue once a sign-in attempt has ended and the
  // controller has acted on it: the attempt's error, or none when signed
  // in. A host that drives the screens waits for this, not for a time.
  using SignInEndedHandler = std::function<void(const platform::ErrorRef& error)>;
  void setSignInEndedHandler(SignInEndedHandler handler) { signInEndedHandler_ = std::move(handler); }

  // ---- Host operations
  // Builds and runs the modal window (see above); returns once it closed.
  void loadWindow() override;
  // Asks "Sign out" (Yes / No) in a modal alert; Yes signs out. The
  // window's screen does not change.
  void signOut();

  // ---- Collaborators and screens
  [[nodiscard]] const std::shared_ptr<KARServiceManagerAuthorizer>& serviceManagerAuthorizer() const {
    return collaborators_.serviceManagerAuthorizer;
  }
  [[nodiscard]] const std::shared_ptr<KARServiceManager>& serviceManager() const {
    return collaborators_.serviceManager;
  }
  [[nodiscard]] const std::shared_ptr<KARUploadManager>& uploadManager() const { return collaborators_.uploadManager; }
  [[nodiscard]] const std::shared_ptr<KARUserDefaultsManager>& userDefaultsManager() const {
    return collaborators_.userDefaultsManager;
  }
  [[nodiscard]] const std::shared_ptr<KARLoginController>& loginController() const { return loginController_; }
  [[nodiscard]] const std::shared_ptr<KARUploadController>& uploadController() const { return uploadController_; }
  [[nodiscard]] const std::shared_ptr<KARConnectionErrorController>& connectionErrorController() const {
    return connectionErrorController_;
  }

  // ---- KARUploadPanelDelegate
  void startUpload(const std::shared_ptr<KARUploadTask>& task) override;
  // Closes the window.
  void cancelUpload() override;
  std::shared_ptr<BNXServiceTicket> requestCollectionsForProject(
      const std::shared_ptr<BNXCobrinLumora_Project>& project, CollectionsHandler completionHandler) override;
  // ---- KARProgressPanelDelegate
  void progressPanelCancelUpload(const std::shared_ptr<KARProgressPanel>& panel) override;
  // Starts the upload panel's task again (the same object).
  void progressPanelRetryUpload(const std::shared_ptr<KARProgressPanel>& panel) override;
  // ---- KARSummaryPanelDelegate: closes the window.
  void viewCollectionClick(const std::shared_ptr<KARSummaryPanel>& panel) override;
  // ---- KARLoginControllerDelegate
  void startLoginProcess(const std::shared_ptr<KARLoginController>& controller) override;
  // ---- KARConnectionErrorControllerDelegate: closes the window.
  void dismissConnectionErrorPanel(const std::shared_ptr<KARConnectionErrorController>& controller) override;
  // ---- Window delegate: cancels a run being counted or one that failed,
  // then ends the modal run.
  void windowWillClose(platform::ui::Window& window) override;

  // ---- Screens and run states
  void showNoArtboardsWarning();
  void showLoginView();
  void showUploadView();
  void showConnectionErrorPanelForError();
  // After a failed list or run: when the service no longer accepts the
  // sign-in (the façade's authorization cannot authorize), shows the sign-in
  // screen, keeping the upload screen for the same user's next sign-in, and
  // answers true.
  bool showLoginViewIfSignInRefused();
  void handleUploadError(const std::string& message);
  void prepareForNewUpload();

  // True when the error or any error underneath it has code -1009 (the
  // computer is not connected to the internet), whatever the domain.
  [[nodiscard]] static bool isOfflineError(const platform::ErrorRef& error);

 private:
  [[nodiscard]] std::shared_ptr<KARLumoraSketchWindowController> self();
  [[nodiscard]] std::shared_ptr<platform::ui::Window> loadedWindow();
  // Makes the upload screen the content and lists the projects into it.
  void presentUploadView();
  void closeWindow();
  void runExportAndUpload(const std::shared_ptr<KARUploadTask>& task);
  void uploadFinished(const std::shared_ptr<KARUploadTask>& task, const platform::ErrorRef& error);

  Collaborators collaborators_;
  KARWebHosts webHosts_;
  std::string documentID_;
  std::int32_t artboardsCount_ = 0;
  std::int32_t selectedArtboardsCount_ = 0;
  std::shared_ptr<KARBridge> bridge_;
  Artboards artboardsToUpload_;
  std::shared_ptr<KARLoginController> loginController_;
  std::shared_ptr<KARUploadController> uploadController_;
  std::shared_ptr<KARConnectionErrorController> connectionErrorController_;
  // Numbers the runs; reports of any run but the latest are dropped.
  std::uint64_t currentRun_ = 0;
  // The latest run ended in failure and was not run again: closing the
  // window then discards what it made, as its Cancel would.
  bool currentRunFailed_ = false;
  // Upload was pressed and its export waits for the next main-queue turn.
  bool exportPending_ = false;
  SignInEndedHandler signInEndedHandler_;
  // Whose sign-in the service refused, while the sign-in screen asks again.
  std::optional<std::string> refusedUserEmail_;
};
