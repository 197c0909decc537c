#pragma once
// What the summary panel tells its owner (the window controller). Held
// weakly by the panel; called on the main thread.

#include <memory>

class KARSummaryPanel;

class KARSummaryPanelDelegate {
 public:
  virtual ~KARSummaryPanelDelegate() = default;
  // The View button has just handed the collection's page to the browser.
  virtual void viewCollectionClick(const std::shared_ptr<KARSummaryPanel>& panel) = 0;
};
