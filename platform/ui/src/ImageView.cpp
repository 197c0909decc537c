/*
 * Builds a view sized to its image, or to zero without one, and reports that same size to layout
 * as content size.
 */
#include "platform/ui/ImageView.h"

namespace platform::ui {

std::shared_ptr<ImageView> ImageView::create(std::shared_ptr<Image> image) {
  auto view = std::make_shared<ImageView>(Rect{0, 0, image ? image->size().width : 0, image ? image->size().height : 0});
  view->setImage(std::move(image));
  return view;
}

Size ImageView::intrinsicContentSize() const { return image_ ? image_->size() : Size{0, 0}; }

}  // namespace platform::ui
