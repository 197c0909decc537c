/*
 * Builds the upload form and keeps its controls in step with the chosen project and collection.
 * The choice starts from what was remembered for the document, then changes when lists arrive or
 * the user picks a menu item. A project list comes in through setProjects, which asks the delegate
 * for the matching collections; their arrival refills the second menu. The visibility helpers
 * derive the name fields and iteration controls from currentProject_ and currentCollection_, so
 * these must be set before the helpers run. Pressing upload packs the form into a task and hands
 * it to the delegate.
 */
#include "plugin_ui/KARUploadPanel.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/Font.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Window.h"
#include "plugin/KARUploadTask.h"
#include "plugin/KARUserDefaultsManager.h"
#include "plugin_ui/KARUIUtils.h"
#include "KARTextFormat.h"
#include "rest_client/BNXServiceTicket.h"

using namespace platform::ui;

namespace {

// Looked up in the host's string table.
constexpr const char* kProjectHeader = "Project";
constexpr const char* kNewProject = "New Project";
constexpr const char* kLoadingProjects = "Loading Projects\u2026";
constexpr const char* kUntitledProject = "Untitled project";
constexpr const char* kUntitled = "Untitled";
constexpr const char* kCollectionHeader = "Collection";
constexpr const char* kNewCollection = "New Collection";
constexpr const char* kLoadingCollections = "Loading Collections\u2026";
constexpr const char* kUntitledCollection = "Untitled collection";
constexpr const char* kOrderByHeader = "Upload order";
constexpr const char* kOrderByPosition = "Artboard position";
constexpr const char* kOrderByName = "Artboard name";
constexpr const char* kDescriptionPlaceholder = "Add a description";
constexpr const char* kCancelButtonLabel = "Cancel";
constexpr const char* kUploadButtonLabel = "Upload";
constexpr const char* kUploadCompleteMessage = "Upload complete";
// Used as they stand.
constexpr const char* kAllArtboardsOption = "All artboards (%d)";
constexpr const char* kSelectedArtboardsOption = "Selected artboards (%d)";
constexpr const char* kNewIterationOption = "Create new iteration";
constexpr const char* kUpdateIterationOption = "Update existing iteration";

constexpr const char* kSuccessImageName = "upload-ready";
constexpr double kSuccessImageAlpha = 0.12;
constexpr double kUploadCompleteAlpha = 1.0;
constexpr double kHeaderFontSize = 12;
constexpr double kUploadCompleteFontSize = 20;
constexpr double kButtonWidth = 80;
constexpr double kSuccessImageHeight = 96;
constexpr double kSectionSpacing = 16;
constexpr double kSpacing = 8;

// These rows must follow the order of the labels given to radioButtons. The last two are both 1
// because they belong to different groups, iterations and artboards.
constexpr long kNewIterationRow = 0;
constexpr long kUpdateIterationRow = 1;
constexpr long kSelectedArtboardsRow = 1;

std::string countedOption(const char* format, std::int32_t count) {
  return kar_ui::fillFormat(format, {std::to_string(count)});
}

std::shared_ptr<TextField> sectionHeader(const char* text) {
  auto header = KARUIUtils::textFieldWithText(localized(text));
  header->setFont(Font::boldSystem(kHeaderFontSize));
  return header;
}

// A missing name matches nothing, not even another missing name, so a remembered resource without
// a name counts as not found in a fresh list.
bool sameResourceName(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

}  // namespace

// Stores the arguments and nothing more. The controls need self() for their targets, and
// shared_from_this works only once a shared_ptr owns the panel, so they are made in build().
KARUploadPanel::KARUploadPanel(Token, std::int32_t artboardsCount, std::int32_t selectedArtboardsCount,
                               std::string documentID, std::shared_ptr<KARUserDefaultsManager> userDefaultsManager)
    : artboardsCount_(artboardsCount),
      selectedArtboardsCount_(selectedArtboardsCount),
      documentID_(std::move(documentID)),
      memory_(std::move(userDefaultsManager)) {}

std::shared_ptr<KARUploadPanel> KARUploadPanel::initWithArtboards(
    std::int32_t artboardsCount, std::int32_t selectedArtboardsCount, std::string documentID,
    std::shared_ptr<KARUserDefaultsManager> userDefaultsManager) {
  auto panel = std::make_shared<KARUploadPanel>(Token(), artboardsCount, selectedArtboardsCount, std::move(documentID),
                                                std::move(userDefaultsManager));
  // Must come after make_shared has returned, since build() calls self() while it wires the
  // controls.
  panel->build();
  return panel;
}

std::shared_ptr<KARUploadPanel> KARUploadPanel::self() {
  return std::static_pointer_cast<KARUploadPanel>(shared_from_this());
}

void KARUploadPanel::build() {
  stackView_ = KARUIUtils::stackViewWithSpacing(kSpacing, kLayoutPriorityDefaultLow, kLayoutPriorityRequired);
  addSubview(stackView_);
  uploadView_ = KARUIUtils::stackViewWithSpacing(kSpacing, kLayoutPriorityDefaultLow, kLayoutPriorityRequired);
  stackView_->addView(uploadView_, StackGravity::Top);
  actionsView_ = KARUIUtils::stackViewWithSpacing(kSpacing, kLayoutPriorityDefaultLow, kLayoutPriorityRequired);
  actionsView_->setOrientation(Orientation::Horizontal);
  stackView_->addView(actionsView_, StackGravity::Top);
  successView_ = KARUIUtils::stackViewWithSpacing(0, kLayoutPriorityDefaultLow, kLayoutPriorityRequired);
  stackView_->addView(successView_, StackGravity::Top);

  // Read before the sections are built, because they take their first titles and hidden states
  // from these two fields. Without a manager both stay as they were and the form offers a new
  // project and a new collection.
  if (memory_) {
    currentProject_ = memory_->projectForDocumentID(documentID_);
    currentCollection_ = memory_->collectionForDocumentID(documentID_);
  }

  // The order of these calls is the order of the rows on screen, and also a dependency: the
  // collection section asks the project menu for its selected index, so that menu has to exist
  // first.
  showProjectsUI();
  showCollectionsUI();
  showArtboardsUI();
  showOrderByUI();
  showIterationsUI();
  showActionsUI();
  showSuccessUI();
  stackView_->setCustomSpacing(kSectionSpacing, uploadView_);
}

void KARUploadPanel::showProjectsUI() {
  projectListHeader_ = sectionHeader(kProjectHeader);
  uploadView_->addView(projectListHeader_, StackGravity::Top);

  projectsPopUpButton_ = PopUpButton::create(false);
  projectsPopUpButton_->setTarget(self(), &KARUploadPanel::projectsPopUpButtonChanged);
  projectsPopUpButton_->setAutoenablesItems(false);
  uploadView_->addView(projectsPopUpButton_, StackGravity::Top);
  // Until setProjects brings a list, the menu holds a stand-alone first item, the remembered
  // project or the new-project entry, followed by a disabled loading row.
  KARUIUtils::addMenuItemWithTitle(currentProject_ ? currentProject_->displayName() : localized(kNewProject),
                                   projectsPopUpButton_, true);
  KARUIUtils::addMenuItemWithTitle(localized(kLoadingProjects), projectsPopUpButton_, false);

  projectNameField_ = KARUIUtils::inputTextField(localized(kUntitledProject), "");
  projectNameField_->setHidden(currentProject_ != nullptr);
  uploadView_->addView(projectNameField_, StackGravity::Top);
}

void KARUploadPanel::showCollectionsUI() {
  collectionNameHeaderField_ = sectionHeader(kCollectionHeader);
  uploadView_->addView(collectionNameHeaderField_, StackGravity::Top);

  collectionPopUpButton_ = PopUpButton::create(false);
  collectionPopUpButton_->setTarget(self(), &KARUploadPanel::collectionsPopUpButtonChanged);
  collectionPopUpButton_->setAutoenablesItems(false);
  uploadView_->addView(collectionPopUpButton_, StackGravity::Top);

  collectionNameField_ = KARUIUtils::inputTextField(localized(kUntitledCollection), "");
  collectionNameField_->setHidden(currentCollection_ != nullptr);
  uploadView_->addView(collectionNameField_, StackGravity::Top);

  // Comes after the name field is created, because the reset ends in updateCollectionUIVisibility,
  // which uses that field.
  resetCollectionPopUp(currentCollection_ ? currentCollection_->displayName().value_or("") : kNewCollection);
  // The reset adds a loading row only when the project menu has an index above 0. While the form
  // is being built that menu still stands on its first item, so a remembered collection gets its
  // loading row here.
  if (currentCollection_) KARUIUtils::addMenuItemWithTitle(localized(kLoadingCollections), collectionPopUpButton_, false);
}

void KARUploadPanel::showArtboardsUI() {
  // An empty view that updateConstraints makes 1 high; it only sets the artboard options apart
  // from the collection rows above.
  artboardOptionsSpacing_ = View::create();
  uploadView_->addView(artboardOptionsSpacing_, StackGravity::Top);
  // With 12 artboards of which 3 are selected, the labels read "All artboards (12)" and "Selected
  // artboards (3)".
  artboardOptions_ = KARUIUtils::radioButtons({countedOption(kAllArtboardsOption, artboardsCount_),
                                               countedOption(kSelectedArtboardsOption, selectedArtboardsCount_)});
  refreshArtboardOptions();
  uploadView_->addView(artboardOptions_, StackGravity::Top);
  uploadView_->setCustomSpacing(kSpacing, artboardOptionsSpacing_);
  uploadView_->setCustomSpacing(kSectionSpacing, artboardOptions_);
}

void KARUploadPanel::showOrderByUI() {
  orderByHeader_ = sectionHeader(kOrderByHeader);
  uploadView_->addView(orderByHeader_, StackGravity::Top);
  orderByPopUpButton_ = PopUpButton::create(false);
  uploadView_->addView(orderByPopUpButton_, StackGravity::Top);
  KARUIUtils::addMenuItemWithTitle(localized(kOrderByPosition), orderByPopUpButton_, true);
  KARUIUtils::addMenuItemWithTitle(localized(kOrderByName), orderByPopUpButton_, true);
}

void KARUploadPanel::showIterationsUI() {
  iterationOptions_ = KARUIUtils::radioButtons({kNewIterationOption, kUpdateIterationOption});
  iterationOptions_->setHidden(currentCollection_ == nullptr);
  iterationOptions_->setTarget(self(), &KARUploadPanel::iterationOptionsChange);
  uploadView_->addView(iterationOptions_, StackGravity::Top);
  uploadView_->setCustomSpacing(kSectionSpacing, iterationOptions_);

  iterationDescriptionField_ = KARUIUtils::inputTextField("", localized(kDescriptionPlaceholder));
  uploadView_->addView(iterationDescriptionField_, StackGravity::Top);
  uploadView_->setCustomSpacing(kSectionSpacing, iterationDescriptionField_);

  // After construction, once the form is in its window: no field starts focused.
  std::weak_ptr<TextField> weakField = iterationDescriptionField_;
  // The block holds the field weakly, so it does nothing if the form has been released before the
  // main queue gets to it.
  platform::DispatchQueue::main()->async([weakField] {
    auto field = weakField.lock();
    if (!field) return;
    if (auto window = field->window()) window->makeFirstResponder(nullptr);
  });

  // A selection of artboards presets an update of the existing iteration, and a description
  // belongs to new iterations only, so its field is hidden. Without a remembered collection the
  // radio group itself is hidden, and upload() then ignores the row chosen here.
  if (selectedArtboardsCount_ > 0) {
    iterationOptions_->selectCellAtRow(kUpdateIterationRow);
    iterationDescriptionField_->setHidden(true);
  }
}

void KARUploadPanel::showActionsUI() {
  cancelButton_ = KARUIUtils::buttonWithTitle(localized(kCancelButtonLabel));
  cancelButton_->setTarget(self(), &KARUploadPanel::cancel);
  uploadButton_ = KARUIUtils::defaultButtonWithTitle(localized(kUploadButtonLabel));
  uploadButton_->setTarget(self(), &KARUploadPanel::upload);
  actionsView_->addView(cancelButton_, StackGravity::Trailing);
  actionsView_->addView(uploadButton_, StackGravity::Trailing);
}

void KARUploadPanel::showSuccessUI() {
  successView_->setHidden(true);
  successImage_ = KARUIUtils::imageViewWithImageNamed(kSuccessImageName);
  successImage_->setAlphaValue(kSuccessImageAlpha);
  successView_->addView(successImage_, StackGravity::Top);
  auto message = KARUIUtils::textFieldWithText(localized(kUploadCompleteMessage));
  message->setFont(Font::system(kUploadCompleteFontSize, Font::Weight::Thin));
  message->setTextColor(Color::white(kUploadCompleteAlpha));
  successView_->addView(message, StackGravity::Top);
}

// Rebuilds the project menu and tries to keep the current project selected by matching resource
// names. Item 0 is the new-project entry and the projects follow in list order, so project k sits
// at index k + 1; projectsPopUpButtonChanged relies on that offset.
void KARUploadPanel::setProjects(const KARProjectList& projects) {
  // An equal list leaves the menu, the user's choice and any running collection request untouched.
  if (projects == projects_) return;
  projects_ = projects;
  projectsPopUpButton_->removeAllItems();
  KARUIUtils::addMenuItemWithTitle(localized(kNewProject), projectsPopUpButton_, true);
  if (projects_) {
    for (const auto& project : *projects_) {
      KARUIUtils::addMenuItemWithTitle(project->displayName().value_or(localized(kUntitled)), projectsPopUpButton_,
                                       true);
      if (currentProject_ && sameResourceName(currentProject_->name(), project->name())) {
        // The item just added is the last one, so its index is the item count less one. If two
        // projects share the name, the later one ends up selected.
        projectsPopUpButton_->selectItemAtIndex(projectsPopUpButton_->numberOfItems() - 1);
      }
    }
  }
  // Index 0 after the loop means that no project matched, because a match would have moved the
  // selection to 1 or higher.
  if (currentProject_ && projectsPopUpButton_->indexOfSelectedItem() == 0) {
    // The remembered project is gone from the service: forget it and its collection.
    currentProject_ = nullptr;
    currentCollection_ = nullptr;
    if (memory_) {
      memory_->storeProject(nullptr, documentID_);
      memory_->storeCollection(nullptr, documentID_);
    }
  }
  // Needed even when the remembered project was found: this is where its collections are first
  // requested.
  updateProjectState();
}

// Brings everything below the project menu in line with currentProject_. The menu's selection must
// already be set, as the reset reads it to decide on the loading row.
void KARUploadPanel::updateProjectState() {
  // A remembered collection keeps its title in the menu until the list arrives and confirms or
  // drops it.
  if (!currentCollection_) resetCollectionPopUp(kNewCollection);
  updateProjectUIVisibility();
  // Whatever the new choice, a list still on its way belongs to the old one
  // and is dropped when it comes; only a new request cancels the old one.
  const std::uint64_t serial = ++collectionRequestSerial_;
  if (!currentProject_) return;
  if (collectionListRequest_) collectionListRequest_->cancelTicket();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // The panel keeps the request's ticket, so a callback that held the panel strongly could keep
  // both alive. With a weak pointer, an answer that comes after the panel is gone is dropped.
  std::weak_ptr<KARUploadPanel> weakSelf = self();
  collectionListRequest_ = delegate->requestCollectionsForProject(
      currentProject_, [weakSelf, serial](const KARCollectionList& collections) {
        auto panel = weakSelf.lock();
        if (panel && serial == panel->collectionRequestSerial_) panel->collectionListRequestCompletion(collections);
      });
}

void KARUploadPanel::updateProjectUIVisibility() { projectNameField_->setHidden(currentProject_ != nullptr); }

// Leaves the menu with the given title as item 0, plus a disabled loading row when a listed
// project is selected. The test looks at the project menu and not at currentProject_.
void KARUploadPanel::resetCollectionPopUp(const std::string& title) {
  collectionPopUpButton_->removeAllItems();
  KARUIUtils::addMenuItemWithTitle(localized(title), collectionPopUpButton_, true);
  if (projectsPopUpButton_->indexOfSelectedItem() > 0) {
    KARUIUtils::addMenuItemWithTitle(localized(kLoadingCollections), collectionPopUpButton_, false);
  }
  updateCollectionUIVisibility();
}

// Refills the collection menu for the current project and looks up the current collection by
// resource name. Answers for an earlier project have already been filtered out by their serial.
void KARUploadPanel::collectionListRequestCompletion(const KARCollectionList& collections) {
  if (collections == collections_) return;
  collections_ = collections;
  resetCollectionPopUp(kNewCollection);
  // The reset has just added the loading row again if a project is selected. It has to go before
  // the collections are added, or each would sit one index too high for
  // collectionsPopUpButtonChanged.
  collectionPopUpButton_->removeItemWithTitle(localized(kLoadingCollections));
  if (collections_) {
    for (const auto& collection : *collections_) {
      KARUIUtils::addMenuItemWithTitle(collection->displayName(), collectionPopUpButton_, true);
      if (currentCollection_ && sameResourceName(currentCollection_->name(), collection->name())) {
        // The remembered object is replaced by the one from the list, so the upload works with the
        // collection as the service returned it.
        currentCollection_ = collection;
        collectionPopUpButton_->selectItemAtIndex(collectionPopUpButton_->numberOfItems() - 1);
      }
    }
  }
  // As with projects, index 0 means that nothing matched. Only the collection is forgotten here;
  // the project stays chosen and remembered.
  if (currentCollection_ && collectionPopUpButton_->indexOfSelectedItem() == 0) {
    currentCollection_ = nullptr;
    if (memory_) memory_->storeCollection(nullptr, documentID_);
  }
  // The reset above already ran this, but before the current collection was matched or forgotten,
  // so the controls have to be derived once more.
  updateCollectionUIVisibility();
}

void KARUploadPanel::updateCollectionUIVisibility() {
  collectionNameField_->setHidden(currentCollection_ != nullptr);
  // The first reset runs before the iteration section exists.
  if (!iterationOptions_ || !iterationDescriptionField_) return;
  iterationOptions_->setHidden(currentCollection_ == nullptr);
  // Without an existing collection there is no iteration to update. The row is set before the next
  // line reads it, which is what brings the description field back.
  if (!currentCollection_) iterationOptions_->selectCellAtRow(kNewIterationRow);
  iterationDescriptionField_->setHidden(iterationOptions_->selectedRow() != kNewIterationRow);
}

// Row 1 can be picked only if artboards are selected, and is then the default. With a count of 0
// the group keeps the row it already has.
void KARUploadPanel::refreshArtboardOptions() {
  const bool anySelected = selectedArtboardsCount_ > 0;
  if (auto cell = artboardOptions_->cellAtRow(kSelectedArtboardsRow)) cell->setEnabled(anySelected);
  if (anySelected) artboardOptions_->selectCellAtRow(kSelectedArtboardsRow);
}

void KARUploadPanel::setSubviewsEnabled(bool enabled) {
  KARUIUtils::enableSubviewsOfView(uploadView_, enabled);
  KARUIUtils::enableSubviewsOfView(actionsView_, enabled);
}

// The form with its buttons and the success message exclude each other; passing false brings the
// form back with its contents intact.
void KARUploadPanel::setSuccessViewVisible(bool visible) {
  uploadView_->setHidden(visible);
  actionsView_->setHidden(visible);
  successView_->setHidden(!visible);
}

// Gives 0 for ordering by position, the first item, and 1 for any other index.
std::uint64_t KARUploadPanel::orderByMethod() const { return orderByPopUpButton_->indexOfSelectedItem() == 0 ? 0 : 1; }

void KARUploadPanel::projectsPopUpButtonChanged(const Sender&) {
  // Item 0 is the new-project entry, so index 3 means the third project, k = 2, and index 0 gives
  // -1, which the range check turns into no project.
  const long k = projectsPopUpButton_->indexOfSelectedItem() - 1;
  currentProject_ = projects_ && k >= 0 && k < static_cast<long>(projects_->size()) ? (*projects_)[k] : nullptr;
  // The old collection belongs to the previous project. It must be cleared before
  // updateProjectState, which resets the collection menu only when there is no current collection.
  // The choice is not written to memory_ here.
  currentCollection_ = nullptr;
  updateProjectState();
}

void KARUploadPanel::collectionsPopUpButtonChanged(const Sender&) {
  // Same offset as in the project menu: with two collections, index 2 gives k = 1, the second one,
  // and index 0 gives none, which brings up the name field for a new collection.
  const long k = collectionPopUpButton_->indexOfSelectedItem() - 1;
  currentCollection_ =
      collections_ && k >= 0 && k < static_cast<long>(collections_->size()) ? (*collections_)[k] : nullptr;
  updateCollectionUIVisibility();
}

void KARUploadPanel::iterationOptionsChange(const Sender&) {
  iterationDescriptionField_->setHidden(iterationOptions_->selectedRow() != kNewIterationRow);
}

void KARUploadPanel::cancel(const Sender&) {
  if (auto delegate = delegate_.lock()) delegate->cancelUpload();
}

void KARUploadPanel::upload(const Sender&) {
  const long artboardRow = artboardOptions_->selectedRow();
  // A hidden group means that no collection exists yet, so its row does not count. With 3
  // artboards selected and no collection, the row may still say update, yet the task asks for a
  // new iteration.
  const bool newIteration =
      iterationOptions_->isHidden() || iterationOptions_->selectedRow() == kNewIterationRow;
  // The name fields are passed whether or not they are visible, next to the chosen project and
  // collection, which are null for new ones. Artboard row 0 stands for all artboards, so any other
  // row sets the selected-only flag.
  uploadTask_ = KARUploadTask::initWithProject(currentProject_, currentCollection_, newIteration,
                                               projectNameField_->stringValue(), collectionNameField_->stringValue(),
                                               artboardRow != 0, {}, iterationDescriptionField_->stringValue());
  if (auto delegate = delegate_.lock()) delegate->startUpload(uploadTask_);
}

void KARUploadPanel::updateConstraints() {
  auto panel = self();
  ConstraintMaker::update(stackView_, [&](ConstraintMaker& m) { m.edges().equalTo(panel); });
  ConstraintMaker::update(uploadView_, [&](ConstraintMaker& m) { m.width().equalTo(stackView_); });
  ConstraintMaker::update(artboardOptionsSpacing_, [&](ConstraintMaker& m) {
    m.width().equalTo(uploadView_);
    m.height().equalTo(1);
  });
  const std::shared_ptr<View> formRows[] = {artboardOptions_,      projectListHeader_,        projectsPopUpButton_,
                                            projectNameField_,     collectionNameHeaderField_, collectionPopUpButton_,
                                            collectionNameField_,  orderByHeader_,            orderByPopUpButton_,
                                            iterationOptions_,     iterationDescriptionField_};
  // The rows take the width of the form stack, which itself takes that of the outer stack and so
  // of the panel. A row added to the form has to be listed above to be stretched as well.
  for (const auto& row : formRows) {
    ConstraintMaker::update(row, [&](ConstraintMaker& m) { m.width().equalTo(uploadView_); });
  }
  ConstraintMaker::update(actionsView_, [&](ConstraintMaker& m) { m.width().equalTo(stackView_); });
  ConstraintMaker::update(cancelButton_, [&](ConstraintMaker& m) { m.width().equalTo(kButtonWidth); });
  ConstraintMaker::update(uploadButton_, [&](ConstraintMaker& m) { m.width().equalTo(kButtonWidth); });
  ConstraintMaker::update(successView_, [&](ConstraintMaker& m) { m.width().equalTo(stackView_); });
  ConstraintMaker::update(successImage_, [&](ConstraintMaker& m) { m.height().equalTo(kSuccessImageHeight); });
  View::updateConstraints();
}
