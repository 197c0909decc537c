#pragma once
// A modal alert: message, informative text and buttons in the order added
// (the first rightmost, pressed by Return). runModal() shows the alert's
// window and answers kAlertFirstButtonReturn (1000) for the first button,
// 1001 for the second, and so on; the window hides again before it returns.
//
// The window exists from creation so callers can style it (dark look); it
// is titled with the application's name (HostInfo's process name).
// Main thread only.

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class Button;
class Window;

class Alert : public std::enable_shared_from_this<Alert> {
 public:
  [[nodiscard]] static std::shared_ptr<Alert> create();

  [[nodiscard]] const std::string& messageText() const { return messageText_; }
  void setMessageText(std::string text) { messageText_ = std::move(text); }
  [[nodiscard]] const std::string& informativeText() const { return informativeText_; }
  void setInformativeText(std::string text) { informativeText_ = std::move(text); }

  std::shared_ptr<Button> addButtonWithTitle(std::string title);
  [[nodiscard]] const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
  [[nodiscard]] const std::shared_ptr<Window>& window() const { return window_; }

  // Without buttons an "OK" button is added first.
  long runModal();

  // The alert's content width in points.
  static constexpr double kContentWidth = 260;

 private:
  Alert();
  void buildContent();

  std::string messageText_;
  std::string informativeText_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::shared_ptr<Window> window_;
};

}  // namespace platform::ui
