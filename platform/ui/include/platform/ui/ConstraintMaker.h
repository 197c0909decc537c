#pragma once
// The constraint builder: states equality constraints for one view.
//
//   ConstraintMaker::make(label, [&](ConstraintMaker& m) {
//     m.top().equalTo(logo->bottomAnchor()).offset(20);
//     m.width().equalTo(root);                 // root's width
//     m.left().equalTo(root->centerXAnchor()).offset(-button->frame().width / 2);
//     m.height().equalTo(40);
//   });
//   ConstraintMaker::update(stack, [&](ConstraintMaker& m) { m.edges().equalTo(self).insets(EdgeInsets::all(24)); });
//
// make() installs every stated constraint. update() installs those that are
// new and, for one with the same views and attributes as an installed one,
// only replaces its constant, so calling it on every layout pass never grows
// the set. Both turn off the view's frame translation.
//
// Misuse (a position set to a bare constant, attributes of two different
// axes, insets on something other than edges, an item without equalTo, a view
// not owned by a shared_ptr) throws std::logic_error.
//
// Main thread only; the block runs synchronously inside make()/update().

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/LayoutConstraint.h"

namespace platform::ui {

class View;

class ConstraintMaker {
 public:
  // One or more attributes of the view being constrained.
  class Item {
   public:
    // The same attribute(s) of another view.
    Item& equalTo(const std::shared_ptr<View>& other);
    // One attribute of another view (mixed attributes allowed on one axis).
    Item& equalTo(const LayoutAnchor& anchor);
    // A size equal to a constant.
    Item& equalTo(double constant);
    // Added to the constant.
    Item& offset(double amount);
    // For edges(): each edge moves inwards by its inset.
    Item& insets(EdgeInsets insets);

   private:
    friend class ConstraintMaker;
    explicit Item(std::vector<LayoutAttribute> attributes) : attributes_(std::move(attributes)) {}
    [[nodiscard]] std::vector<LayoutConstraint> constraints() const;

    std::vector<LayoutAttribute> attributes_;
    std::weak_ptr<View> second_;
    std::vector<LayoutAttribute> secondAttributes_;
    bool hasSecond_ = false;
    bool complete_ = false;
    double constant_ = 0;
    EdgeInsets insets_;
  };

  using Block = std::function<void(ConstraintMaker&)>;

  static void make(const std::shared_ptr<View>& view, const Block& block);
  static void update(const std::shared_ptr<View>& view, const Block& block);

  Item& left() { return add({LayoutAttribute::Left}); }
  Item& right() { return add({LayoutAttribute::Right}); }
  Item& top() { return add({LayoutAttribute::Top}); }
  Item& bottom() { return add({LayoutAttribute::Bottom}); }
  Item& width() { return add({LayoutAttribute::Width}); }
  Item& height() { return add({LayoutAttribute::Height}); }
  Item& centerX() { return add({LayoutAttribute::CenterX}); }
  Item& centerY() { return add({LayoutAttribute::CenterY}); }
  // Top, left, bottom and right together.
  Item& edges() {
    return add({LayoutAttribute::Top, LayoutAttribute::Left, LayoutAttribute::Bottom, LayoutAttribute::Right});
  }

 private:
  ConstraintMaker() = default;
  Item& add(std::vector<LayoutAttribute> attributes);
  static void install(const std::shared_ptr<View>& view, const Block& block, bool updating);

  std::deque<Item> items_;  // stable references for chaining
};

}  // namespace platform::ui
