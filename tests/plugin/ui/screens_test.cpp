// The three screens: the upload screen's stack of panels and its size, the
// earlier-upload summary, and the fixed 324 x 306 sign-in and
// connection-error screens with their Return-key buttons and delegates.

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/TextMeasurer.h"
#include "plugin_ui/KARConnectionErrorController.h"
#include "plugin_ui/KARLoginController.h"
#include "plugin_ui/KARUploadController.h"

using namespace platform::ui;

namespace {

// Checks the plug-in's screens by building each one, putting it in a test window and reading back
// frames, texts, visibility and delegate calls. The upload screen gets its document identifier and
// the fixture's memory when it is made, so the earlier-upload test can store a project and a
// collection and watch the summary appear. The sign-in and error screens are driven through the
// Return key, and the recording delegates below keep the controller passed in each call. Frames
// are meaningful only after a layout pass, which is why tests call layout() again after hiding or
// showing a panel.
constexpr const char* kDocument = "doc-7";

class KARScreensTest : public kar_test::PanelTest {};

class CountingLoginDelegate : public KARLoginControllerDelegate {
 public:
  // Keeps the controller pointer itself, so a test can check both how often the screen called and
  // that it passed itself.
  void startLoginProcess(const std::shared_ptr<KARLoginController>& controller) override { calls.push_back(controller); }
  std::vector<std::shared_ptr<KARLoginController>> calls;
};

class CountingCloseDelegate : public KARConnectionErrorControllerDelegate {
 public:
  void dismissConnectionErrorPanel(const std::shared_ptr<KARConnectionErrorController>& controller) override {
    calls.push_back(controller);
  }
  std::vector<std::shared_ptr<KARConnectionErrorController>> calls;
};

// The subview of the root that is a text field showing the text.
std::shared_ptr<TextField> labelWithText(const View& root, const std::string& text) {
  // Looks at direct subviews only, in order, and returns the first match; text nested deeper is
  // not found.
  for (const auto& v : root.subviews()) {
    auto field = std::dynamic_pointer_cast<TextField>(v);
    if (field && field->stringValue() == text) return field;
  }
  // Callers assert on this null before they dereference the label.
  return nullptr;
}

// Returns the last direct subview that is a Button, or null when there is none. It does not check
// that there is only one, so a second button added later to a screen would silently become the one
// tested.
std::shared_ptr<Button> onlyButton(const View& root) {
  std::shared_ptr<Button> found;
  for (const auto& v : root.subviews()) {
    if (auto b = std::dynamic_pointer_cast<Button>(v)) found = b;
  }
  return found;
}

TEST_F(KARScreensTest, UploadScreenShowsTheFormAloneThenGrowsByTheProgressPanel) {
  auto screen = KARUploadController::initWithArtboards(5, 0, kDocument, false, memory_);
  EXPECT_NE(screen->uploadPanel(), nullptr);
  auto window = windowWith(screen);
  // Both status panels exist from the start but are hidden, so the form alone sets the window's
  // height.
  EXPECT_TRUE(screen->progressPanel()->isHidden());
  EXPECT_TRUE(screen->summaryPanel()->isHidden());
  const Rect form = screen->uploadPanel()->frameInRoot();
  EXPECT_DOUBLE_EQ(form.x, 24);
  EXPECT_DOUBLE_EQ(form.y, 24);
  EXPECT_DOUBLE_EQ(form.width, 278);
  EXPECT_DOUBLE_EQ(window->contentSize().width, 326);
  // The 48 is the 24-point margin above and below the form; the width adds up the same way, 24 +
  // 278 + 24 = 326.
  EXPECT_DOUBLE_EQ(window->contentSize().height, form.height + 48);

  screen->progressPanel()->setHidden(false);
  // Unhiding alone does not bring the frames read below up to date, so a pass is run before they
  // are measured.
  window->layout();
  const Rect progress = screen->progressPanel()->frameInRoot();
  EXPECT_DOUBLE_EQ(progress.y, form.maxY() + 16);
  EXPECT_DOUBLE_EQ(progress.width, 278);
  EXPECT_DOUBLE_EQ(progress.height, 50);
  // The form, a 16-point gap, the 50-point progress panel and the two 24-point margins.
  EXPECT_DOUBLE_EQ(window->contentSize().height, form.height + 16 + 50 + 48);

  window->layout();
  EXPECT_EQ(screen->stackView()->constraints().size(), 4u) << "repeated passes update, never add";
  EXPECT_EQ(screen->progressPanel()->constraints().size(), 2u);
}

TEST_F(KARScreensTest, ShowSummarySwapsTheProgressPanelForTheSummaryOnTheHostItIsGiven) {
  auto screen = KARUploadController::initWithArtboards(5, 0, kDocument, false, memory_);
  auto window = windowWith(screen);
  // Shown first, so that the later check proves showSummaryView hides it.
  screen->progressPanel()->setHidden(false);
  auto p = kar_test::project("projects/p1", "P1");
  auto c = kar_test::collection("projects/p1/files/c1", "C1");
  // The hosts must be set before the summary is shown, because the addresses are built from them
  // at that moment. The true passed below picks the second host, the staff one.
  screen->summaryPanel()->setWebHosts({"https://lumora.example", "https://staff.example"});
  screen->showSummaryView(p, c, platform::Date{0}, true);
  window->layout();
  EXPECT_TRUE(screen->progressPanel()->isHidden());
  EXPECT_FALSE(screen->summaryPanel()->isHidden());
  EXPECT_EQ(screen->summaryPanel()->viewCollectionURL(), "https://staff.example/projects/p1/files/c1");
  // The hidden progress panel leaves no gap behind: the summary starts 16 points below the form,
  // exactly where the progress panel would.
  EXPECT_DOUBLE_EQ(screen->summaryPanel()->frameInRoot().y, screen->uploadPanel()->frameInRoot().maxY() + 16);
}

TEST_F(KARScreensTest, EarlierUploadSummaryNeedsBothTheProjectAndTheCollection) {
  auto p = kar_test::project("projects/p1", "P1");
  // Stored under the same identifier the screen is created with; only the project is known at this
  // point.
  memory_->storeProject(p, kDocument);
  auto screen = KARUploadController::initWithArtboards(5, 0, kDocument, false, memory_);
  screen->summaryPanel()->setWebHosts({"https://lumora.example", "https://staff.example"});
  (void)screen->view();
  // With a project but no collection the call leaves the panel hidden and builds no address.
  screen->showSummaryForPreviousUploads();
  EXPECT_TRUE(screen->summaryPanel()->isHidden());
  EXPECT_EQ(screen->summaryPanel()->viewCollectionURL(), std::nullopt);

  memory_->storeCollection(kar_test::collection("projects/p1/files/c1", "C1"), kDocument);
  memory_->storeLastUploadDate(platform::Date{0}, kDocument);
  screen->showSummaryForPreviousUploads();
  EXPECT_FALSE(screen->summaryPanel()->isHidden());
  // An earlier upload is linked on the public host, the first of the two given.
  EXPECT_EQ(screen->summaryPanel()->viewCollectionURL(), "https://lumora.example/projects/p1/files/c1");
  // rfind with position 0 can only match at the start, so the result 0 means the text begins with
  // "Uploaded: " whatever time follows.
  EXPECT_EQ(screen->summaryPanel()->uploadMessage()->stringValue().rfind("Uploaded: ", 0), 0u);
}

TEST_F(KARScreensTest, SignInScreenIsFixedAndReturnPressesSignIn) {
  auto screen = KARLoginController::create();
  auto delegate = std::make_shared<CountingLoginDelegate>();
  screen->setDelegate(delegate);
  auto window = windowWith(screen);
  const auto& root = *screen->view();
  EXPECT_EQ(root.frame(), (Rect{0, 0, 324, 306}));
  EXPECT_EQ(window->contentSize(), (Size{324, 306}));

  auto logo = std::dynamic_pointer_cast<ImageView>(root.subviews().at(0));
  ASSERT_NE(logo, nullptr);
  EXPECT_DOUBLE_EQ(logo->frame().y, 60);
  EXPECT_DOUBLE_EQ(logo->frame().width, 324);
  auto heading = labelWithText(root, "Welcome to Lumora");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->textColor(), Color::white(1.0));
  EXPECT_EQ(heading->font(), Font::system(18));
  EXPECT_EQ(heading->alignment(), TextAlignment::Center);
  EXPECT_DOUBLE_EQ(heading->frame().y, logo->frame().maxY() + 20);
  EXPECT_DOUBLE_EQ(heading->frame().width, 324);
  auto message = labelWithText(root, "Quickly upload artboards from Sketch to Lumora and get a link to share.");
  ASSERT_NE(message, nullptr);
  // The width leaves 24 points on either side: 324 - 2 * 24 = 276.
  EXPECT_EQ(message->frame(), (Rect{24, heading->frame().maxY() + 10, 276, 40}));
  auto button = onlyButton(root);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->title(), "Sign In");
  EXPECT_DOUBLE_EQ(button->frame().y, message->frame().maxY() + 5);
  // 162 is half of 324, so the button is centred whatever width its title gives it.
  EXPECT_DOUBLE_EQ(button->frame().x + button->frame().width / 2, 162);

  EXPECT_TRUE(kar_test::pressReturn(*window));
  EXPECT_TRUE(kar_test::pressReturn(*window));
  ASSERT_EQ(delegate->calls.size(), 2u) << "a second press reaches the delegate again";
  EXPECT_EQ(delegate->calls[0], screen);
  window->layout();
  // The extra pass must reuse the button's two constraints; adding new ones each time would raise
  // this count.
  EXPECT_EQ(button->constraints().size(), 2u);
}

TEST_F(KARScreensTest, ConnectionErrorScreenCentresCloseByItsFittedWidth) {
  // A short and a long title give two button widths, so a centre of 162 in both rounds cannot come
  // from a fixed x position.
  for (const char* close : {"Close", "Fermer la fenêtre maintenant"}) {
    // The entry is in place before the controller is created, so the button is titled and fitted
    // with the translated text.
    StringTable::host().setEntries({{"Close", close}});
    auto screen = KARConnectionErrorController::create();
    auto delegate = std::make_shared<CountingCloseDelegate>();
    screen->setDelegate(delegate);
    auto window = windowWith(screen);
    const auto& root = *screen->view();
    SCOPED_TRACE(close);
    EXPECT_EQ(root.frame(), (Rect{0, 0, 324, 306}));
    auto image = std::dynamic_pointer_cast<ImageView>(root.subviews().at(0));
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->image(), nullptr);
    EXPECT_DOUBLE_EQ(image->frame().y, 60);
    auto message = labelWithText(root, "You need an internet connection to upload to Lumora");
    ASSERT_NE(message, nullptr);
    EXPECT_DOUBLE_EQ(message->frame().x, 48);
    // Insets of 48 on both sides leave 324 - 96 = 228.
    EXPECT_DOUBLE_EQ(message->frame().width, 228);
    EXPECT_DOUBLE_EQ(message->frame().y, image->frame().maxY() + 20);
    auto button = onlyButton(root);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->title(), close);
    EXPECT_DOUBLE_EQ(button->frame().y, message->frame().maxY() + 40);
    EXPECT_DOUBLE_EQ(button->frame().x + button->frame().width / 2, 162);
    EXPECT_TRUE(kar_test::pressReturn(*window));
    // Screen, window and delegate are new in each round, so the count starts from zero every time.
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0], screen);
  }
}

TEST_F(KARScreensTest, ScreensHoldTheirDelegatesWeakly) {
  auto screen = KARLoginController::create();
  auto window = windowWith(screen);
  {
    // This block holds the test's only strong reference. A screen that owned its delegate would
    // keep it alive past the closing brace, and delegate() would not be null.
    auto delegate = std::make_shared<CountingLoginDelegate>();
    screen->setDelegate(delegate);
  }
  EXPECT_EQ(screen->delegate(), nullptr);
  // The button still takes the key, so the press counts as handled even with nobody to tell.
  EXPECT_TRUE(kar_test::pressReturn(*window)) << "a gone delegate is simply not called";
}

}  // namespace
