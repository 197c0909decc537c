#pragma once
// Follows one upload run on the upload screen: a bold header, a progress
// bar, a detail line with the counts, and two icon buttons in one place
// (cancel while a run is counted, retry after a failed run). Keeps the
// counters of the current run; tells its delegate when the user cancels or
// retries.
//
// The window controller drives it: showImageGenerationMessage before the
// export, startUploadWithTotalNumberOfFiles with the exported count, one
// incrementNumberOfUploadedFilesWithError per finished file, showErrorMessage
// for a failed run; it reads uploading when the window closes.
//
// Main thread only. Made by initWithFrame (always through shared_ptr); holds
// its delegate weakly; the buttons' actions hold the panel weakly.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/ui/Button.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "plugin_ui/KARProgressPanelDelegate.h"

class KARProgressPanel : public platform::ui::View {
 public:
  using Sender = std::shared_ptr<platform::ui::Control>;

  [[nodiscard]] static std::shared_ptr<KARProgressPanel> initWithFrame(platform::ui::Rect frame);

  // Indeterminate animating bar, "Generating images...", empty detail line.
  void showImageGenerationMessage();
  // Starts counting a run of `total` files: uploading (unless there is no
  // file to count), counters cleared, cancel shown and enabled, retry
  // hidden, "Uploading...".
  void startUploadWithTotalNumberOfFiles(std::int64_t total);
  // One file of the run finished (error: it failed). Ignored after a cancel.
  // The run stops uploading when every file has been counted.
  void incrementNumberOfUploadedFilesWithError(const platform::ErrorRef& error);
  // Error state: the header as given, the connection hint and the failed
  // count below, cancel hidden and retry shown. Counters, bar and uploading stay.
  void showErrorMessage(const std::string& message);
  void setProgressHeaderText(const std::string& header, const std::string& bodyText);
  // Bar, header and detail line from the counters.
  void updateProgressUI();

  // Button actions.
  void cancel(const Sender& sender);
  void retry(const Sender& sender);

  void updateConstraints() override;

  [[nodiscard]] std::shared_ptr<KARProgressPanelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KARProgressPanelDelegate>& delegate) { delegate_ = delegate; }
  [[nodiscard]] bool cancelled() const { return cancelled_; }
  void setCancelled(bool cancelled) { cancelled_ = cancelled; }
  [[nodiscard]] bool uploading() const { return uploading_; }
  void setUploading(bool uploading) { uploading_ = uploading; }
  [[nodiscard]] std::int64_t numberOfUploadedFiles() const { return uploaded_; }
  void setNumberOfUploadedFiles(std::int64_t n) { uploaded_ = n; }
  [[nodiscard]] std::int64_t totalNumberOfFiles() const { return total_; }
  void setTotalNumberOfFiles(std::int64_t n) { total_ = n; }
  [[nodiscard]] std::int64_t numberOfFailedUploadedFiles() const { return failed_; }
  void setNumberOfFailedUploadedFiles(std::int64_t n) { failed_ = n; }

  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& progressHeaderField() const { return header_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::ProgressIndicator>& progressIndicator() const { return bar_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& retryUploadButton() const { return retryButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& cancelUploadButton() const { return cancelButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& progressUpdateField() const { return detail_; }

  // Only initWithFrame can make the token, so no half-built panel escapes.
  class Token {
    friend class KARProgressPanel;
    Token() = default;
  };
  KARProgressPanel(Token, platform::ui::Rect frame) : View(frame) {}

 private:
  void build();
  void startIndeterminate();
  [[nodiscard]] std::string failuresText() const;  // "(N failed uploads)", or empty

  std::weak_ptr<KARProgressPanelDelegate> delegate_;
  bool cancelled_ = false;
  bool uploading_ = false;
  std::int64_t uploaded_ = 0;
  std::int64_t total_ = 0;
  std::int64_t failed_ = 0;

  std::shared_ptr<platform::ui::TextField> header_;
  std::shared_ptr<platform::ui::ProgressIndicator> bar_;
  std::shared_ptr<platform::ui::Button> retryButton_;
  std::shared_ptr<platform::ui::Button> cancelButton_;
  std::shared_ptr<platform::ui::TextField> detail_;
};
