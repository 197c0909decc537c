// The summary panel: the upload-time and visibility lines, the two web
// addresses on the public or staff host, the pages it opens, the default
// View button and where its views sit.

#include <gtest/gtest.h>

#include <cstdlib>

#include "PanelTestSupport.h"
#include "platform/ui/StringTable.h"
#include "plugin_ui/KARSummaryPanel.h"

using namespace platform::ui;

namespace {

// Exercises the summary panel through its setters and buttons, comparing the texts, addresses and
// opened pages that result. Each updateSummary call combines a project, a collection, an optional
// date and a staff flag with the hosts set beforehand, and the buttons then act on the addresses
// it produced. Opened pages land in the fixture's openedURLs_ list, which this delegate also
// refers to, so that it can tell whether a page was opened before or after it was called. The time
// zone and locale are fixed for each test and put back afterwards, because the time line depends
// on them.
class RecordingSummaryDelegate : public KARSummaryPanelDelegate {
 public:
  // Keeps a reference, not a copy, so the list must outlive the delegate and later additions to it
  // are seen.
  explicit RecordingSummaryDelegate(const std::vector<std::string>& opened) : opened_(opened) {}
  void viewCollectionClick(const std::shared_ptr<KARSummaryPanel>& panel) override {
    clicks.push_back(panel);
    // Taken at the moment of the call: a page opened only afterwards would not be counted, which
    // is how the order is proved.
    openedBeforeClick = opened_.size();
  }
  std::vector<std::shared_ptr<KARSummaryPanel>> clicks;
  std::size_t openedBeforeClick = 0;

 private:
  const std::vector<std::string>& opened_;
};

// 2026-12-17 09:05:00 UTC.
constexpr platform::Date kMorning{1797498300};
// The public host comes first, the staff host second. The port on the staff host shows that it is
// carried into the addresses unchanged.
const KARWebHosts kHosts{"https://lumora.example", "https://staff.example:8443"};

class KARSummaryPanelTest : public kar_test::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // The old values are saved before anything is overwritten. LC_ALL takes precedence over the
    // other locale variables, so "C" gives English month names and AM/PM on any machine.
    saveEnv("TZ");
    saveEnv("LC_ALL");
    saveEnv("LC_TIME");
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C", 1);
    panel_ = KARSummaryPanel::initWithFrame({});
    panel_->setDelegate(delegate_);
    panel_->setWebHosts(kHosts);
    project_ = kar_test::project("projects/p1", "P1");
    collection_ = kar_test::collection("projects/p1/files/c9", "Screens");
  }
  void TearDown() override {
    // A variable that was absent is unset again rather than set to an empty string, since the two
    // can mean different things to the C library.
    for (const auto& [name, value] : savedEnv_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    PanelTest::TearDown();
  }
  void saveEnv(const char* name) {
    // The value is copied into a string because a later setenv may invalidate the pointer getenv
    // returned.
    const char* v = std::getenv(name);
    savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  [[nodiscard]] std::string visibility() const { return panel_->permissionsSummaryButton()->title(); }

  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  // The base class is constructed before this member, so openedURLs_ already exists when the
  // delegate binds to it.
  std::shared_ptr<RecordingSummaryDelegate> delegate_ = std::make_shared<RecordingSummaryDelegate>(openedURLs_);
  std::shared_ptr<KARSummaryPanel> panel_;
  std::shared_ptr<BNXCobrinLumora_Project> project_;
  std::shared_ptr<BNXCobrinLumora_File> collection_;
};

TEST_F(KARSummaryPanelTest, UploadTimeLineUsesTheTwelveHourPattern) {
  panel_->updateSummary(project_, collection_, kMorning, false);
  EXPECT_EQ(panel_->uploadMessage()->stringValue(), "Uploaded: Dec 17 09:05AM");
  // Five hours, 18000 seconds, move 09:05 to 14:05, which the twelve-hour pattern shows as
  // 02:05PM.
  panel_->updateSummary(project_, collection_, platform::Date{kMorning.secondsSince1970 + 5 * 3600}, false);
  EXPECT_EQ(panel_->uploadMessage()->stringValue(), "Uploaded: Dec 17 02:05PM");
  // The panel still shows the afternoon time here, so this also proves that a missing date clears
  // the old text.
  panel_->updateSummary(project_, collection_, std::nullopt, false);
  EXPECT_EQ(panel_->uploadMessage()->stringValue(), "") << "no remembered date: no time";
}

TEST_F(KARSummaryPanelTest, VisibilityLineFollowsTheOrganizationPermission) {
  struct Case {
    std::optional<std::string> permission;
    const char* expected;
  };
  // Only the exact value "VIEWER" names the domain; a higher role, an absent one and the
  // lower-case spelling all give the general text. The same project object is changed in each
  // round, so the line is worked out anew on every updateSummary.
  for (const Case& c : {Case{"VIEWER", "Visible in example.com"}, Case{"EDITOR", "Project visible to some users"},
                        Case{"OWNER", "Project visible to some users"}, Case{std::nullopt, "Project visible to some users"},
                        Case{"viewer", "Project visible to some users"}}) {
    project_->setOrganizationPermission(c.permission);
    project_->setOrganizationDomain("example.com");
    panel_->updateSummary(project_, collection_, kMorning, false);
    EXPECT_EQ(visibility(), c.expected) << c.permission.value_or("(absent)");
  }
  // The lookup key still contains the placeholder, and the domain is filled in after translation.
  // Looking up the finished sentence would need one entry per domain.
  StringTable::host().setEntries({{"Visible in %@", "Visible dans %@"}});
  project_->setOrganizationPermission("VIEWER");
  panel_->updateSummary(project_, collection_, kMorning, false);
  EXPECT_EQ(visibility(), "Visible dans example.com");
}

TEST_F(KARSummaryPanelTest, AddressesUseThePublicOrTheStaffHostWithSlashesKept) {
  panel_->updateSummary(project_, collection_, kMorning, false);
  // The collection's resource name is appended whole to the host after a slash, and its own
  // slashes are not escaped.
  EXPECT_EQ(panel_->viewCollectionURL(), "https://lumora.example/projects/p1/files/c9");
  EXPECT_EQ(panel_->viewProjectPermissionsURL(), "https://lumora.example/projects/p1?open-permissions=true");
  panel_->updateSummary(project_, collection_, kMorning, true);
  EXPECT_EQ(panel_->viewCollectionURL(), "https://staff.example:8443/projects/p1/files/c9");
  EXPECT_EQ(panel_->viewProjectPermissionsURL(), "https://staff.example:8443/projects/p1?open-permissions=true");

  // A host given later serves the next summary; without hosts there are no pages.
  panel_->setWebHosts({"https://127.0.0.1:8443", "https://staff.example"});
  panel_->updateSummary(project_, collection_, kMorning, false);
  EXPECT_EQ(panel_->viewCollectionURL(), "https://127.0.0.1:8443/projects/p1/files/c9");
  // Empty hosts also drop the addresses of the previous summary, so nothing stale stays behind the
  // buttons.
  panel_->setWebHosts({});
  panel_->updateSummary(project_, collection_, kMorning, false);
  EXPECT_EQ(panel_->viewCollectionURL(), std::nullopt);
  EXPECT_EQ(panel_->viewProjectPermissionsURL(), std::nullopt);
}

TEST_F(KARSummaryPanelTest, ViewOpensTheCollectionThenTellsTheDelegateAndPermissionsOpenTheirPage) {
  panel_->updateSummary(project_, collection_, kMorning, false);

  // The visibility line and the building image beside it are two buttons for one page, hence the
  // same address twice.
  ASSERT_TRUE(panel_->permissionsSummaryButton()->performClick());
  ASSERT_TRUE(panel_->buildingImageButton()->performClick());
  EXPECT_EQ(openedURLs_, (std::vector<std::string>{"https://lumora.example/projects/p1?open-permissions=true",
                                                   "https://lumora.example/projects/p1?open-permissions=true"}));
  EXPECT_TRUE(delegate_->clicks.empty()) << "the permissions page leaves the window open";

  ASSERT_TRUE(panel_->viewCollectionButton()->performClick());
  ASSERT_EQ(openedURLs_.size(), 3u);
  EXPECT_EQ(openedURLs_[2], "https://lumora.example/projects/p1/files/c9");
  ASSERT_EQ(delegate_->clicks.size(), 1u);
  EXPECT_EQ(delegate_->clicks[0], panel_);
  // The collection page is the third address, so a count of 3 shows it was already in the list
  // when the delegate was called.
  EXPECT_EQ(delegate_->openedBeforeClick, 3u) << "the page is handed over before the delegate hears of it";
}

TEST_F(KARSummaryPanelTest, OnlyHttpsPagesOrPlainHttpOnLoopbackAreOpened) {
  struct Case {
    const char* host;
    bool opens;
  };
  // The loopback names have to match in full. A check of the beginning alone would accept the last
  // two entries, which start with "127." and "localhost".
  const Case cases[] = {
      {"https://lumora.example", true},    {"http://127.0.0.1:8080", true}, {"http://localhost:8080", true},
      {"http://[::1]:8080", true},         {"http://lumora.example", false}, {"ftp://lumora.example", false},
      {"javascript:alert(1)//", false},    {"file://", false},
      // Names that only look local travel in the clear to whoever the resolver names.
      {"http://app.localhost:8080", false}, {"http://127.attacker.example:8080", false},
      {"http://localhost.attacker.example:8080", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    openedURLs_.clear();
    // The same host fills both places, so the staff flag has no influence on the outcome.
    panel_->setWebHosts({c.host, c.host});
    panel_->updateSummary(project_, collection_, kMorning, false);
    // performClick succeeds even for a refused address; the refusal shows only in openedURLs_.
    ASSERT_TRUE(panel_->viewCollectionButton()->performClick());
    ASSERT_TRUE(panel_->permissionsSummaryButton()->performClick());
    // An accepted host opens two pages, the collection and the permissions; a refused one opens
    // neither.
    EXPECT_EQ(openedURLs_.size(), c.opens ? 2u : 0u);
  }
  // The clicks are not cleared between rounds, so they add up to one for each entry in the table.
  EXPECT_EQ(delegate_->clicks.size(), std::size(cases)) << "View always tells the delegate";
}

TEST_F(KARSummaryPanelTest, BeforeAnySummaryNothingOpensButViewStillTellsTheDelegate) {
  EXPECT_EQ(panel_->viewCollectionURL(), std::nullopt);
  ASSERT_TRUE(panel_->permissionsSummaryButton()->performClick());
  // A summary is not required for the delegate call, so the click still counts when there is no
  // page to open.
  ASSERT_TRUE(panel_->viewCollectionButton()->performClick());
  EXPECT_TRUE(openedURLs_.empty());
  EXPECT_EQ(delegate_->clicks.size(), 1u);
}

TEST_F(KARSummaryPanelTest, DefaultViewButtonAnswersReturnOnlyWhenAsked) {
  auto window = windowWithStatusPanel(panel_);
  // Without the default state no button in the window answers the key, so the press goes
  // unhandled.
  EXPECT_FALSE(kar_test::pressReturn(*window));
  panel_->setDefaultViewButton(true);
  EXPECT_TRUE(kar_test::pressReturn(*window));
  EXPECT_EQ(delegate_->clicks.size(), 1u);
  panel_->setDefaultViewButton(false);
  EXPECT_EQ(panel_->viewCollectionButton()->keyEquivalent(), "");

  panel_->updateSummary(project_, collection_, kMorning, false);
  window->layout();
  const Rect view = panel_->viewCollectionButton()->frame();
  EXPECT_DOUBLE_EQ(view.width, 80);
  // A width of 80 ending at 278 puts the button's left edge at 198, 5 points to the right of where
  // the time text ends.
  EXPECT_DOUBLE_EQ(view.maxX(), 278);
  EXPECT_DOUBLE_EQ(view.maxY(), 42);
  const Rect time = panel_->uploadMessage()->frame();
  const Rect line = panel_->permissionsSummaryButton()->frame();
  // The field's frame begins to the left of 25 by its own padding, so that the glyphs line up with
  // the visibility line below.
  EXPECT_DOUBLE_EQ(time.x + panel_->uploadMessage()->horizontalPadding(), 25) << "the time text starts at 25";
  EXPECT_DOUBLE_EQ(time.maxX(), 193);
  EXPECT_DOUBLE_EQ(time.maxY(), 28);
  EXPECT_DOUBLE_EQ(line.x, 25);
  // From 25 to the shared right edge at 193.
  EXPECT_DOUBLE_EQ(line.width, 168);
  EXPECT_DOUBLE_EQ(line.maxY(), 48);
  EXPECT_DOUBLE_EQ(line.height, 13);
  EXPECT_DOUBLE_EQ(panel_->buildingImageButton()->frame().height, 16);
  EXPECT_DOUBLE_EQ(panel_->buildingImageButton()->frame().maxY(), 48);
  EXPECT_DOUBLE_EQ(panel_->timeImage()->frame().maxY(), 29);
  // The literal is a float widened to double, which is not the double 0.54. Writing 0.54 here
  // would make the comparison fail.
  EXPECT_DOUBLE_EQ(panel_->timeImage()->alphaValue(), 0.54f);
}

}  // namespace
