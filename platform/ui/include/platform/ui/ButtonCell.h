#pragma once
// One cell of a radio matrix: title, type, enabled and on/off state.
// Cells are shared objects so a caller can change one row in place.

#include <memory>
#include <string>

namespace platform::ui {

enum class ButtonType { Switch = 3, Radio = 4, MomentaryPushIn = 7 };

class ButtonCell {
 public:
  explicit ButtonCell(std::string title = {}) : title_(std::move(title)) {}
  [[nodiscard]] static std::shared_ptr<ButtonCell> create(std::string title = {}) {
    return std::make_shared<ButtonCell>(std::move(title));
  }
  [[nodiscard]] std::shared_ptr<ButtonCell> copy() const { return std::make_shared<ButtonCell>(*this); }

  [[nodiscard]] const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  [[nodiscard]] ButtonType buttonType() const { return type_; }
  void setButtonType(ButtonType type) { type_ = type; }
  [[nodiscard]] bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  [[nodiscard]] bool state() const { return on_; }
  void setState(bool on) { on_ = on; }

 private:
  std::string title_;
  ButtonType type_ = ButtonType::MomentaryPushIn;
  bool enabled_ = true;
  bool on_ = false;
};

}  // namespace platform::ui
