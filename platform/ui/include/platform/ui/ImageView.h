#pragma once
// Shows an image, scaled down proportionally when the frame is smaller and
// centred in the frame. Its intrinsic size is the image's (zero without one).

#include <memory>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {}) : View(frame) {}
  [[nodiscard]] static std::shared_ptr<ImageView> create(std::shared_ptr<Image> image = nullptr);

  [[nodiscard]] const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
  [[nodiscard]] Size intrinsicContentSize() const override;

 private:
  std::shared_ptr<Image> image_;
};

}  // namespace platform::ui
