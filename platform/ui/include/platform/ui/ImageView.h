#pragma once
// Shows an image, scaled down proportionally when the frame is smaller and
// centred in the frame. Its intrinsic size is the image's (zero without one).
// Like the toolkit's image view it is a control (enabled state, action),
// though a click does nothing.

#include <memory>

#include "platform/ui/Image.h"
#include "platform/ui/Control.h"

namespace platform::ui {

class ImageView : public Control {
 public:
  explicit ImageView(Rect frame = {}) : Control(frame) {}
  [[nodiscard]] static std::shared_ptr<ImageView> create(std::shared_ptr<Image> image = nullptr);

  [[nodiscard]] const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
  [[nodiscard]] Size intrinsicContentSize() const override;

 private:
  std::shared_ptr<Image> image_;
};

}  // namespace platform::ui
