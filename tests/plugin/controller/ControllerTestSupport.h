#pragma once
// For the window-controller tests: a façade whose project and collection
// lists the test answers (over any base façade), a recording bridge, and a
// script that acts inside the controller's modal run (the only place a test
// can act once it has asked for the window).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/ui/Application.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Window.h"
#include "platform/ui/Workspace.h"
#include "plugin/KARBridge.h"
#include "plugin_controller/KARLumoraSketchWindowController.h"

namespace plugin_test {

inline platform::ErrorRef offlineError() {
  return platform::Error::make(platform::url_error::kDomain, -1009, {});
}
// An error of another domain that holds `underlying` as its underlying error.
inline platform::ErrorRef wrapping(platform::ErrorRef underlying, const char* domain = "org.openid.appauth.general",
                                   std::int64_t code = -5) {
  return platform::Error::make(
      domain, code,
      {{platform::Error::kUnderlyingErrorKey, platform::Value(std::const_pointer_cast<platform::Error>(underlying))}});
}

// The project and collection lists come from the test: an answer (list or
// error) given up front, delivered on the main queue in a later turn.
template <class Base>
class ListingService : public Base {
 public:
  using Base::Base;
  using Projects = KARServiceManager::Projects;
  using Files = KARServiceManager::Files;

  void answerProjects(Projects projects, platform::ErrorRef error = nullptr) {
    projects_ = std::move(projects);
    projectsError_ = std::move(error);
  }
  void answerCollections(Files collections, platform::ErrorRef error = nullptr) {
    collections_ = std::move(collections);
    collectionsError_ = std::move(error);
  }
  int projectRequests = 0;
  std::vector<std::string> collectionRequests;  // "<sourceType> <order> <project>"
  // Runs in the turn of each list answer, right before the answer: what the
  // real façade does before its callers hear of a failure.
  std::function<void()> beforeEachAnswer;

  void listProjectsWithFilter(const std::optional<std::string>&, const std::optional<std::string>&,
                              KARServiceManager::ProjectsCompletion completion) override {
    ++projectRequests;
    std::optional<Projects> projects;
    if (!projectsError_) projects = projects_;
    auto error = projectsError_;
    platform::DispatchQueue::main()->async([=, first = beforeEachAnswer] {
      if (first) first();
      completion(projects, error);
    });
  }
  KARServiceManager::TicketRef listCollectionsOfSourceType(const std::string& sourceType,
                                                           const std::optional<std::string>& orderBy,
                                                           const KARServiceManager::ProjectRef& project,
                                                           KARServiceManager::CollectionsCompletion completion) override {
    collectionRequests.push_back(sourceType + " " + orderBy.value_or("-") + " " +
                                 (project ? project->name().value_or("") : ""));
    Files collections = collectionsError_ ? Files{} : collections_;
    auto error = collectionsError_;
    platform::DispatchQueue::main()->async([=, first = beforeEachAnswer] {
      if (first) first();
      completion(collections, error);
    });
    return nullptr;
  }

 private:
  Projects projects_;
  platform::ErrorRef projectsError_;
  Files collections_;
  platform::ErrorRef collectionsError_;
};

// Records the exports; each one sets `artboards` on the controller.
class RecordingBridge final : public KARBridge {
 public:
  void generateSelectedArtboards() override { exportArtboards("selected"); }
  void generateAllArtboards() override { exportArtboards("all"); }

  std::weak_ptr<KARLumoraSketchWindowController> controller;
  KARLumoraSketchWindowController::Artboards artboards;
  bool setsList = true;
  std::vector<std::string> exports;

 private:
  void exportArtboards(const char* which) {
    exports.emplace_back(which);
    if (auto c = controller.lock(); c && setsList) c->setArtboardsToUpload(artboards);
  }
};

// Steps run in order from a 1 ms main-run-loop timer, each once its
// condition holds. When the time runs out the modal run is stopped (the
// window closed) and the test fails with the step that was waiting.
class ModalScript {
 public:
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void then(std::string name, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({std::move(name), std::move(ready), std::move(act)});
  }
  // Starts the steps and asks for the window (which returns once closed).
  std::shared_ptr<platform::ui::Window> run(const std::shared_ptr<KARLumoraSketchWindowController>& controller,
                                            double seconds = 60) {
    std::size_t next = 0;
    double elapsed = 0;
    bool pending = false;
    auto timer = platform::Timer::scheduled(0.001, true, [&](const std::shared_ptr<platform::Timer>& t) {
      elapsed += 0.001;
      if (!pending && next < steps_.size() && steps_[next].ready()) {
        // Acted on in a main-queue turn of its own: an act may run a modal
        // alert, during which this timer must keep firing.
        pending = true;
        platform::DispatchQueue::main()->async([&, act = steps_[next++].act] {
          pending = false;
          act();
        });
        return;
      }
      if (elapsed > seconds) {
        ADD_FAILURE() << "timed out waiting for: " << (next < steps_.size() ? steps_[next].name : "the window to close");
        t->invalidate();
        if (controller->isWindowLoaded() && controller->window()) controller->window()->close();
        platform::ui::Application::shared().stopModal();
      }
    });
    auto window = controller->window();
    timer->invalidate();
    EXPECT_EQ(next, steps_.size()) << "steps left undone";
    return window;
  }

 private:
  std::vector<Step> steps_;
};

// A private defaults folder (once per process) and a defaults domain of each
// test's own; recorded web pages; an empty string table; the fixed text
// measurer.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string folder = *platform::files::makeTemporaryDirectory("plugin-controller-test");
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    platform::HostInfo::current().setBundleIdentifier(std::string("com.example.controller-test.") +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::ui::StringTable::host().removeAllEntries();
    // Exact sizes, and no font library (whose own threads the race detector
    // cannot follow).
    platform::ui::TextMeasurer::setShared(std::make_shared<platform::ui::FixedTextMeasurer>());
    platform::ui::Workspace::shared().setOpener([this](const std::string& url) {
      openedURLs.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    platform::RunLoop::main().runFor(0.01);
    platform::ui::Workspace::shared().setOpener(nullptr);
    platform::ui::TextMeasurer::setShared(nullptr);
  }

  std::vector<std::string> openedURLs;
};

}  // namespace plugin_test
