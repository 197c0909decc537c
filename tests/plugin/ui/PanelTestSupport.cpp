/*
 * Prepares the surroundings in which a panel test runs and builds the objects it works on. A
 * global environment points the configuration path at a temporary folder before the first test.
 * The fixture then installs its own process-wide resource path, text measurer, string table and
 * page opener around each test, and takes the last three out again afterwards. Both windowWith
 * overloads go through one helper that sets the content, applies the dark theme and lays the
 * window out. The recording delegate keeps each collection request open until the test answers it
 * by index.
 */
#include "PanelTestSupport.h"

#include <cstdlib>
#include <functional>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/Image.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Workspace.h"
#include "plugin_ui/KARUIUtils.h"
#include "rest_client/BNXService.h"

using namespace platform::ui;

namespace kar_test {

namespace {

// GoogleTest runs SetUp before the first test and TearDown after the last, so the tests of one
// process share this folder.
class ConfigFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = *platform::files::makeTemporaryDirectory("plugin-ui-test");
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  void TearDown() override { (void)platform::files::removeItem(path_); }

 private:
  std::string path_;
};
// The registration runs during static initialization, ahead of the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const configFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

}  // namespace

void PanelTest::SetUp() {
  // A defaults domain of the test's own: nothing remembered from other tests.
  platform::HostInfo::current().setBundleIdentifier(std::string("com.example.plugin-ui-test.") +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Image::setResourceDirectory(KAR_RESOURCE_DIR);
  TextMeasurer::setShared(std::make_shared<FixedTextMeasurer>());
  StringTable::host().removeAllEntries();
  // The opener captures this fixture, so it must not stay installed once the fixture is gone;
  // TearDown replaces it with null.
  Workspace::shared().setOpener([this](const std::string& url) {
    openedURLs_.push_back(url);
    return true;
  });
}

void PanelTest::TearDown() {
  // Pending work runs first, while the opener, string table and measurer of this test are still
  // installed.
  drainMainQueue();
  Workspace::shared().setOpener(nullptr);
  StringTable::host().removeAllEntries();
  TextMeasurer::setShared(nullptr);
  (void)platform::UserDefaults::standard()->synchronize();
}

namespace {

// A titled dark window, laid out once setContent has given it its content.
std::shared_ptr<Window> darkWindow(const std::function<void(Window&)>& setContent) {
  auto window = Window::create();
  window->setStyleMask(Window::Titled | Window::Closable);
  setContent(*window);
  KARUIUtils::useDarkThemeOnWindow(window);
  // Layout comes last so that frames read by the caller already reflect the content.
  window->layout();
  return window;
}

}  // namespace

std::shared_ptr<Window> PanelTest::windowWith(const std::shared_ptr<View>& view) {
  return darkWindow([&](Window& window) { window.setContentView(view); });
}

std::shared_ptr<Window> PanelTest::windowWith(const std::shared_ptr<ViewController>& controller) {
  return darkWindow([&](Window& window) { window.setContentViewController(controller); });
}

std::shared_ptr<Window> PanelTest::windowWithStatusPanel(const std::shared_ptr<View>& panel) {
  auto root = View::create();
  root->addSubview(panel);
  // Fixed constraints give the panel a known frame, so tests can check positions against its right
  // edge at 278.
  ConstraintMaker::make(panel, [&](ConstraintMaker& m) {
    m.top().equalTo(root);
    m.left().equalTo(root);
    m.width().equalTo(278);
    m.height().equalTo(50);
  });
  return windowWith(root);
}

// Runs the loop for a short fixed time, so work scheduled further ahead is not waited for.
void PanelTest::drainMainQueue() { platform::RunLoop::main().runFor(0.01); }

std::shared_ptr<BNXCobrinLumora_Project> project(const std::string& name, std::optional<std::string> displayName) {
  auto p = BNXCobrinLumora_Project::object();
  p->setName(name);
  p->setDisplayName(std::move(displayName));
  return p;
}

std::shared_ptr<BNXCobrinLumora_File> collection(const std::string& name, std::optional<std::string> displayName) {
  auto c = BNXCobrinLumora_File::object();
  c->setName(name);
  c->setDisplayName(std::move(displayName));
  return c;
}

bool pressReturn(Window& window) {
  KeyEvent event;
  event.key = KeyEvent::Key::Return;
  return window.keyDown(event);
}

// The vector is moved into a shared list of const type, so holders of the list cannot add or
// remove entries.
KARProjectList projectList(std::vector<std::shared_ptr<BNXCobrinLumora_Project>> projects) {
  return std::make_shared<const std::vector<std::shared_ptr<BNXCobrinLumora_Project>>>(std::move(projects));
}

KARCollectionList collectionList(std::vector<std::shared_ptr<BNXCobrinLumora_File>> collections) {
  return std::make_shared<const std::vector<std::shared_ptr<BNXCobrinLumora_File>>>(std::move(collections));
}

std::shared_ptr<BNXServiceTicket> RecordingUploadDelegate::requestCollectionsForProject(
    const std::shared_ptr<BNXCobrinLumora_Project>& project, CollectionsHandler completionHandler) {
  auto ticket = BNXServiceTicket::initWithService(BNXService::create(), nullptr);
  // The stored ticket is the same object the caller receives, which is how answer() notices a
  // later cancel.
  requests.push_back({project, std::move(completionHandler), ticket});
  return ticket;
}

void RecordingUploadDelegate::answer(std::size_t i, const KARCollectionList& collections) {
  // A failed assertion leaves only this function; the calling test goes on.
  ASSERT_LT(i, requests.size());
  // The request stays in the list after its answer, so the indexes of later requests do not shift.
  if (!requests[i].ticket->isCancelled()) requests[i].handler(collections);
}

}  // namespace kar_test
