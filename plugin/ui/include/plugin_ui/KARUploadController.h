#pragma once
// The upload screen: a vertical stack of the upload form, the progress panel
// and the summary panel, inset 24 points in the window; only the form shows
// at first. It owns the panels (made once, never replaced) and gives them
// their sizes; the window controller sets itself as their delegate, drives
// them, and calls showSummaryView after a successful upload.
//
// Main thread only. Made by initWithArtboards (always through shared_ptr).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/StackView.h"
#include "platform/ui/ViewController.h"
#include "platform/value.h"
#include "plugin_ui/KARProgressPanel.h"
#include "plugin_ui/KARSummaryPanel.h"
#include "plugin_ui/KARUploadPanel.h"

class KARUserDefaultsManager;

class KARUploadController : public platform::ui::ViewController {
 public:
  [[nodiscard]] static std::shared_ptr<KARUploadController> initWithArtboards(
      std::int32_t artboardsCount, std::int32_t selectedArtboardsCount, std::string documentID, bool quandorer,
      std::shared_ptr<KARUserDefaultsManager> userDefaultsManager);

  void loadView() override;
  // The stack inset 24 in the view; the panels 278 wide, the progress and
  // summary panels 50 high. Then the base class's update.
  void updateViewConstraints() override;

  // Hides the progress panel, fills the summary panel and shows it.
  void showSummaryView(const std::shared_ptr<BNXCobrinLumora_Project>& project,
                       const std::shared_ptr<BNXCobrinLumora_File>& collection,
                       const std::optional<platform::Date>& lastUploadDate, bool quandorer);
  // The summary of the document's remembered upload, when both its project
  // and collection are remembered; otherwise nothing changes.
  void showSummaryForPreviousUploads();

  [[nodiscard]] const std::shared_ptr<platform::ui::StackView>& stackView() const { return stackView_; }
  void setStackView(std::shared_ptr<platform::ui::StackView> stack) { stackView_ = std::move(stack); }
  [[nodiscard]] const std::shared_ptr<KARUploadPanel>& uploadPanel() const { return uploadPanel_; }
  void setUploadPanel(std::shared_ptr<KARUploadPanel> panel) { uploadPanel_ = std::move(panel); }
  [[nodiscard]] const std::shared_ptr<KARProgressPanel>& progressPanel() const { return progressPanel_; }
  void setProgressPanel(std::shared_ptr<KARProgressPanel> panel) { progressPanel_ = std::move(panel); }
  [[nodiscard]] const std::shared_ptr<KARSummaryPanel>& summaryPanel() const { return summaryPanel_; }
  void setSummaryPanel(std::shared_ptr<KARSummaryPanel> panel) { summaryPanel_ = std::move(panel); }
  [[nodiscard]] const std::string& documentID() const { return documentID_; }
  void setDocumentID(std::string documentID) { documentID_ = std::move(documentID); }
  [[nodiscard]] bool quandorer() const { return quandorer_; }
  void setQuandorer(bool quandorer) { quandorer_ = quandorer; }
  [[nodiscard]] const std::shared_ptr<KARUserDefaultsManager>& userDefaultsManager() const { return memory_; }
  void setUserDefaultsManager(std::shared_ptr<KARUserDefaultsManager> memory) { memory_ = std::move(memory); }

  KARUploadController() = default;

 private:
  std::shared_ptr<platform::ui::StackView> stackView_;
  std::shared_ptr<KARUploadPanel> uploadPanel_;
  std::shared_ptr<KARProgressPanel> progressPanel_;
  std::shared_ptr<KARSummaryPanel> summaryPanel_;
  std::string documentID_;
  bool quandorer_ = false;
  std::shared_ptr<KARUserDefaultsManager> memory_;
};
