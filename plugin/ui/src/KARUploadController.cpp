/*
 * Builds the upload screen as one stack of three panels: the upload form, which starts visible,
 * and the progress and summary panels, which start hidden. The factory creates the panels and
 * keeps the document's state, loadView puts them into the root view, and updateViewConstraints
 * sizes them. A summary, shown either for given values or from what was remembered for this
 * document, takes the place of the progress panel and leaves the form as it is.
 */
#include "plugin_ui/KARUploadController.h"

#include "platform/ui/ConstraintMaker.h"
#include "plugin/KARUserDefaultsManager.h"
#include "plugin_ui/KARUIUtils.h"

using namespace platform::ui;

namespace {

constexpr double kScreenInset = 24;
constexpr double kPanelWidth = 278;
constexpr double kStatusPanelHeight = 50;
constexpr double kSpacing = 8;
constexpr double kSpacingAfterForm = 16;

}  // namespace

std::shared_ptr<KARUploadController> KARUploadController::initWithArtboards(
    std::int32_t artboardsCount, std::int32_t selectedArtboardsCount, std::string documentID, bool quandorer,
    std::shared_ptr<KARUserDefaultsManager> userDefaultsManager) {
  auto controller = std::make_shared<KARUploadController>();
  controller->stackView_ =
      KARUIUtils::stackViewWithSpacing(kSpacing, kLayoutPriorityDefaultLow, kLayoutPriorityRequired);
  // The form gets copies of documentID and userDefaultsManager because both are needed again
  // below, where they are moved into the controller. Moving them here already would leave the
  // controller with emptied values.
  controller->uploadPanel_ =
      KARUploadPanel::initWithArtboards(artboardsCount, selectedArtboardsCount, documentID, userDefaultsManager);
  controller->progressPanel_ = KARProgressPanel::initWithFrame({});
  controller->summaryPanel_ = KARSummaryPanel::initWithFrame({});
  // Hidden from the start, so the window controller finds them so even
  // before the screen's view is loaded.
  controller->progressPanel_->setHidden(true);
  controller->summaryPanel_->setHidden(true);
  controller->documentID_ = std::move(documentID);
  controller->quandorer_ = quandorer;
  controller->memory_ = std::move(userDefaultsManager);
  return controller;
}

void KARUploadController::loadView() {
  stackView_->addView(uploadPanel_, StackGravity::Top);
  stackView_->addView(progressPanel_, StackGravity::Top);
  stackView_->addView(summaryPanel_, StackGravity::Top);
  stackView_->setCustomSpacing(kSpacingAfterForm, uploadPanel_);
  progressPanel_->setHidden(true);
  summaryPanel_->setHidden(true);
  auto root = View::create();
  root->addSubview(stackView_);
  setView(root);
}

void KARUploadController::updateViewConstraints() {
  auto root = view();
  ConstraintMaker::update(stackView_, [&](ConstraintMaker& m) {
    // With panels 278 wide and an inset of 24 on either side, the root comes to 326 when the stack
    // is as wide as its panels.
    m.edges().equalTo(root).insets(EdgeInsets::all(kScreenInset));
  });
  ConstraintMaker::update(uploadPanel_, [&](ConstraintMaker& m) { m.width().equalTo(kPanelWidth); });
  for (const std::shared_ptr<View>& panel : {std::shared_ptr<View>(progressPanel_), std::shared_ptr<View>(summaryPanel_)}) {
    ConstraintMaker::update(panel, [&](ConstraintMaker& m) {
      m.width().equalTo(kPanelWidth);
      m.height().equalTo(kStatusPanelHeight);
    });
  }
  ViewController::updateViewConstraints();
}

void KARUploadController::showSummaryView(const std::shared_ptr<BNXCobrinLumora_Project>& project,
                                          const std::shared_ptr<BNXCobrinLumora_File>& collection,
                                          const std::optional<platform::Date>& lastUploadDate, bool quandorer) {
  progressPanel_->setHidden(true);
  summaryPanel_->updateSummary(project, collection, lastUploadDate, quandorer);
  summaryPanel_->setHidden(false);
}

void KARUploadController::showSummaryForPreviousUploads() {
  if (!memory_) return;
  auto project = memory_->projectForDocumentID(documentID_);
  auto collection = memory_->collectionForDocumentID(documentID_);
  auto date = memory_->lastUploadDateForDocumentID(documentID_);
  // Both halves must be remembered: a project whose collection was forgotten leaves the panels as
  // they were. The date may be missing and is passed on as an empty optional.
  if (project && collection) showSummaryView(project, collection, date, quandorer_);
}
