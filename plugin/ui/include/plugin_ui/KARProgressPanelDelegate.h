#pragma once
// What the progress panel tells its owner (the window controller). Held
// weakly by the panel; called on the main thread from the panel's buttons,
// after the panel has set its own state.

#include <memory>

class KARProgressPanel;

class KARProgressPanelDelegate {
 public:
  virtual ~KARProgressPanelDelegate() = default;
  // The cancel button was pressed: the panel shows "Canceling upload...",
  // is no longer uploading and ignores later file reports of the run.
  virtual void progressPanelCancelUpload(const std::shared_ptr<KARProgressPanel>& panel) = 0;
  // The retry button was pressed: the panel shows its cancel button again.
  virtual void progressPanelRetryUpload(const std::shared_ptr<KARProgressPanel>& panel) = 0;
};
