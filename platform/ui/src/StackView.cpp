/*
 * Keeps an ordered list of views, each in a leading, center or trailing group, along with the
 * spacing between them. The list holds weak references, while the superview link made by
 * addSubview owns the views. Spacing set for one view takes precedence over the common spacing.
 */
#include "platform/ui/StackView.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<StackView> StackView::create() { return std::make_shared<StackView>(); }

void StackView::addView(const std::shared_ptr<View>& view, StackGravity gravity) {
  if (!view) return;
  // Adding a view again moves it to the end of its new group, and its custom spacing is forgotten.
  removeView(view);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(view);
  arranged_.push_back({view, gravity});
}

void StackView::removeView(const std::shared_ptr<View>& view) {
  arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(),
                                 [&](const Arranged& a) { return a.view.lock() == view; }),
                  arranged_.end());
  // The map is keyed by address, so a leftover entry could apply to another view created later at
  // the same place.
  customSpacing_.erase(view.get());
  if (view && view->superview().get() == this) view->removeFromSuperview();
}

std::vector<std::shared_ptr<View>> StackView::views(StackGravity gravity) const {
  std::vector<std::shared_ptr<View>> out;
  for (const auto& a : arranged_) {
    if (a.gravity != gravity) continue;
    // A view that no longer exists is passed over.
    if (auto v = a.view.lock()) out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::shared_ptr<View>> StackView::arrangedSubviews() const {
  std::vector<std::shared_ptr<View>> out;
  // Group order comes before the order of adding: A trailing, then B and C leading, gives B, C, A.
  for (auto g : {StackGravity::Leading, StackGravity::Center, StackGravity::Trailing}) {
    auto part = views(g);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void StackView::setCustomSpacing(double spacing, const std::shared_ptr<View>& afterView) {
  if (afterView) customSpacing_[afterView.get()] = spacing;
}

std::optional<double> StackView::customSpacingAfterView(const std::shared_ptr<View>& view) const {
  auto it = customSpacing_.find(view.get());
  if (it == customSpacing_.end()) return std::nullopt;
  return it->second;
}

// Gives the spacing to use after the view, whereas customSpacingAfterView tells whether one was
// set for it at all.
double StackView::spacingAfter(const View& view) const {
  auto it = customSpacing_.find(&view);
  return it == customSpacing_.end() ? spacing_ : it->second;
}

}  // namespace platform::ui
