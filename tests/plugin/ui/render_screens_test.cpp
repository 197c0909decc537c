// Each screen drawn once in the dark look with real text metrics. Set
// PK_SCREENS_DIR to a folder to keep the pictures (docs/screens/ holds the
// ones the README shows).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "PanelTestSupport.h"
#include "ScreenPicture.h"
#include "platform/error.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextMeasurer.h"
#include "plugin_ui/KARConnectionErrorController.h"
#include "plugin_ui/KARLoginController.h"
#include "plugin_ui/KARUploadController.h"

using namespace platform::ui;

namespace {

// The screen and the remembered choices use the same document key, so the form can find what a
// test stored for it.
constexpr const char* kDocument = "doc-render";

class KARRenderScreensTest : public kar_test::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // This must follow the base set-up, which installs the fixed measurer; the other way round,
    // the pictures would be laid out with its made-up widths.
    TextMeasurer::setShared(nullptr);  // real metrics for pictures
  }

  // Draws the screen and checks that it shows the expected texts, each one
  // drawn whole where it is laid out.
  void draw(const std::shared_ptr<ViewController>& screen, const std::string& title, const std::string& name,
            const std::vector<std::string>& expected) {
    auto window = windowWith(screen);
    window->setTitle(title);
    window->setTitlebarAppearsTransparent(true);
    // Work the screen has queued runs before the picture is taken, so its effects are in it.
    drainMainQueue();
    const std::string path = ::testing::TempDir() + "/" + name + ".png";
    // A failure here leaves draw() but not the calling test, so statements after the call still
    // run.
    ASSERT_TRUE(Renderer::writePNG(*window, path, Renderer::Options{2, true}).ok()) << name;
    // The scale must equal the 2 given to the renderer, since it converts frames in points to
    // pixels of this picture.
    kar_test::expectScreenShowsTexts(*window, path, 2, expected);
    if (const char* keep = std::getenv("PK_SCREENS_DIR")) {
      // An earlier picture of the same name is replaced. The folder has to exist already:
      // copy_file does not create it and throws on failure.
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  std::shared_ptr<KARUploadController> uploadScreen(std::int32_t selected) {
    auto screen = KARUploadController::initWithArtboards(12, selected, kDocument, false, memory_);
    // The delegate is set before a test hands over projects, so the collection request that
    // follows is recorded and can be answered.
    screen->uploadPanel()->setDelegate(delegate_);
    return screen;
  }

  std::shared_ptr<kar_test::RecordingUploadDelegate> delegate_ = std::make_shared<kar_test::RecordingUploadDelegate>();
};

TEST_F(KARRenderScreensTest, SignIn) { draw(KARLoginController::create(), "Cobrin Lumora", "sign-in",
       {"Welcome to Lumora", "Quickly upload artboards from Sketch to Lumora and get a link to share.", "Sign In"}); }

TEST_F(KARRenderScreensTest, ConnectionError) {
  draw(KARConnectionErrorController::create(), "Upload to Lumora", "connection-error",
       {"You need an internet connection to upload to Lumora", "Close"});
}

TEST_F(KARRenderScreensTest, UploadFormWithListedProjectAndCollection) {
  auto alpha = kar_test::project("projects/alpha", "Marketing site");
  auto screens = kar_test::collection("projects/alpha/files/home", "Home page");
  // The stored choices are the second entries of both lists below. Seeing "Marketing site" and
  // "Home page" therefore shows that the form restores them instead of taking the first entry.
  memory_->storeProject(alpha, kDocument);
  memory_->storeCollection(screens, kDocument);
  auto screen = uploadScreen(3);
  screen->uploadPanel()->setProjects(kar_test::projectList({kar_test::project("projects/x", "Mobile app"), alpha}));
  // Setting the projects must already have led to a request for collections; without request 0,
  // answer() reports a failure.
  delegate_->answer(0, kar_test::collectionList({kar_test::collection("projects/alpha/files/about", "About"), screens}));
  draw(screen, "Upload to Lumora", "upload-form",
       {"Project", "Marketing site", "Collection", "Home page", "Upload order", "Cancel", "Upload"});
}

TEST_F(KARRenderScreensTest, UploadInProgressWithAFailure) {
  auto screen = uploadScreen(0);
  (void)screen->view();
  // The test puts the screen into its uploading state by hand; no upload task takes part, and the
  // counts come from the calls below.
  screen->uploadPanel()->setSubviewsEnabled(false);
  screen->progressPanel()->setHidden(false);
  screen->progressPanel()->startUploadWithTotalNumberOfFiles(12);
  // Seven successes and the one failure after them give 8/12 with 1 failed upload.
  for (int i = 0; i < 7; ++i) screen->progressPanel()->incrementNumberOfUploadedFilesWithError(nullptr);
  screen->progressPanel()->incrementNumberOfUploadedFilesWithError(
      platform::Error::withDescription("com.example.test", 500, "refused"));
  draw(screen, "Upload to Lumora", "upload-progress", {"Uploading...", "8/12 artboards uploaded (1 failed uploads)"});
}

TEST_F(KARRenderScreensTest, UploadFailed) {
  auto screen = uploadScreen(0);
  (void)screen->view();
  screen->uploadPanel()->setSubviewsEnabled(false);
  screen->progressPanel()->setHidden(false);
  screen->progressPanel()->startUploadWithTotalNumberOfFiles(40);
  screen->progressPanel()->incrementNumberOfUploadedFilesWithError(nullptr);
  // One success and 39 failures account for all 40 files, so the header has to fit a two-digit
  // failure count.
  for (int i = 0; i < 39; ++i) {
    screen->progressPanel()->incrementNumberOfUploadedFilesWithError(
        platform::Error::withDescription("com.example.test", 503, "unavailable"));
  }
  screen->progressPanel()->showErrorMessage("Upload failed");
  draw(screen, "Upload to Lumora", "upload-failed",
       {"Upload failed (39 failed uploads)", "Check your internet connection and retry"});
  // Both lines, the failed count among them, fit in the panel's width.
  const auto& panel = screen->progressPanel();
  // This comes after draw(), which laid the screen out with real text metrics; earlier frames
  // would not show whether the texts fit.
  for (const auto& field : {panel->progressHeaderField(), panel->progressUpdateField()}) {
    EXPECT_LE(field->frame().maxX(), panel->frame().width) << field->stringValue();
  }
}

TEST_F(KARRenderScreensTest, UploadSummary) {
  auto screen = uploadScreen(0);
  (void)screen->view();
  auto p = kar_test::project("projects/alpha", "Marketing site");
  // The organization permission and domain are what the expected line "Visible in example.com"
  // rests on.
  p->setOrganizationPermission("VIEWER");
  p->setOrganizationDomain("example.com");
  screen->uploadPanel()->setSuccessViewVisible(true);
  // A fixed date instead of the current time gives the summary the same input on every run.
  screen->showSummaryView(p, kar_test::collection("projects/alpha/files/home", "Home page"),
                          platform::Date{1797498300}, false);
  screen->summaryPanel()->setDefaultViewButton(true);
  draw(screen, "Upload to Lumora", "upload-summary",
       {"Upload complete", "Visible in example.com", "View"});
}

}  // namespace
