#pragma once
// What the connection-error screen tells its owner (the window controller).
// Held weakly by the screen; called on the main thread.

#include <memory>

class KARConnectionErrorController;

class KARConnectionErrorControllerDelegate {
 public:
  virtual ~KARConnectionErrorControllerDelegate() = default;
  // The Close button was pressed.
  virtual void dismissConnectionErrorPanel(const std::shared_ptr<KARConnectionErrorController>& controller) = 0;
};
