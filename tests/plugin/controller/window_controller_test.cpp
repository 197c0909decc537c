// The window controller inside its modal run: which screen opens, sign-in
// and its failures, the offline screen for -1009 anywhere in an error's
// chain, the collection list, a whole run (export, progress, summary,
// memory), a run without artboards, retry with the same task, cancel and the
// late reports of a cancelled run, the log line of a failed run, closing
// while files are being counted, sign-out, and a sign-in the service no
// longer accepts (the sign-in screen, then the same screen back).

#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "FakeServiceManager.h"
#include "TestAuthorization.h"
#include <sstream>

#include "platform/log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/TextField.h"
#include "plugin_ui/KARUploadController.h"

namespace {

using namespace plugin_test;
using platform::ui::Application;
using platform::ui::Window;

using SignInService = ListingService<KARServiceManager>;
using WorkflowService = ListingService<FakeServiceManager>;

std::shared_ptr<KARArtboard> artboard(const std::string& id, double x) {
  auto a = KARArtboard::create();
  a->setArtboardID(id);
  a->setName(id);
  a->setOrigin({x, 0});
  a->setSize({100, 100});
  a->setFilePath("/exported/" + id + ".png");
  return a;
}

// The texts of the labels under a view, in tree order.
void collectTexts(const std::shared_ptr<platform::ui::View>& view, std::vector<std::string>& out) {
  if (!view) return;
  if (auto field = std::dynamic_pointer_cast<platform::ui::TextField>(view)) out.push_back(field->stringValue());
  for (const auto& sub : view->subviews()) collectTexts(sub, out);
}

std::shared_ptr<platform::ui::Button> buttonTitled(const std::shared_ptr<platform::ui::View>& view,
                                                  const std::string& title) {
  if (!view) return nullptr;
  if (auto b = std::dynamic_pointer_cast<platform::ui::Button>(view); b && b->title() == title) return b;
  for (const auto& sub : view->subviews()) {
    if (auto found = buttonTitled(sub, title)) return found;
  }
  return nullptr;
}

bool showsText(const std::shared_ptr<Window>& window, const std::string& text) {
  std::vector<std::string> texts;
  collectTexts(window->contentView(), texts);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A modal alert other than the controller's window.
std::shared_ptr<Window> alertWindow(const std::shared_ptr<KARLumoraSketchWindowController>& controller) {
  auto modal = Application::shared().modalWindow();
  if (!modal || (controller->isWindowLoaded() && modal == controller->window())) return nullptr;
  return modal;
}

class SignInTest : public ControllerTest {
 protected:
  std::shared_ptr<TestAuthorization> stored = TestAuthorization::create("designer@example.com");
  std::shared_ptr<FakeAuthorizerAdapter> adapter;
  std::shared_ptr<SignInService> service;
  std::shared_ptr<KARLumoraSketchWindowController> controller;

  void make(bool signedIn) {
    adapter = std::make_shared<FakeAuthorizerAdapter>(signedIn ? stored : nullptr);
    service = std::make_shared<SignInService>(adapter, nullptr);
    KARLumoraSketchWindowController::Collaborators c{adapter, service, KARUploadManager::initWithServiceManager(service),
                                                     KARUserDefaultsManager::create()};
    controller = KARLumoraSketchWindowController::initWithCollaborators(c);
    controller->setDocumentID("doc-1");
    controller->setArtboardsCount(3);
    controller->setSelectedArtboardsCount(1);
  }
  [[nodiscard]] bool showing(const std::shared_ptr<platform::ui::ViewController>& screen) const {
    return screen && controller->isWindowLoaded() && controller->window()->contentViewController() == screen;
  }
};

TEST_F(SignInTest, NoArtboardsWarnsAndMakesNoWindow) {
  make(true);
  controller->setArtboardsCount(0);
  std::vector<std::string> texts;
  ModalScript script;
  script.then("the warning", [&] { return alertWindow(controller) != nullptr; }, [&] {
    auto alert = alertWindow(controller);
    collectTexts(alert->contentView(), texts);
    alert->defaultButton()->performClick();
  });
  EXPECT_EQ(script.run(controller), nullptr);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "No artboards available"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "You must define an artboard on this page to upload content to Lumora."),
            texts.end());
  EXPECT_EQ(service->projectRequests, 0);
  EXPECT_TRUE(Application::shared().windows().empty());
}

TEST_F(SignInTest, OpensTheUploadScreenWhenTheStoredAuthorizationCanAuthorize) {
  for (const bool signedIn : {true, false}) {
    SCOPED_TRACE(signedIn ? "signed in" : "signed out");
    make(signedIn);
    controller->setArtboardsCount(-2);  // any count but 0 opens the window
    ModalScript script;
    script.then("the first screen", [&] { return !signedIn || service->projectRequests == 1; }, [&] {
      auto window = controller->window();
      EXPECT_EQ(window->styleMask(), Window::Titled | Window::Closable);
      EXPECT_TRUE(window->titlebarAppearsTransparent());
      EXPECT_EQ(window->appearance(), platform::ui::Appearance::VibrantDark);
      EXPECT_EQ(window->title(), signedIn ? "Upload to Lumora" : "Cobrin Lumora");
      EXPECT_TRUE(signedIn ? showing(controller->uploadController()) : showing(controller->loginController()));
      window->performClose();
    });
    ASSERT_NE(script.run(controller), nullptr);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(service->projectRequests, signedIn ? 1 : 0);
  }
}

TEST_F(SignInTest, SignInLeadsToTheUploadScreenOrStaysOrGoesOffline) {
  struct Case {
    const char* name;
    bool succeeds;
    platform::ErrorRef error;
  };
  const Case cases[] = {
      {"success", true, nullptr},
      {"refused", false, platform::Error::make("org.openid.appauth.oauth_authorization", -4, {})},
      {"offline token exchange", false, wrapping(offlineError())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(false);
    const long activations = Application::shared().activationCount();
    int ended = 0;
    platform::ErrorRef endedWith;
    controller->setSignInEndedHandler([&](const platform::ErrorRef& error) {
      ++ended;
      endedWith = error;
    });
    ModalScript script;
    script.then("sign-in screen", [&] { return showing(controller->loginController()); },
                [&] { controller->startLoginProcess(controller->loginController()); });
    script.then("the adapter asked", [&] { return adapter->signInPending(); },
                [&] { adapter->answerSignIn(c.succeeds ? stored : nullptr, c.error); });
    script.then("the outcome",
                [&] {
                  if (c.succeeds) return showing(controller->uploadController()) && service->projectRequests == 1;
                  return ended > 0;
                },
                [&] { controller->window()->performClose(); });
    script.run(controller);
    EXPECT_EQ(ended, 1) << "the host is told once the attempt has ended";
    EXPECT_EQ(endedWith, c.error);
    EXPECT_EQ(service->isAuthorized(), c.succeeds);
    EXPECT_EQ(Application::shared().activationCount() > activations, c.succeeds);
    if (c.error) {
      EXPECT_EQ(controller->window()->contentViewController(), c.error->code() == -4
                                                                   ? std::shared_ptr<platform::ui::ViewController>(controller->loginController())
                                                                   : controller->connectionErrorController());
    }
  }
}

TEST(WindowControllerErrors, OfflineIsCode1009AnywhereInTheChain) {
  EXPECT_TRUE(KARLumoraSketchWindowController::isOfflineError(offlineError()));
  EXPECT_TRUE(KARLumoraSketchWindowController::isOfflineError(platform::Error::make("any.domain", -1009, {})));
  EXPECT_TRUE(KARLumoraSketchWindowController::isOfflineError(wrapping(wrapping(offlineError()))));
  EXPECT_FALSE(KARLumoraSketchWindowController::isOfflineError(nullptr));
  EXPECT_FALSE(KARLumoraSketchWindowController::isOfflineError(wrapping(platform::Error::make("x", -1001, {}))));
}

TEST_F(SignInTest, ListFailuresGoOfflineOnlyFor1009) {
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "server error");
    make(true);
    service->answerProjects({}, offline ? wrapping(offlineError(), "com.quandor.HTTPStatus", 503)
                                        : platform::Error::make("com.quandor.HTTPStatus", 503, {}));
    ModalScript script;
    script.then("the project list answered", [&] {
      return service->projectRequests == 1 &&
             (offline ? showing(controller->connectionErrorController()) : showing(controller->uploadController()));
    }, [&] { platform::RunLoop::main().runFor(0.02); });
    script.then("settled", [] { return true; }, [&] {
      if (!offline) {
        EXPECT_EQ(controller->uploadController()->uploadPanel()->projects(), nullptr);
      }
      EXPECT_EQ(controller->connectionErrorController() != nullptr, offline);
      controller->window()->performClose();
    });
    script.run(controller);
  }
}

// A 401 as the REST client reports it, after the fetcher's one refresh.
platform::ErrorRef unauthenticated() { return platform::Error::make("com.quandor.BNXErrorObjectDomain", 401, {}); }

// A list that fails once the service no longer accepts the sign-in shows the
// sign-in screen, never a form without a word; signing in again as the same
// user brings back the same upload screen, filled this time.
TEST_F(SignInTest, AListFailingWithARefusedSignInAsksForItAndTheNextSignInFillsTheForm) {
  for (const bool collectionList : {false, true}) {
    SCOPED_TRACE(collectionList ? "collection list" : "project list");
    stored = TestAuthorization::create("designer@example.com");
    make(true);
    auto project = makeProject("projects/P");
    project->setDisplayName("P");
    const auto karvo = makeFile("projects/P/files/c1", "", true);
    const auto refuse = [this] { stored->end(); };
    if (collectionList) {
      service->answerProjects({project});
    } else {
      service->answerProjects({}, unauthenticated());
      service->beforeEachAnswer = refuse;
    }
    std::shared_ptr<KARUploadController> first;
    ModalScript script;
    if (collectionList) {
      script.then("the form", [&] { return showing(controller->uploadController()) &&
                                           controller->uploadController()->uploadPanel()->projects(); }, [&] {
        service->answerCollections({}, unauthenticated());
        service->beforeEachAnswer = refuse;
        controller->uploadController()->uploadPanel()->projectsPopUpButton()->chooseItem(1);
      });
    }
    script.then("the sign-in screen", [&] { return showing(controller->loginController()); }, [&] {
      EXPECT_EQ(controller->window()->title(), "Cobrin Lumora");
      first = controller->uploadController();
      service->beforeEachAnswer = nullptr;
      service->answerProjects({project});
      service->answerCollections({karvo});
      controller->startLoginProcess(controller->loginController());
    });
    script.then("the adapter asked", [&] { return adapter->signInPending(); },
                [&] { adapter->answerSignIn(TestAuthorization::create("designer@example.com"), nullptr); });
    script.then("the form again", [&] {
      const auto& screen = controller->uploadController();
      return showing(screen) && screen->uploadPanel()->projects() &&
             (!collectionList || screen->uploadPanel()->collections());
    }, [&] {
      const auto& panel = controller->uploadController()->uploadPanel();
      EXPECT_EQ(controller->uploadController(), first) << "the same screen, with what was chosen on it";
      EXPECT_EQ(controller->window()->title(), "Upload to Lumora");
      EXPECT_EQ(panel->projects()->size(), 1u);
      if (collectionList) {
        ASSERT_NE(panel->currentProject(), nullptr);
        EXPECT_EQ(panel->currentProject()->name(), "projects/P");
        EXPECT_EQ(panel->collections()->size(), 1u);
      }
      controller->window()->performClose();
    });
    script.run(controller);
    EXPECT_EQ(service->projectRequests, 2);
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_EQ(controller->connectionErrorController(), nullptr);
  }
}

TEST_F(SignInTest, CollectionListAnswersThePanelOnlyOnSuccess) {
  make(true);
  auto project = makeProject("projects/P");
  project->setDisplayName("P");
  auto karvo = makeFile("projects/P/files/c1", "", true);
  int handled = 0;
  KARCollectionList received;
  ModalScript script;
  script.then("upload screen", [&] { return showing(controller->uploadController()); }, [&] {
    service->answerCollections({karvo});
    (void)controller->requestCollectionsForProject(project, [&](const KARCollectionList& list) {
      ++handled;
      received = list;
    });
  });
  script.then("the list", [&] { return handled == 1; }, [&] {
    service->answerCollections({}, platform::Error::make("com.quandor.HTTPStatus", 500, {}));
    (void)controller->requestCollectionsForProject(project, [&](const KARCollectionList&) { ++handled; });
    platform::RunLoop::main().runFor(0.02);
    EXPECT_EQ(handled, 1) << "a failed list never reaches the panel";
    EXPECT_EQ(controller->connectionErrorController(), nullptr);
    service->answerCollections({}, offlineError());
    (void)controller->requestCollectionsForProject(project, [&](const KARCollectionList&) { ++handled; });
  });
  script.then("offline", [&] { return showing(controller->connectionErrorController()); },
              [&] { controller->dismissConnectionErrorPanel(controller->connectionErrorController()); });
  script.run(controller);
  ASSERT_NE(received, nullptr);
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ(received->front(), karvo);
  EXPECT_EQ(service->collectionRequests.front(), "KARVO dashboard projects/P");
  EXPECT_EQ(handled, 1);
}

TEST_F(SignInTest, SignOutAsksFirstAndLeavesTheScreen) {
  for (const bool yes : {true, false}) {
    make(true);
    ModalScript script;
    script.then("upload screen", [&] { return showing(controller->uploadController()); },
                [&] { controller->signOut(); });
    // The alert's own modal run: the script keeps acting inside it.
    script.then("the question", [&] { return alertWindow(controller) != nullptr; }, [&] {
      auto alert = alertWindow(controller);
      EXPECT_TRUE(showsText(alert, "Are you sure you want to sign out of Lumora?"));
      auto button = buttonTitled(alert->contentView(), yes ? "Yes" : "No");
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button == alert->defaultButton(), yes) << "Yes is the first button";
      button->performClick();
    });
    script.then("answered", [&] { return alertWindow(controller) == nullptr; }, [&] {
      EXPECT_TRUE(showing(controller->uploadController()));
      controller->window()->performClose();
    });
    script.run(controller);
    EXPECT_EQ(service->isAuthorized(), !yes);
  }
}

// ---- Upload runs, over the in-memory workflow façade.

class RunTest : public ControllerTest {
 protected:
  std::shared_ptr<TestAuthorization> authorization = TestAuthorization::create("designer@example.com");
  std::shared_ptr<FakeAuthorizerAdapter> adapter = std::make_shared<FakeAuthorizerAdapter>();
  std::shared_ptr<WorkflowService> service = std::make_shared<WorkflowService>(adapter);
  std::shared_ptr<KARUserDefaultsManager> memory = KARUserDefaultsManager::create();
  std::shared_ptr<KARLumoraSketchWindowController> controller;
  std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
  std::vector<std::shared_ptr<KARUploadTask>> startedTasks;

  void SetUp() override {
    ControllerTest::SetUp();
    service->setAuthorization(authorization);
    KARLumoraSketchWindowController::Collaborators c{adapter, service, KARUploadManager::initWithServiceManager(service),
                                                     memory};
    controller = KARLumoraSketchWindowController::initWithCollaborators(c);
    controller->setDocumentID("doc-run");
    controller->setArtboardsCount(2);
    controller->setSelectedArtboardsCount(0);
    controller->setBridge(bridge);
    bridge->controller = controller;
    bridge->artboards = {artboard("a", 0), artboard("b", 200)};
  }
  void TearDown() override {
    // Held uploads hold the run's callbacks, and with them the controller.
    service->setHoldUploads(false);
    while (service->heldCount() > 0) service->releaseOne();
    ControllerTest::TearDown();
  }
  std::shared_ptr<KARUploadController> screen() { return controller->uploadController(); }
  // The form filled for a new project and collection, once the projects are in.
  void pressUpload() {
    auto panel = screen()->uploadPanel();
    panel->projectNameField()->setStringValue("Fresh");
    panel->collectionNameField()->setStringValue("Screens");
    panel->iterationDescriptionField()->setStringValue("first");
    ASSERT_TRUE(panel->uploadButton()->performClick());
  }
  [[nodiscard]] bool formReady() { return screen() && screen()->uploadPanel()->projects() != nullptr; }
  [[nodiscard]] bool summaryShown() { return screen() && !screen()->summaryPanel()->isHidden(); }
  [[nodiscard]] bool failedState() {
    return screen() && !screen()->progressPanel()->retryUploadButton()->isHidden();
  }
};

TEST_F(RunTest, AWholeRunExportsUploadsAndRemembers) {
  controller->setWebHosts({"http://127.0.0.1:9", "https://staff.example"});
  std::string progressHeader;
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] {
    pressUpload();
    // Before the export: the form is disabled and the progress shows.
    EXPECT_FALSE(screen()->progressPanel()->isHidden());
    EXPECT_FALSE(screen()->uploadPanel()->uploadButton()->isEnabled());
    progressHeader = screen()->progressPanel()->progressHeaderField()->stringValue();
    EXPECT_TRUE(bridge->exports.empty()) << "the export waits for a later turn";
  });
  script.then("the summary", [&] { return summaryShown(); }, [&] {
    EXPECT_EQ(screen()->summaryPanel()->viewCollectionButton()->keyEquivalent(), "\r");
    screen()->summaryPanel()->viewCollectionButton()->performClick();  // opens the page, closes the window
  });
  auto window = script.run(controller);
  EXPECT_EQ(progressHeader, "Generating images...");
  EXPECT_EQ(bridge->exports, std::vector<std::string>{"all"});
  EXPECT_EQ(service->callsStartingWith("upload:").size(), 2u);
  EXPECT_EQ(service->callsStartingWith("publish:").size(), 1u);
  EXPECT_FALSE(window->isVisible());
  const auto& task = screen()->uploadPanel()->uploadTask();
  ASSERT_TRUE(task && task->project() && task->collection());
  EXPECT_EQ(openedURLs, std::vector<std::string>{"http://127.0.0.1:9/" + task->collection()->name().value_or("")})
      << "the collection page on the controller's public web host";
  EXPECT_EQ(memory->projectForDocumentID("doc-run")->name(), task->project()->name());
  EXPECT_EQ(memory->collectionForDocumentID("doc-run")->name(), task->collection()->name());
  EXPECT_TRUE(memory->lastUploadDateForDocumentID("doc-run").has_value());
  EXPECT_TRUE(service->callsStartingWith("delete").empty()) << "closing after a finished run cancels nothing";
}

TEST_F(RunTest, RetryRunsTheSameTaskAgain) {
  service->failOn("publish", platform::Error::make("com.quandor.HTTPStatus", 500, {}));
  std::shared_ptr<KARUploadTask> first;
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("the error state", [&] { return failedState(); }, [&] {
    EXPECT_EQ(screen()->progressPanel()->progressHeaderField()->stringValue(), "Upload failed");
    EXPECT_EQ(controller->loginController(), nullptr) << "a server error leaves the sign-in alone";
    first = screen()->uploadPanel()->uploadTask();
    service->failOn("publish", nullptr);
    screen()->progressPanel()->retryUploadButton()->performClick();
  });
  script.then("the summary", [&] { return summaryShown(); }, [&] { controller->window()->performClose(); });
  script.run(controller);
  EXPECT_EQ(screen()->uploadPanel()->uploadTask(), first);
  EXPECT_EQ(bridge->exports.size(), 2u);
  // The retry keeps the project and collection that the first run made.
  EXPECT_EQ(service->callsStartingWith("createProject").size(), 1u);
  EXPECT_EQ(first->artboardsToUpload().size(), 2u);
  EXPECT_TRUE(service->callsStartingWith("delete").empty()) << "closing after the retry succeeded keeps its upload";
}

// The identity provider refuses the refresh in the middle of a run: the
// sign-in screen, not "Upload failed" for ever. The same user signing in
// again finds the screen as it was left (choices, Retry) and Retry finishes
// the same task; another account gets a fresh form.
TEST_F(RunTest, ARunThatEndsTheSignInAsksForItAndRetryFinishesAfterwards) {
  for (const bool sameUser : {true, false}) {
    SCOPED_TRACE(sameUser ? "the same user" : "another user");
    if (!sameUser) {
      TearDown();
      authorization = TestAuthorization::create("designer@example.com");
      adapter = std::make_shared<FakeAuthorizerAdapter>();
      service = std::make_shared<WorkflowService>(adapter);
      startedTasks.clear();
      SetUp();
    }
    std::shared_ptr<KARUploadController> first;
    std::shared_ptr<KARUploadTask> task;
    ModalScript script;
    script.then("the form", [&] { return formReady(); }, [&] {
      screen()->uploadPanel()->orderByPopUpButton()->chooseItem(1);
      service->setHoldUploads(true);
      pressUpload();
    });
    script.then("uploading", [&] { return service->heldCount() == 2; }, [&] {
      // The refresh before the publish is refused: the authorization ends.
      authorization->end();
      service->failOn("publish", unauthenticated());
      service->setHoldUploads(false);
      while (service->heldCount() > 0) service->releaseOne();
    });
    script.then("the sign-in screen", [&] { return controller->loginController() &&
                                                   controller->window()->contentViewController() ==
                                                       controller->loginController(); }, [&] {
      first = screen();
      task = screen()->uploadPanel()->uploadTask();
      EXPECT_TRUE(failedState()) << "behind it, the run's Retry waits";
      service->failOn("publish", nullptr);
      controller->startLoginProcess(controller->loginController());
    });
    script.then("the adapter asked", [&] { return adapter->signInPending(); }, [&] {
      adapter->answerSignIn(TestAuthorization::create(sameUser ? "designer@example.com" : "other@example.com"), nullptr);
    });
    script.then("the upload screen", [&] { return controller->window()->contentViewController() == screen() && formReady(); },
                [&] {
                  if (!sameUser) {
                    EXPECT_NE(screen(), first) << "another account's form starts afresh";
                    EXPECT_TRUE(screen()->progressPanel()->isHidden());
                    controller->window()->performClose();
                    return;
                  }
                  EXPECT_EQ(screen(), first);
                  EXPECT_EQ(screen()->uploadPanel()->projectNameField()->stringValue(), "Fresh");
                  EXPECT_EQ(screen()->uploadPanel()->orderByMethod(), 1u);
                  ASSERT_TRUE(failedState());
                  screen()->progressPanel()->retryUploadButton()->performClick();
                });
    if (sameUser) {
      script.then("the summary", [&] { return summaryShown(); }, [&] { controller->window()->performClose(); });
    }
    script.run(controller);
    EXPECT_TRUE(service->isAuthorized());
    if (!sameUser) continue;
    EXPECT_EQ(screen()->uploadPanel()->uploadTask(), task) << "Retry ran the same task";
    EXPECT_EQ(service->callsStartingWith("createProject").size(), 1u);
    EXPECT_EQ(service->callsStartingWith("upload:").size(), 2u) << "every artboard once";
    EXPECT_EQ(service->callsStartingWith("publish:").size(), 2u);
    EXPECT_TRUE(service->callsStartingWith("delete").empty());
  }
}

TEST_F(RunTest, ClosingAfterAFailedRunDiscardsWhatItMadeOnce) {
  service->failOn("publish", platform::Error::make("com.quandor.HTTPStatus", 500, {}));
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("the error state", [&] { return failedState(); }, [&] { controller->window()->performClose(); });
  script.run(controller);
  EXPECT_TRUE(screen()->uploadPanel()->uploadTask()->canceled());
  ASSERT_TRUE(runUntil([&] { return !controller->uploadManager()->hasUnsettledCancels(); }));
  EXPECT_EQ(service->callsStartingWith("deleteProject").size(), 1u) << "no half-made upload stays on the account";
}

TEST_F(RunTest, AnOfflineRunShowsTheConnectionErrorScreen) {
  service->failOn("createProject", wrapping(offlineError(), "com.quandor.HTTPStatus", 0));
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("offline", [&] {
    return controller->connectionErrorController() &&
           controller->window()->contentViewController() == controller->connectionErrorController();
  }, [&] { controller->window()->performClose(); });
  script.run(controller);
  EXPECT_FALSE(failedState());
}

TEST_F(RunTest, ClosingWhileFilesAreCountedCancelsFirst) {
  service->setHoldUploads(true);
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("uploading", [&] { return service->heldCount() == 2; }, [&] {
    EXPECT_TRUE(screen()->progressPanel()->uploading());
    EXPECT_TRUE(service->callsStartingWith("deleteProject").empty());
    controller->window()->performClose();
  });
  script.run(controller);
  EXPECT_TRUE(screen()->uploadPanel()->uploadTask()->canceled());
  // The project goes once the files on their way into it have arrived.
  EXPECT_TRUE(controller->uploadManager()->hasUnsettledCancels());
  service->setHoldUploads(false);
  while (service->heldCount() > 0) service->releaseOne();
  ASSERT_TRUE(runUntil([&] { return !controller->uploadManager()->hasUnsettledCancels(); }));
  EXPECT_EQ(service->callsStartingWith("deleteProject").size(), 1u);
}

TEST_F(RunTest, ClosingBeforeTheExportStartsNothing) {
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] {
    pressUpload();
    controller->window()->performClose();
  });
  script.run(controller);
  // The export's turn was queued before this one.
  bool drained = false;
  platform::DispatchQueue::main()->async([&] { drained = true; });
  ASSERT_TRUE(runUntil([&] { return drained; }));
  EXPECT_TRUE(bridge->exports.empty());
  EXPECT_TRUE(service->callsStartingWith("createProject").empty()) << "a closed window starts no upload";
}

TEST_F(RunTest, CancelHidesProgressAndEnablesTheForm) {
  service->setHoldUploads(true);
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("uploading", [&] { return service->heldCount() == 2; }, [&] {
    screen()->progressPanel()->cancelUploadButton()->performClick();
    EXPECT_TRUE(screen()->progressPanel()->isHidden());
    EXPECT_TRUE(screen()->uploadPanel()->uploadButton()->isEnabled());
    service->setHoldUploads(false);
    while (service->heldCount() > 0) service->releaseOne();
  });
  script.then("the cancel's deletes", [&] { return !controller->uploadManager()->hasUnsettledCancels(); },
              [&] { controller->window()->performClose(); });
  script.run(controller);
  EXPECT_EQ(service->callsStartingWith("deleteProject").size(), 1u) << "closing after a cancel cancels nothing more";
}

TEST_F(RunTest, AnExportThatGivesNothingNeverUploadsTheLastOnesFiles) {
  bridge->setsList = false;
  controller->setArtboardsToUpload({artboard("stale", 0)});
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("the summary", [&] { return summaryShown(); }, [&] { controller->window()->performClose(); });
  script.run(controller);
  EXPECT_TRUE(screen()->uploadPanel()->uploadTask()->artboardsToUpload().empty());
  EXPECT_TRUE(service->callsStartingWith("upload:").empty());
}

TEST_F(RunTest, ClosingAfterASuccessfulRunWithoutArtboardsKeepsWhatItMade) {
  bridge->artboards = {};
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("the summary", [&] { return summaryShown(); }, [&] {
    EXPECT_FALSE(screen()->progressPanel()->uploading()) << "no file is left to count";
    controller->window()->performClose();
  });
  script.run(controller);
  EXPECT_EQ(service->callsStartingWith("createProject").size(), 1u);
  EXPECT_TRUE(service->callsStartingWith("delete").empty()) << "the finished run is not cancelled";
  EXPECT_FALSE(screen()->uploadPanel()->uploadTask()->canceled());
}

TEST_F(RunTest, LateReportsOfACancelledRunNeverCountForTheNextOne) {
  service->setHoldUploads(true);
  std::shared_ptr<KARUploadTask> first;
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("the first run uploading", [&] { return service->heldCount() == 2; }, [&] {
    first = screen()->uploadPanel()->uploadTask();
    screen()->progressPanel()->cancelUploadButton()->performClick();
    pressUpload();
  });
  script.then("the second run uploading", [&] { return service->heldCount() == 4; }, [&] {
    ASSERT_NE(screen()->uploadPanel()->uploadTask(), first);
    // The cancelled run's two files answer now, oldest first.
    service->releaseOne();
    service->releaseOne();
  });
  script.then("the late answers delivered", [&] { return service->callsStartingWith("delete:").size() == 2; }, [&] {
    const auto& progress = screen()->progressPanel();
    EXPECT_EQ(progress->numberOfUploadedFiles(), 0);
    EXPECT_EQ(progress->progressUpdateField()->stringValue(), "");
    EXPECT_TRUE(progress->uploading());
    controller->window()->performClose();
  });
  script.run(controller);
  EXPECT_TRUE(screen()->uploadPanel()->uploadTask()->canceled()) << "closing cancelled the second run";
  // The second run's project goes once its files on their way have arrived.
  service->setHoldUploads(false);
  while (service->heldCount() > 0) service->releaseOne();
  ASSERT_TRUE(runUntil([&] { return !controller->uploadManager()->hasUnsettledCancels(); }));
  EXPECT_EQ(service->callsStartingWith("deleteProject").size(), 2u);
}

TEST_F(RunTest, AFailedRunLogsWhyInOneLineWithoutTheBody) {
  service->failOn("publish", platform::Error::make("com.quandor.HTTPStatus", 503,
                                                   {{platform::Error::kLocalizedDescriptionKey,
                                                     platform::Value("The service is unavailable.")},
                                                    {"data", platform::Value("secret-body-text")}}));
  platform::log::Recorder log;
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] { pressUpload(); });
  script.then("the error state", [&] { return failedState(); }, [&] { controller->window()->performClose(); });
  script.run(controller);
  std::vector<std::string> lines;
  std::istringstream text(log.text());
  for (std::string line; std::getline(text, line);) {
    if (line.find("Upload failed") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find("com.quandor.HTTPStatus"), std::string::npos);
  EXPECT_NE(lines[0].find("503"), std::string::npos);
  EXPECT_NE(lines[0].find("The service is unavailable."), std::string::npos);
  EXPECT_EQ(log.text().find("secret-body-text"), std::string::npos);
}

TEST_F(RunTest, AMissingTaskStartsNothing) {
  ModalScript script;
  script.then("the form", [&] { return formReady(); }, [&] {
    controller->startUpload(nullptr);
    EXPECT_TRUE(screen()->progressPanel()->isHidden());
    controller->cancelUpload();  // the form's Cancel closes the window
  });
  script.run(controller);
  EXPECT_TRUE(bridge->exports.empty());
}

}  // namespace
