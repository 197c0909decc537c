/*
 * Shows an upload run as a header, a bar, a detail line and one button place shared by cancel and
 * retry. startUploadWithTotalNumberOfFiles resets the counters; each finished file then goes
 * through incrementNumberOfUploadedFilesWithError, which redraws from them and ends the run when
 * the count reaches the total. cancel and retry change the panel first and then tell the weakly
 * held delegate. After a cancel, late file reports are ignored until the next start clears the
 * flag.
 */
#include "plugin_ui/KARProgressPanel.h"

#include "KARTextFormat.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/Font.h"
#include "platform/ui/StringTable.h"
#include "plugin_ui/KARUIUtils.h"

using namespace platform::ui;

namespace {

constexpr double kButtonAlpha = 0.54;
constexpr const char* kRetryImageName = "retry";
constexpr const char* kCancelImageName = "cancel";
// Looked up in the host's string table.
constexpr const char* kGeneratingImageMessage = "Generating images...";
constexpr const char* kUploadMessage = "Uploading...";
constexpr const char* kCancelUploadMessage = "Canceling upload...";
constexpr const char* kUploadProgressMessage = "%d/%d artboards uploaded %@";
constexpr const char* kFailedUploadMessage = "(%d failed uploads)";
// Used as it stands.
constexpr const char* kCheckConnectionMessage = "Check your internet connection and retry";

constexpr double kHeaderFontSize = 12;
constexpr double kDetailFontSize = 11;
constexpr double kDetailAlpha = 0.5;
// Position and width here are placeholders: updateConstraints ties them to the header and the
// panel.
constexpr Rect kBarFrame{0, 22, 0, 6};
constexpr double kBarWidthInset = 20;
constexpr double kButtonRaise = 7;

}  // namespace

// Two steps, because build calls shared_from_this, which works only once make_shared has finished.
std::shared_ptr<KARProgressPanel> KARProgressPanel::initWithFrame(Rect frame) {
  auto panel = std::make_shared<KARProgressPanel>(Token(), frame);
  panel->build();
  return panel;
}

void KARProgressPanel::build() {
  auto self = std::static_pointer_cast<KARProgressPanel>(shared_from_this());

  header_ = KARUIUtils::textFieldWithText("");
  header_->setFont(Font::boldSystem(kHeaderFontSize));
  addSubview(header_);

  bar_ = ProgressIndicator::create(kBarFrame);
  addSubview(bar_);

  retryButton_ = KARUIUtils::buttonWithImageNamed(kRetryImageName);
  retryButton_->setAlphaValue(kButtonAlpha);
  // Both buttons occupy the same place, so code that shows one hides the other.
  retryButton_->setHidden(true);
  retryButton_->setTarget(self, &KARProgressPanel::retry);
  addSubview(retryButton_);

  cancelButton_ = KARUIUtils::buttonWithImageNamed(kCancelImageName);
  cancelButton_->setAlphaValue(kButtonAlpha);
  cancelButton_->setTarget(self, &KARProgressPanel::cancel);
  addSubview(cancelButton_);

  detail_ = KARUIUtils::textFieldWithText("");
  detail_->setFont(Font::system(kDetailFontSize));
  detail_->setTextColor(Color::srgb(1.0, 1.0, 1.0, kDetailAlpha));
  addSubview(detail_);
}

void KARProgressPanel::startIndeterminate() {
  bar_->setIndeterminate(true);
  bar_->startAnimation();
}

void KARProgressPanel::showImageGenerationMessage() {
  startIndeterminate();
  setProgressHeaderText(localized(kGeneratingImageMessage), "");
}

void KARProgressPanel::startUploadWithTotalNumberOfFiles(std::int64_t total) {
  startIndeterminate();
  cancelled_ = false;
  // A run without files is counted in full from the start; left uploading,
  // closing the window would cancel it and delete what it made.
  uploading_ = total > 0;
  uploaded_ = 0;
  failed_ = 0;
  total_ = total;
  // Undoes what an earlier run may have left: cancel disables its button, and showErrorMessage
  // swaps it for retry.
  cancelButton_->setHidden(false);
  cancelButton_->setEnabled(true);
  retryButton_->setHidden(true);
  setProgressHeaderText(localized(kUploadMessage), "");
}

void KARProgressPanel::incrementNumberOfUploadedFilesWithError(const platform::ErrorRef& error) {
  // Files already under way may still report after a cancel; counting them would overwrite the
  // cancelling text with progress.
  if (cancelled_) return;
  // Counts finished files, failed ones included: three files with one failure end as 3/3 plus "(1
  // failed uploads)".
  ++uploaded_;
  if (error) ++failed_;
  updateProgressUI();
  // The run ends on exact equality, so the total must match the number of reports; with fewer,
  // uploading_ stays true until a cancel.
  if (uploaded_ == total_) uploading_ = false;
}

void KARProgressPanel::updateProgressUI() {
  bar_->setIndeterminate(false);
  bar_->setDoubleValue(static_cast<double>(uploaded_));
  bar_->setMaxValue(static_cast<double>(total_));
  // Arguments fill the conversions in order: two of five files done with one failure reads "2/5
  // artboards uploaded (1 failed uploads)". Without failures the last argument is empty.
  const std::string detail = kar_ui::fillFormat(localized(kUploadProgressMessage),
                                                {std::to_string(uploaded_), std::to_string(total_), failuresText()});
  setProgressHeaderText(localized(kUploadMessage), detail);
}

std::string KARProgressPanel::failuresText() const {
  return failed_ == 0 ? std::string() : kar_ui::fillFormat(localized(kFailedUploadMessage), {std::to_string(failed_)});
}

void KARProgressPanel::showErrorMessage(const std::string& message) {
  // The failed count stays in sight, beside the header where the width has
  // room for it: the user retries knowing how many files did not make it.
  const std::string failures = failuresText();
  setProgressHeaderText(failures.empty() ? message : message + " " + failures, kCheckConnectionMessage);
  cancelButton_->setHidden(true);
  retryButton_->setHidden(false);
}

void KARProgressPanel::setProgressHeaderText(const std::string& header, const std::string& bodyText) {
  header_->setStringValue(header);
  detail_->setStringValue(bodyText);
}

void KARProgressPanel::cancel(const Sender&) {
  startIndeterminate();
  // Both flags change before the delegate is called, so a file report arriving during that call is
  // already dropped.
  cancelled_ = true;
  uploading_ = false;
  cancelButton_->setEnabled(false);
  setProgressHeaderText(localized(kUploadMessage), localized(kCancelUploadMessage));
  if (auto delegate = delegate_.lock()) {
    delegate->progressPanelCancelUpload(std::static_pointer_cast<KARProgressPanel>(shared_from_this()));
  }
}

// Swaps the buttons only; counters, texts and flags wait until the upload is started again.
void KARProgressPanel::retry(const Sender&) {
  cancelButton_->setHidden(false);
  retryButton_->setHidden(true);
  if (auto delegate = delegate_.lock()) {
    delegate->progressPanelRetryUpload(std::static_pointer_cast<KARProgressPanel>(shared_from_this()));
  }
}

void KARProgressPanel::updateConstraints() {
  auto panel = shared_from_this();
  ConstraintMaker::update(header_, [&](ConstraintMaker& m) {
    m.top().equalTo(panel);
    m.left().equalTo(panel);
  });
  ConstraintMaker::update(bar_, [&](ConstraintMaker& m) {
    m.top().equalTo(header_->bottomAnchor());
    m.left().equalTo(panel);
    // Stops 20 short of the right edge, which leaves that strip to the buttons.
    m.width().equalTo(panel).offset(-kBarWidthInset);
  });
  for (const auto& button : {retryButton_, cancelButton_}) {
    ConstraintMaker::update(button, [&](ConstraintMaker& m) {
      m.top().equalTo(bar_->topAnchor()).offset(-kButtonRaise);
      m.right().equalTo(panel);
    });
  }
  ConstraintMaker::update(detail_, [&](ConstraintMaker& m) {
    m.top().equalTo(bar_->bottomAnchor());
    m.left().equalTo(panel);
  });
  View::updateConstraints();
}
