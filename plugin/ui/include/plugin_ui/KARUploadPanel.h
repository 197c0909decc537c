#pragma once
// The upload form: project (listed or new, with a typed name), collection
// (likewise), artboard set (all or selected), upload order (position or
// name), new or updated iteration with a description, and the Cancel and
// Upload buttons; after a successful upload a success view takes its place.
//
// The form starts from the project and collection remembered for the
// document, shows them while the lists load, reselects them by resource name
// when the lists arrive and forgets (in the memory too) one that the service
// no longer lists. It asks its delegate for each chosen project's
// collections and cancels the previous request's ticket when it asks again;
// after any change of the project choice (also to a new project) a list
// asked for before is dropped when it comes.
// Upload builds a KARUploadTask (without artboards) and hands it over.
//
// Pop-up items map to lists by subtraction: item 0 is always the new project
// (collection), item i the list's element i - 1.
//
// Main thread only. Made by initWithArtboards (always through shared_ptr);
// holds its delegate weakly and everything else strongly. The controls'
// actions hold the panel weakly.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/RadioMatrix.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "plugin_ui/KARUploadPanelDelegate.h"

class BNXServiceTicket;
class KARUploadTask;
class KARUserDefaultsManager;

class KARUploadPanel : public platform::ui::View {
 public:
  using ProjectRef = std::shared_ptr<BNXCobrinLumora_Project>;
  using FileRef = std::shared_ptr<BNXCobrinLumora_File>;
  using Sender = std::shared_ptr<platform::ui::Control>;

  // Builds the whole form for a page with that many artboards (and selected
  // ones), starting from what the memory holds for the document.
  [[nodiscard]] static std::shared_ptr<KARUploadPanel> initWithArtboards(
      std::int32_t artboardsCount, std::int32_t selectedArtboardsCount, std::string documentID,
      std::shared_ptr<KARUserDefaultsManager> userDefaultsManager);

  [[nodiscard]] std::shared_ptr<KARUploadPanelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KARUploadPanelDelegate>& delegate) { delegate_ = delegate; }

  // Fills the project pop-up from the list (nothing when it is the list
  // already held), reselects or forgets the remembered project, then asks
  // for the selected project's collections.
  void setProjects(const KARProjectList& projects);
  // Enables or disables the controls of the form and of the button row.
  void setSubviewsEnabled(bool enabled);
  // "Selected artboards" is enabled exactly when some are selected, and then
  // chosen. Needed after enabling the form, which enables every row.
  void refreshArtboardOptions();
  // true: only the success view shows; false: only the form and buttons.
  void setSuccessViewVisible(bool visible);
  // 0 for "Artboard position", 1 for "Artboard name".
  [[nodiscard]] std::uint64_t orderByMethod() const;

  // Control actions (the sender is not used).
  void projectsPopUpButtonChanged(const Sender& sender);
  void collectionsPopUpButtonChanged(const Sender& sender);
  void iterationOptionsChange(const Sender& sender);
  void cancel(const Sender& sender);
  void upload(const Sender& sender);

  // Installs the form's constraints (update form), then the base class's.
  void updateConstraints() override;

  // State.
  [[nodiscard]] std::int32_t artboardsCount() const { return artboardsCount_; }
  void setArtboardsCount(std::int32_t count) { artboardsCount_ = count; }
  [[nodiscard]] std::int32_t selectedArtboardsCount() const { return selectedArtboardsCount_; }
  void setSelectedArtboardsCount(std::int32_t count) { selectedArtboardsCount_ = count; }
  [[nodiscard]] const std::string& documentID() const { return documentID_; }
  void setDocumentID(std::string documentID) { documentID_ = std::move(documentID); }
  [[nodiscard]] const std::shared_ptr<KARUserDefaultsManager>& userDefaultsManager() const { return memory_; }
  void setUserDefaultsManager(std::shared_ptr<KARUserDefaultsManager> memory) { memory_ = std::move(memory); }
  [[nodiscard]] const KARProjectList& projects() const { return projects_; }
  [[nodiscard]] const KARCollectionList& collections() const { return collections_; }
  void setCollections(KARCollectionList collections) { collections_ = std::move(collections); }
  [[nodiscard]] const ProjectRef& currentProject() const { return currentProject_; }
  void setCurrentProject(ProjectRef project) { currentProject_ = std::move(project); }
  [[nodiscard]] const FileRef& currentCollection() const { return currentCollection_; }
  void setCurrentCollection(FileRef collection) { currentCollection_ = std::move(collection); }
  [[nodiscard]] const std::shared_ptr<BNXServiceTicket>& collectionListRequest() const { return collectionListRequest_; }
  void setCollectionListRequest(std::shared_ptr<BNXServiceTicket> ticket) { collectionListRequest_ = std::move(ticket); }
  // The task built by the last press of Upload; nullptr before.
  [[nodiscard]] const std::shared_ptr<KARUploadTask>& uploadTask() const { return uploadTask_; }
  void setUploadTask(std::shared_ptr<KARUploadTask> task) { uploadTask_ = std::move(task); }

  // Views.
  [[nodiscard]] const std::shared_ptr<platform::ui::StackView>& stackView() const { return stackView_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::StackView>& uploadView() const { return uploadView_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::StackView>& actionsView() const { return actionsView_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::StackView>& successView() const { return successView_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& projectListHeader() const { return projectListHeader_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& collectionNameHeaderField() const {
    return collectionNameHeaderField_;
  }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& orderByHeader() const { return orderByHeader_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::PopUpButton>& projectsPopUpButton() const { return projectsPopUpButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::PopUpButton>& collectionPopUpButton() const {
    return collectionPopUpButton_;
  }
  [[nodiscard]] const std::shared_ptr<platform::ui::PopUpButton>& orderByPopUpButton() const { return orderByPopUpButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& projectNameField() const { return projectNameField_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& collectionNameField() const { return collectionNameField_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::View>& artboardOptionsSpacing() const { return artboardOptionsSpacing_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::RadioMatrix>& artboardOptions() const { return artboardOptions_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::RadioMatrix>& iterationOptions() const { return iterationOptions_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& iterationDescriptionField() const {
    return iterationDescriptionField_;
  }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& uploadButton() const { return uploadButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::ImageView>& successImage() const { return successImage_; }

  // Only initWithArtboards can make the token, so no half-built panel escapes.
  class Token {
    friend class KARUploadPanel;
    Token() = default;
  };
  KARUploadPanel(Token, std::int32_t artboardsCount, std::int32_t selectedArtboardsCount, std::string documentID,
                 std::shared_ptr<KARUserDefaultsManager> userDefaultsManager);

 private:
  [[nodiscard]] std::shared_ptr<KARUploadPanel> self();
  void build();
  void showProjectsUI();
  void showCollectionsUI();
  void showArtboardsUI();
  void showOrderByUI();
  void showIterationsUI();
  void showActionsUI();
  void showSuccessUI();
  void updateProjectState();
  void updateProjectUIVisibility();
  void updateCollectionUIVisibility();
  void resetCollectionPopUp(const std::string& title);
  void collectionListRequestCompletion(const KARCollectionList& collections);

  std::weak_ptr<KARUploadPanelDelegate> delegate_;
  std::int32_t artboardsCount_;
  std::int32_t selectedArtboardsCount_;
  std::string documentID_;
  std::shared_ptr<KARUserDefaultsManager> memory_;
  KARProjectList projects_;
  KARCollectionList collections_;
  ProjectRef currentProject_;
  FileRef currentCollection_;
  std::shared_ptr<BNXServiceTicket> collectionListRequest_;
  // Numbers the project choices: a collection list asked for any but the
  // latest one is dropped, even from a delegate that answers a cancelled
  // request.
  std::uint64_t collectionRequestSerial_ = 0;
  std::shared_ptr<KARUploadTask> uploadTask_;

  std::shared_ptr<platform::ui::StackView> stackView_;
  std::shared_ptr<platform::ui::StackView> uploadView_;
  std::shared_ptr<platform::ui::StackView> actionsView_;
  std::shared_ptr<platform::ui::StackView> successView_;
  std::shared_ptr<platform::ui::TextField> projectListHeader_;
  std::shared_ptr<platform::ui::TextField> collectionNameHeaderField_;
  std::shared_ptr<platform::ui::TextField> orderByHeader_;
  std::shared_ptr<platform::ui::PopUpButton> projectsPopUpButton_;
  std::shared_ptr<platform::ui::PopUpButton> collectionPopUpButton_;
  std::shared_ptr<platform::ui::PopUpButton> orderByPopUpButton_;
  std::shared_ptr<platform::ui::TextField> projectNameField_;
  std::shared_ptr<platform::ui::TextField> collectionNameField_;
  std::shared_ptr<platform::ui::View> artboardOptionsSpacing_;
  std::shared_ptr<platform::ui::RadioMatrix> artboardOptions_;
  std::shared_ptr<platform::ui::RadioMatrix> iterationOptions_;
  std::shared_ptr<platform::ui::TextField> iterationDescriptionField_;
  std::shared_ptr<platform::ui::Button> cancelButton_;
  std::shared_ptr<platform::ui::Button> uploadButton_;
  std::shared_ptr<platform::ui::ImageView> successImage_;
};
