/*
 * Turns a block of chained statements into LayoutConstraints on one view. Each Item holds a list
 * of attributes plus its target, constant and insets, and constraints() expands it into one
 * constraint per attribute. install() runs the block, expands all items, and only then touches the
 * view. Misuse throws std::logic_error.
 */
#include "platform/ui/ConstraintMaker.h"

#include <stdexcept>

#include "platform/ui/View.h"

namespace platform::ui {

ConstraintMaker::Item& ConstraintMaker::Item::equalTo(const std::shared_ptr<View>& other) {
  if (!other) throw std::logic_error("constraint to a missing view");
  second_ = other;
  // Each attribute is paired with the same one of the other view: left with left, width with
  // width.
  secondAttributes_ = attributes_;
  hasSecond_ = true;
  complete_ = true;
  return *this;
}

ConstraintMaker::Item& ConstraintMaker::Item::equalTo(const LayoutAnchor& anchor) {
  if (attributes_.size() != 1) throw std::logic_error("an anchor stands for one attribute");
  // An anchor holds its view weakly. One taken in the view's own constructor is empty and fails
  // here too, because no shared_ptr owns the view yet.
  if (anchor.view.expired()) throw std::logic_error("constraint to a view that is not owned by a shared_ptr");
  if (isHorizontal(anchor.attribute) != isHorizontal(attributes_.front())) {
    throw std::logic_error("constraint between attributes of different axes");
  }
  second_ = anchor.view;
  secondAttributes_ = {anchor.attribute};
  hasSecond_ = true;
  complete_ = true;
  return *this;
}

ConstraintMaker::Item& ConstraintMaker::Item::equalTo(double constant) {
  for (auto attribute : attributes_) {
    if (!isSize(attribute)) throw std::logic_error("only a size can equal a constant");
  }
  hasSecond_ = false;
  // Added rather than assigned, so offset() may come before or after: equalTo(100).offset(5) gives
  // 105.
  constant_ += constant;
  complete_ = true;
  return *this;
}

ConstraintMaker::Item& ConstraintMaker::Item::offset(double amount) {
  constant_ += amount;
  return *this;
}

ConstraintMaker::Item& ConstraintMaker::Item::insets(EdgeInsets insets) {
  if (attributes_.size() != 4) throw std::logic_error("insets apply to edges only");
  insets_ = insets;
  return *this;
}

// Offset and insets add up. Edges with an offset of 5 and insets of 10 give constants of 15 for
// left and top, and -5 for right and bottom.
std::vector<LayoutConstraint> ConstraintMaker::Item::constraints() const {
  if (!complete_) throw std::logic_error("constraint without equalTo");
  std::vector<LayoutConstraint> out;
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    LayoutConstraint c;
    c.firstAttribute = attributes_[i];
    c.hasSecondItem = hasSecond_;
    if (hasSecond_) {
      c.secondItem = second_;
      c.secondAttribute = secondAttributes_[i];
    }
    c.constant = constant_;
    // A positive offset moves right or down, so insets pull the far edges back.
    switch (attributes_[i]) {
      case LayoutAttribute::Top: c.constant += insets_.top; break;
      case LayoutAttribute::Left: c.constant += insets_.left; break;
      case LayoutAttribute::Bottom: c.constant -= insets_.bottom; break;
      case LayoutAttribute::Right: c.constant -= insets_.right; break;
      default: break;
    }
    out.push_back(c);
  }
  return out;
}

ConstraintMaker::Item& ConstraintMaker::add(std::vector<LayoutAttribute> attributes) {
  items_.push_back(Item(std::move(attributes)));
  return items_.back();
}

void ConstraintMaker::make(const std::shared_ptr<View>& view, const Block& block) { install(view, block, false); }

void ConstraintMaker::update(const std::shared_ptr<View>& view, const Block& block) { install(view, block, true); }

void ConstraintMaker::install(const std::shared_ptr<View>& view, const Block& block, bool updating) {
  if (!view) throw std::logic_error("constraints for a missing view");
  ConstraintMaker maker;
  block(maker);
  // Check every item before installing any, so a faulty block leaves nothing behind.
  std::vector<LayoutConstraint> stated;
  for (const auto& item : maker.items_) {
    for (auto& c : item.constraints()) stated.push_back(std::move(c));
  }
  // Turned off only after every item has passed, so a throwing block also leaves the view's own
  // frame handling as it was.
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  for (auto& c : stated) {
    if (updating) {
      // A match goes by views and attributes, not by the constant. Updating a width of 100 to 120
      // therefore changes the one installed constraint, which lets an update block run on every
      // layout pass without piling up duplicates. Constraints the block no longer states stay
      // installed.
      if (LayoutConstraint* installed = view->findMatchingConstraint(c)) {
        installed->constant = c.constant;
        continue;
      }
    }
    view->addConstraint(std::move(c));
  }
}

}  // namespace platform::ui
