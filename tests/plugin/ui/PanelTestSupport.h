#pragma once
// Shared by the panel tests: a private configuration folder for the user
// defaults, the plug-in's resource folder, the fixed text measurer, an empty
// host string table, an injected web-page opener, record builders and a
// recording upload-form delegate.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "platform/ui/Window.h"
#include "plugin/KARUserDefaultsManager.h"
#include "plugin_ui/KARUploadPanelDelegate.h"
#include "rest_client/BNXServiceTicket.h"

namespace kar_test {

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A titled dark window showing the view (or the controller's view), laid out.
  std::shared_ptr<platform::ui::Window> windowWith(const std::shared_ptr<platform::ui::View>& view);
  std::shared_ptr<platform::ui::Window> windowWith(const std::shared_ptr<platform::ui::ViewController>& controller);
  // A window whose content holds the status panel at its top-left corner, at
  // the size the upload screen gives it (278 x 50).
  std::shared_ptr<platform::ui::Window> windowWithStatusPanel(const std::shared_ptr<platform::ui::View>& panel);
  // Runs the main queue's pending work.
  static void drainMainQueue();

  std::shared_ptr<KARUserDefaultsManager> memory_ = KARUserDefaultsManager::create();
  std::vector<std::string> openedURLs_;
};

std::shared_ptr<BNXCobrinLumora_Project> project(const std::string& name, std::optional<std::string> displayName);
std::shared_ptr<BNXCobrinLumora_File> collection(const std::string& name, std::optional<std::string> displayName);
// A press of the Return key in the window; true when something took it.
bool pressReturn(platform::ui::Window& window);

KARProjectList projectList(std::vector<std::shared_ptr<BNXCobrinLumora_Project>> projects);
KARCollectionList collectionList(std::vector<std::shared_ptr<BNXCobrinLumora_File>> collections);

// Answers every collection request with a fresh ticket and keeps the handler
// so the test decides when (and whether) the list arrives.
class RecordingUploadDelegate : public KARUploadPanelDelegate {
 public:
  struct Request {
    std::shared_ptr<BNXCobrinLumora_Project> project;
    CollectionsHandler handler;
    std::shared_ptr<BNXServiceTicket> ticket;
  };

  void startUpload(const std::shared_ptr<KARUploadTask>& task) override { tasks.push_back(task); }
  void cancelUpload() override { ++cancels; }
  std::shared_ptr<BNXServiceTicket> requestCollectionsForProject(
      const std::shared_ptr<BNXCobrinLumora_Project>& project, CollectionsHandler completionHandler) override;

  // Answers request i with the list, as the window controller would unless
  // the ticket was cancelled.
  void answer(std::size_t i, const KARCollectionList& collections);

  std::vector<std::shared_ptr<KARUploadTask>> tasks;
  std::vector<Request> requests;
  int cancels = 0;
};

}  // namespace kar_test
