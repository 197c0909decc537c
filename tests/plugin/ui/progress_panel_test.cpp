// The progress panel: counts and failure notes of one run, a run without
// files, late reports after a cancel, two runs in a row, the error state with
// retry, and where its views sit.

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "platform/error.h"
#include "platform/ui/StringTable.h"
#include "plugin_ui/KARProgressPanel.h"

using namespace platform::ui;

namespace {

class RecordingProgressDelegate : public KARProgressPanelDelegate {
 public:
  void progressPanelCancelUpload(const std::shared_ptr<KARProgressPanel>& panel) override {
    cancels.push_back(panel);
    // The panel must already be cancelled when it calls out, so a delegate that reads its state
    // sees the new value.
    EXPECT_TRUE(panel->cancelled()) << "told after the panel set its own state";
  }
  void progressPanelRetryUpload(const std::shared_ptr<KARProgressPanel>& panel) override {
    retries.push_back(panel);
    // By the time of this call the panel must have brought the cancel button back.
    EXPECT_FALSE(panel->cancelUploadButton()->isHidden());
  }
  std::vector<std::shared_ptr<KARProgressPanel>> cancels;
  std::vector<std::shared_ptr<KARProgressPanel>> retries;
};

class KARProgressPanelTest : public kar_test::PanelTest {
 protected:
  void SetUp() override {
    // The base set-up goes first so that the panel is built with the fixed measurer and an empty
    // string table in place.
    PanelTest::SetUp();
    panel_ = KARProgressPanel::initWithFrame({});
    panel_->setDelegate(delegate_);
  }
  [[nodiscard]] std::string header() const { return panel_->progressHeaderField()->stringValue(); }
  [[nodiscard]] std::string detail() const { return panel_->progressUpdateField()->stringValue(); }
  // Reports the successes first and then the failures, one call per file. A null error counts as a
  // success, any other as a failure.
  void finish(int succeeded, int failed) {
    for (int i = 0; i < succeeded; ++i) panel_->incrementNumberOfUploadedFilesWithError(nullptr);
    for (int i = 0; i < failed; ++i) panel_->incrementNumberOfUploadedFilesWithError(failure_);
  }

  std::shared_ptr<RecordingProgressDelegate> delegate_ = std::make_shared<RecordingProgressDelegate>();
  std::shared_ptr<KARProgressPanel> panel_;
  platform::ErrorRef failure_ = platform::Error::withDescription("com.example.test", 500, "storage refused the file");
};

TEST_F(KARProgressPanelTest, BuiltEmptyWithCancelShownAndRetryHidden) {
  EXPECT_EQ(header(), "");
  EXPECT_EQ(detail(), "");
  EXPECT_FALSE(panel_->cancelUploadButton()->isHidden());
  EXPECT_TRUE(panel_->retryUploadButton()->isHidden());
  EXPECT_DOUBLE_EQ(panel_->cancelUploadButton()->alphaValue(), 0.54);
  EXPECT_DOUBLE_EQ(panel_->retryUploadButton()->alphaValue(), 0.54);
  EXPECT_EQ(panel_->progressHeaderField()->font(), Font::boldSystem(12));
  EXPECT_EQ(panel_->progressUpdateField()->font(), Font::system(11));
  EXPECT_EQ(panel_->progressUpdateField()->textColor(), Color::white(0.5));
  EXPECT_FALSE(panel_->uploading());
  EXPECT_FALSE(panel_->cancelled());

  // This state comes before a run: there is no total yet, so the bar animates without a value and
  // the detail line stays empty.
  panel_->showImageGenerationMessage();
  EXPECT_EQ(header(), "Generating images...");
  EXPECT_EQ(detail(), "");
  EXPECT_TRUE(panel_->progressIndicator()->isIndeterminate());
  EXPECT_TRUE(panel_->progressIndicator()->isAnimating());
}

// The finished count includes failed files: 3 successes, then 1 failure make 4, and 5 more
// successes with 1 failure make 10, of which 2 failed.
TEST_F(KARProgressPanelTest, CountsFinishedAndFailedFilesUntilEveryFileIsCounted) {
  panel_->startUploadWithTotalNumberOfFiles(10);
  EXPECT_TRUE(panel_->uploading());
  EXPECT_EQ(header(), "Uploading...");
  EXPECT_EQ(detail(), "");
  EXPECT_TRUE(panel_->progressIndicator()->isIndeterminate());

  finish(3, 0);
  // The text's third value is the failure note. It is empty here, but the space in front of it
  // remains.
  EXPECT_EQ(detail(), "3/10 artboards uploaded ") << "no failures: the line ends in a blank";
  EXPECT_FALSE(panel_->progressIndicator()->isIndeterminate());
  EXPECT_DOUBLE_EQ(panel_->progressIndicator()->doubleValue(), 3);
  EXPECT_DOUBLE_EQ(panel_->progressIndicator()->maxValue(), 10);
  finish(0, 1);
  EXPECT_EQ(detail(), "4/10 artboards uploaded (1 failed uploads)");
  finish(5, 1);
  EXPECT_EQ(detail(), "10/10 artboards uploaded (2 failed uploads)");
  EXPECT_EQ(panel_->numberOfUploadedFiles(), 10);
  EXPECT_EQ(panel_->numberOfFailedUploadedFiles(), 2);
  // Counting the last file ends the run by itself; no separate finishing call is made.
  EXPECT_FALSE(panel_->uploading());
  EXPECT_DOUBLE_EQ(panel_->progressIndicator()->fraction(), 1.0);
  EXPECT_EQ(header(), "Uploading...");
}

// The first run ends with 3 files counted and 2 failed. Were those carried over, the next report
// would read 4/2 instead of 1/2.
TEST_F(KARProgressPanelTest, ASecondRunCountsOnlyItsOwnFiles) {
  panel_->startUploadWithTotalNumberOfFiles(3);
  finish(1, 2);
  panel_->startUploadWithTotalNumberOfFiles(2);
  EXPECT_EQ(panel_->numberOfFailedUploadedFiles(), 0);
  finish(1, 0);
  EXPECT_EQ(detail(), "1/2 artboards uploaded ");
  EXPECT_TRUE(panel_->uploading());
}

TEST_F(KARProgressPanelTest, AnEmptyRunIsFullyCountedFromTheStart) {
  // A run left open makes the check below meaningful: uploading is true before the empty run
  // starts, so that start must be what clears it.
  panel_->startUploadWithTotalNumberOfFiles(3);
  ASSERT_TRUE(panel_->uploading());
  panel_->startUploadWithTotalNumberOfFiles(0);
  EXPECT_FALSE(panel_->uploading()) << "no file is left to count";
  EXPECT_FALSE(panel_->cancelled());
  EXPECT_EQ(header(), "Uploading...");
}

// Cancelling ends the run on the panel's side at once, while the button stays visible but
// disabled, so it cannot be pressed a second time.
TEST_F(KARProgressPanelTest, CancelTellsTheDelegateAndLateReportsChangeNothing) {
  panel_->startUploadWithTotalNumberOfFiles(4);
  finish(1, 0);
  ASSERT_TRUE(panel_->cancelUploadButton()->performClick());
  ASSERT_EQ(delegate_->cancels.size(), 1u);
  EXPECT_EQ(delegate_->cancels[0], panel_);
  EXPECT_TRUE(panel_->cancelled());
  EXPECT_FALSE(panel_->uploading());
  EXPECT_FALSE(panel_->cancelUploadButton()->isEnabled());
  EXPECT_FALSE(panel_->cancelUploadButton()->isHidden());
  EXPECT_TRUE(panel_->progressIndicator()->isIndeterminate());
  EXPECT_EQ(header(), "Uploading...");
  EXPECT_EQ(detail(), "Canceling upload...");

  // Counted, these three reports would bring the run to 4 of 4 with 1 failure. After a cancel they
  // must leave the counters at 1 and 0, and the cancelling text in place.
  finish(2, 1);
  EXPECT_EQ(panel_->numberOfUploadedFiles(), 1);
  EXPECT_EQ(panel_->numberOfFailedUploadedFiles(), 0);
  EXPECT_EQ(detail(), "Canceling upload...");

  // A new start clears the cancelled state and makes the button usable again.
  panel_->startUploadWithTotalNumberOfFiles(1);
  EXPECT_FALSE(panel_->cancelled());
  EXPECT_TRUE(panel_->cancelUploadButton()->isEnabled());
}

// Showing an error changes texts and buttons but neither ends the run nor touches its counters.
TEST_F(KARProgressPanelTest, ErrorStateShowsRetryWhileStillUploadingAndRetryBringsCancelBack) {
  panel_->startUploadWithTotalNumberOfFiles(5);
  finish(2, 0);
  panel_->showErrorMessage("Upload failed");
  EXPECT_EQ(header(), "Upload failed");
  EXPECT_EQ(detail(), "Check your internet connection and retry");
  EXPECT_TRUE(panel_->cancelUploadButton()->isHidden());
  EXPECT_FALSE(panel_->retryUploadButton()->isHidden());
  EXPECT_TRUE(panel_->uploading()) << "a failed run still counts as uploading";
  EXPECT_EQ(panel_->numberOfUploadedFiles(), 2);

  ASSERT_TRUE(panel_->retryUploadButton()->performClick());
  ASSERT_EQ(delegate_->retries.size(), 1u);
  EXPECT_FALSE(panel_->cancelUploadButton()->isHidden());
  EXPECT_TRUE(panel_->retryUploadButton()->isHidden());
  // Retry only swaps the buttons and tells the delegate. The recording delegate starts no new run,
  // so the count of 2 is still there.
  EXPECT_EQ(panel_->numberOfUploadedFiles(), 2) << "the next run resets the counters";
}

// All 30 files are counted, 5 of them as failed. The connection hint takes over the detail line,
// so the failure note moves to the header.
TEST_F(KARProgressPanelTest, ErrorStateKeepsTheFailedCountInSight) {
  panel_->startUploadWithTotalNumberOfFiles(30);
  finish(25, 5);
  panel_->showErrorMessage("Upload failed");
  EXPECT_EQ(header(), "Upload failed (5 failed uploads)");
  EXPECT_EQ(detail(), "Check your internet connection and retry");
}

TEST_F(KARProgressPanelTest, TextsAreLookedUpButTheConnectionHintIsNot) {
  // The English text is the lookup key. The hint has an entry as well, which shows that the panel
  // does not look it up, while "Upload failed" has none and appears unchanged.
  StringTable::host().setEntries({{"Uploading...", "Envoi..."},
                                  {"%d/%d artboards uploaded %@", "%d sur %d envoyés %@"},
                                  {"(%d failed uploads)", "(%d échecs)"},
                                  {"Check your internet connection and retry", "Vérifiez"}});
  panel_->startUploadWithTotalNumberOfFiles(2);
  finish(0, 1);
  EXPECT_EQ(header(), "Envoi...");
  EXPECT_EQ(detail(), "1 sur 2 envoyés (1 échecs)");
  panel_->showErrorMessage("Upload failed");
  EXPECT_EQ(header(), "Upload failed (1 échecs)");
  EXPECT_EQ(detail(), "Check your internet connection and retry");

  // A translation with fewer or more conversions than the text has values
  // fills what it can and never reads past them.
  StringTable::host().setEntries({{"%d/%d artboards uploaded %@", "%d envoyés, 100%% %@ %d %@ %s"}});
  panel_->startUploadWithTotalNumberOfFiles(2);
  finish(1, 0);
  // The values 1, 2 and an empty note are used in order, whatever the conversion's type: %d takes
  // 1, %@ takes 2, the next %d takes the empty note and the last %@ finds nothing left. The spaces
  // around the empty ones remain, %% becomes a single percent sign and %s is kept as written.
  EXPECT_EQ(detail(), "1 envoyés, 100% 2   %s");
  StringTable::host().setEntries({{"%d/%d artboards uploaded %@", "%d"}});
  finish(1, 0);
  // The second file makes the count 2. The single conversion takes that value, and the total and
  // the note are dropped.
  EXPECT_EQ(detail(), "2");
}

TEST_F(KARProgressPanelTest, ViewsSitUnderTheHeaderWithTheButtonsAtTheRightEdge) {
  // The helper lays the window out before the run has set any text, so a second layout is needed
  // before frames are read.
  auto window = windowWithStatusPanel(panel_);
  panel_->startUploadWithTotalNumberOfFiles(3);
  finish(1, 0);
  window->layout();
  const Rect header = panel_->progressHeaderField()->frame();
  const Rect bar = panel_->progressIndicator()->frame();
  const Rect cancel = panel_->cancelUploadButton()->frame();
  const Rect retry = panel_->retryUploadButton()->frame();
  EXPECT_DOUBLE_EQ(header.y, 0);
  EXPECT_DOUBLE_EQ(bar.y, header.maxY());
  // The bar ends 20 points short of the panel's 278.
  EXPECT_DOUBLE_EQ(bar.width, 258);
  EXPECT_DOUBLE_EQ(bar.height, 6);
  EXPECT_DOUBLE_EQ(cancel.y, bar.y - 7);
  EXPECT_DOUBLE_EQ(cancel.maxX(), 278);
  EXPECT_EQ(retry, cancel) << "one place for both buttons";
  EXPECT_DOUBLE_EQ(panel_->progressUpdateField()->frame().y, bar.maxY());
  // Another layout pass must not pile up constraints; the button still has its two.
  window->layout();
  EXPECT_EQ(panel_->cancelUploadButton()->constraints().size(), 2u);
}

}  // namespace
