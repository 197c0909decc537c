/*
 * Turns constraints, stack rules and content sizes into frames, solving x and width first, then y
 * and height, because a height can depend on the width. The tree is flattened into a list with
 * parents ahead of children, and on each axis the hard equations enter a LinearSystem before the
 * defaults. Defaults are then tried from strongest to weakest until no variable is open. A
 * contradicting equation is dropped, so the order of adding is the order of priority. Results are
 * in root coordinates until the end.
 */
#include "platform/ui/LayoutEngine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

#include "LinearSystem.h"
#include "platform/ui/StackView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

// The view pointer is not owning, so the tree must stay alive and unchanged while a solve runs. A
// node's place in the list is its number in the equations.
struct Node {
  View* view;
  int parent;          // -1 for the root
  bool arranged;       // placed by its superview, a stack
};

using detail::LinearSystem;
using Term = LinearSystem::Term;

// One axis of the tree: a position and a size per view, in root coordinates.
class AxisSolver {
 public:
  // Node i has variables 2i for position and 2i + 1 for size, so node 3 uses 6 and 7. The widths
  // may be null for the horizontal pass, but the vertical one reads them in intrinsic.
  AxisSolver(const std::vector<Node>& nodes, const std::unordered_map<const View*, int>& index, bool horizontal,
             const std::vector<double>* solvedWidths)
      : nodes_(nodes), index_(index), horizontal_(horizontal), widths_(solvedWidths), system_(nodes.size() * 2),
        sizeConstrained_(nodes.size(), false) {}

  void run() {
    collectEquations();
    solve(false);
  }

  [[nodiscard]] double pos(int node) const { return system_.value(posVar(node)); }
  [[nodiscard]] double size(int node) const { return system_.value(sizeVar(node)); }

 private:
  static int posVar(int node) { return node * 2; }
  static int sizeVar(int node) { return node * 2 + 1; }
  [[nodiscard]] bool known(int var) const { return system_.isKnown(var); }

  [[nodiscard]] double frameOrigin(int node) const {
    Rect f = nodes_[node].view->frame();
    return horizontal_ ? f.x : f.y;
  }
  [[nodiscard]] double frameLength(int node) const {
    Rect f = nodes_[node].view->frame();
    return horizontal_ ? f.width : f.height;
  }
  [[nodiscard]] double intrinsic(int node) const {
    const View& v = *nodes_[node].view;
    if (horizontal_) return v.intrinsicContentSize().width;
    return v.intrinsicHeightForWidth((*widths_)[node]);
  }

  // A default: a variable takes a value (true when that taught the system something).
  bool set(int var, double v) { return system_.add({{var, 1}}, v); }

  // Adds the terms of view.attribute (scaled) to an equation's left side.
  static void addTerms(std::vector<Term>& terms, int node, LayoutAttribute attribute, double scale) {
    // Edges and centres are rewritten over position and size: right is pos + size, centre is pos +
    // size / 2. With a scale of -1, a right edge adds -pos and -size.
    switch (attribute) {
      case LayoutAttribute::Left:
      case LayoutAttribute::Top: terms.push_back({posVar(node), scale}); break;
      case LayoutAttribute::Right:
      case LayoutAttribute::Bottom:
        terms.push_back({posVar(node), scale});
        terms.push_back({sizeVar(node), scale});
        break;
      case LayoutAttribute::CenterX:
      case LayoutAttribute::CenterY:
        terms.push_back({posVar(node), scale});
        terms.push_back({sizeVar(node), scale / 2});
        break;
      case LayoutAttribute::Width:
      case LayoutAttribute::Height: terms.push_back({sizeVar(node), scale}); break;
    }
  }

  [[nodiscard]] bool onAxis(LayoutAttribute a) const { return isHorizontal(a) == horizontal_; }

  [[nodiscard]] std::vector<int> visibleArranged(const StackView& stack, StackGravity gravity) const {
    std::vector<int> out;
    for (const auto& v : stack.views(gravity)) {
      auto it = index_.find(v.get());
      // A view that is hidden, outside the solved tree or under another superview takes no part in
      // the stack's equations, so it leaves no gap.
      if (it != index_.end() && !v->isHidden() && v->superview().get() == &stack) out.push_back(it->second);
    }
    return out;
  }
  [[nodiscard]] std::vector<int> allVisibleArranged(const StackView& stack) const {
    std::vector<int> out;
    for (auto g : {StackGravity::Leading, StackGravity::Center, StackGravity::Trailing}) {
      auto part = visibleArranged(stack, g);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  [[nodiscard]] double leadingInset(const StackView& s) const {
    return horizontal_ ? s.edgeInsets().left : s.edgeInsets().top;
  }
  [[nodiscard]] double trailingInset(const StackView& s) const {
    return horizontal_ ? s.edgeInsets().right : s.edgeInsets().bottom;
  }
  [[nodiscard]] bool isMainAxis(const StackView& s) const {
    return (s.orientation() == Orientation::Horizontal) == horizontal_;
  }
  [[nodiscard]] const StackView& stackAt(int node) const { return static_cast<const StackView&>(*nodes_[node].view); }

  // Each view follows the one before it at its spacing.
  void chain(const StackView& stack, const std::vector<int>& group) {
    // Adds pos(b) = pos(a) + size(a) + spacing: with a at 10, 50 wide and a spacing of 8, b starts
    // at 68. A group of one view adds nothing.
    for (std::size_t k = 1; k < group.size(); ++k) {
      int a = group[k - 1];
      int b = group[k];
      system_.add({{posVar(b), 1}, {posVar(a), -1}, {sizeVar(a), -1}}, stack.spacingAfter(*nodes_[a].view));
    }
  }

  void collectEquations() {
    system_.add({{posVar(0), 1}}, 0);
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      const Node& n = nodes_[i];
      // A view placed by its frame gets hard equations ahead of its own constraints, which
      // therefore lose where they disagree. An arranged view is left out because its position
      // comes from the stack.
      if (i != 0 && n.view->translatesAutoresizingMaskIntoConstraints() && !n.arranged) {
        system_.add({{posVar(i), 1}, {posVar(n.parent), -1}}, frameOrigin(i));
        system_.add({{sizeVar(i), 1}}, frameLength(i));
      }
      int positionConstraints = 0;
      for (const LayoutConstraint& c : n.view->constraints()) {
        if (!onAxis(c.firstAttribute)) continue;
        std::vector<Term> terms;
        addTerms(terms, i, c.firstAttribute, 1);
        if (c.hasSecondItem) {
          auto second = c.secondItem.lock();
          auto it = second ? index_.find(second.get()) : index_.end();
          // A constraint whose other view is gone or outside this tree is skipped whole, since
          // half an equation would pin the view to a wrong place.
          if (it == index_.end()) continue;
          // The second side moves to the left, so a width of half another's plus 10 is stored as
          // size(i) - 0.5 * size(j) = 10.
          addTerms(terms, it->second, c.secondAttribute, -c.multiplier);
          // The other view is marked as well, so applyIntrinsic(true) passes over both ends of a
          // size relation and lets the constraint speak first.
          if (isSize(c.secondAttribute)) sizeConstrained_[it->second] = true;
        }
        if (isSize(c.firstAttribute)) {
          sizeConstrained_[i] = true;
        } else if (++positionConstraints >= 2) {
          sizeConstrained_[i] = true;  // two edges fix the size
        }
        system_.add(terms, c.constant);
      }
      if (auto* stack = dynamic_cast<StackView*>(n.view)) collectStack(i, *stack);
    }
  }

  void collectStack(int s, const StackView& stack) {
    stacks_.push_back({s, isMainAxis(stack)});
    if (!isMainAxis(stack)) {
      // Across: centred in the stack.
      for (int child : allVisibleArranged(stack)) {
        system_.add({{posVar(child), 1}, {sizeVar(child), 0.5}, {posVar(s), -1}, {sizeVar(s), -0.5}}, 0);
      }
      return;
    }
    auto leading = visibleArranged(stack, StackGravity::Leading);
    auto center = visibleArranged(stack, StackGravity::Center);
    auto trailing = visibleArranged(stack, StackGravity::Trailing);
    if (!leading.empty()) system_.add({{posVar(leading.front()), 1}, {posVar(s), -1}}, leadingInset(stack));
    chain(stack, leading);
    if (!center.empty()) {
      // The centre group's middle is the stack's middle.
      std::vector<Term> terms{{posVar(center.front()), 1}, {posVar(s), -1}, {sizeVar(s), -0.5}};
      // Solves for the first view's position: with views 40 and 60 wide, a gap of 10 and a stack
      // 200 wide at 0, pos + 50 - 100 = -5 gives 45. The group then spans 45 to 155, around 100.
      double gaps = 0;
      for (std::size_t k = 0; k < center.size(); ++k) {
        terms.push_back({sizeVar(center[k]), 0.5});
        if (k + 1 < center.size()) gaps += stack.spacingAfter(*nodes_[center[k]].view);
      }
      system_.add(terms, -gaps / 2);
      chain(stack, center);
    }
    if (!trailing.empty()) {
      int last = trailing.back();
      // Ties the last view's end to the stack's end less the inset. The chain then places the
      // earlier views backwards, as equations work in both directions.
      system_.add({{posVar(last), 1}, {sizeVar(last), 1}, {posVar(s), -1}, {sizeVar(s), -1}}, -trailingInset(stack));
      chain(stack, trailing);
    }
  }

  // Stacks hug their views: before the window's own size when their hugging
  // priority on this axis beats it, after it otherwise.
  [[nodiscard]] bool hugsStrongly(const StackView& stack) const {
    // The comparison is strict, so a priority of exactly 500 counts as weak.
    constexpr float kWindowSizeStaysPut = 500;
    return stack.huggingPriority(horizontal_ ? Orientation::Horizontal : Orientation::Vertical) > kWindowSizeStaysPut;
  }

  // Sets one stack's length to insets plus views plus gaps: insets of 8 and 8, views of 50 and 30
  // and a gap of 10 give 106. It waits until the visible views' sizes are known, because size
  // returns 0 for an unknown one.
  bool applyStackHug(bool strong) {
    for (const auto& [s, main] : stacks_) {
      if (!main || known(sizeVar(s))) continue;
      const StackView& stack = stackAt(s);
      if (hugsStrongly(stack) != strong) continue;
      auto views = allVisibleArranged(stack);
      double total = leadingInset(stack) + trailingInset(stack);
      bool ready = true;
      for (std::size_t k = 0; k < views.size(); ++k) {
        ready = ready && known(sizeVar(views[k]));
        total += size(views[k]);
        if (k + 1 < views.size()) total += stack.spacingAfter(*nodes_[views[k]].view);
      }
      if (ready && set(sizeVar(s), total)) return true;
    }
    return false;
  }

  // Across, a stack is as wide as its widest view.
  bool applyStackCross(bool strong) {
    for (const auto& [s, main] : stacks_) {
      if (main || known(sizeVar(s))) continue;
      const StackView& stack = stackAt(s);
      if (hugsStrongly(stack) != strong) continue;
      double widest = 0;
      bool ready = true;
      for (int child : allVisibleArranged(stack)) {
        ready = ready && known(sizeVar(child));
        widest = std::max(widest, size(child));
      }
      if (ready && set(sizeVar(s), widest + leadingInset(stack) + trailingInset(stack))) return true;
    }
    return false;
  }

  // With freeOnly, views whose size is marked as constrained are passed over. The later round
  // takes them too, for instance when a width is tied to another that is still open. A negative
  // content size means there is none.
  bool applyIntrinsic(bool freeOnly) {
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      if (known(sizeVar(i)) || (freeOnly && sizeConstrained_[i])) continue;
      double v = intrinsic(i);
      // A free leaf without content size has only its frame to go by.
      if (v < 0 && freeOnly && nodes_[i].view->subviews().empty() && !dynamic_cast<StackView*>(nodes_[i].view)) {
        v = frameLength(i);
      }
      if (v >= 0 && set(sizeVar(i), v)) return true;
    }
    return false;
  }

  // Applies the defaults until everything is known. A trial run stops once
  // the root's size is known (or only frames are left to say anything).
  void solve(bool trial) {
    // A default that returns true has added one equation. The loop then starts again from the
    // strongest, because the new value may settle other variables or make a stronger default
    // ready.
    while (!system_.allKnown()) {
      if (trial && known(sizeVar(0))) return;
      if (applyStackHug(true) || applyStackCross(true) || applyIntrinsic(true)) continue;
      // The trial must not use the root's frame, the very size it is there to test. Skipping it
      // also keeps trials from nesting.
      if (!trial && applyRootFrame()) continue;
      if (applyStackHug(false) || applyStackCross(false) || applyIntrinsic(false)) continue;
      if (trial) return;
      if (applyFrameSize()) continue;
      applyFramePosition();
    }
  }

  // The window keeps its size unless its content needs more room: a trial
  // on a copy finds the size the content alone gives.
  bool applyRootFrame() {
    if (known(sizeVar(0))) return false;
    double length = frameLength(0);
    // The copy has its own equations and shares only the node list and index, so the trial's
    // assumptions do not reach this solver.
    AxisSolver trial(*this);
    trial.solve(true);
    // A window 400 wide stays at 400 for content of 300 and grows to 450 for content of 450. If
    // the trial leaves the size open, the frame's length stands.
    if (trial.known(sizeVar(0))) length = std::max(length, trial.size(0));
    return set(sizeVar(0), length);
  }

  bool applyFrameSize() {
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      if (!known(sizeVar(i)) && set(sizeVar(i), frameLength(i))) return true;
    }
    return false;
  }

  void applyFramePosition() {
    // Tree order: the first unknown position has a known parent.
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      if (known(posVar(i))) continue;
      // A frame's origin is relative to the parent, so the parent's position is added: 12 inside a
      // parent at 100 becomes 112.
      if (set(posVar(i), pos(nodes_[i].parent) + frameOrigin(i))) return;
    }
  }

  const std::vector<Node>& nodes_;
  const std::unordered_map<const View*, int>& index_;
  bool horizontal_;
  const std::vector<double>* widths_;
  LinearSystem system_;
  std::vector<bool> sizeConstrained_;
  std::vector<std::pair<int, bool>> stacks_;  // node, orientation is this axis
};

// Walks depth first and numbers a view before its subviews, an order applyFramePosition relies on.
// Hidden views are collected as well.
void collect(View& view, int parent, std::vector<Node>& nodes, std::unordered_map<const View*, int>& index) {
  bool arranged = false;
  if (parent >= 0) {
    if (auto* stack = dynamic_cast<StackView*>(nodes[parent].view)) {
      for (const auto& v : stack->arrangedSubviews()) arranged = arranged || v.get() == &view;
    }
  }
  const int me = static_cast<int>(nodes.size());
  nodes.push_back({&view, parent, arranged});
  index[&view] = me;
  for (const auto& sub : view.subviews()) collect(*sub, me, nodes, index);
}

}  // namespace

// Works from the bottom up: subviews, then the view, then its controller, so a hook higher up can
// build on what those below have set.
void LayoutEngine::updateConstraints(const std::shared_ptr<View>& root) {
  if (!root) return;
  // Hooks may change the tree, so walk a copy of each list of subviews.
  std::vector<std::shared_ptr<View>> subviews = root->subviews();
  for (const auto& sub : subviews) updateConstraints(sub);
  root->updateConstraints();
  if (auto controller = root->viewController()) controller->updateViewConstraints();
}

void LayoutEngine::solve(const std::shared_ptr<View>& root) {
  if (!root) return;
  std::vector<Node> nodes;
  std::unordered_map<const View*, int> index;
  collect(*root, -1, nodes, index);

  AxisSolver horizontal(nodes, index, true, nullptr);
  horizontal.run();
  // The vertical pass gets the widths already clamped at 0, the same values that go into the
  // frames.
  std::vector<double> widths(nodes.size());
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) widths[i] = std::max(0.0, horizontal.size(i));
  AxisSolver vertical(nodes, index, false, &widths);
  vertical.run();

  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
    View& v = *nodes[i].view;
    Size size{widths[i], std::max(0.0, vertical.size(i))};
    if (i == 0) {
      // The root keeps its origin and takes only a size from the solve.
      v.setFrameSize(size);
      continue;
    }
    const int p = nodes[i].parent;
    // Subtracting the parent's position leaves root coordinates: a view at 130 in a parent at 100
    // gets 30.
    v.setFrame({horizontal.pos(i) - horizontal.pos(p), vertical.pos(i) - vertical.pos(p), size.width, size.height});
  }
}

// The hooks run first because they may change constraints or views that the solve reads.
void LayoutEngine::layout(const std::shared_ptr<View>& root) {
  updateConstraints(root);
  solve(root);
}

}  // namespace platform::ui
