#include "platform/ui/LayoutEngine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/ui/StackView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

struct Node {
  View* view;
  int parent;          // -1 for the root
  bool arranged;       // placed by its superview, a stack
};

struct Term {
  int var;
  double coef;
};

struct Equation {
  std::vector<Term> terms;
  double rhs;
};

// One axis of the tree: a position and a size per view, in root coordinates.
class AxisSolver {
 public:
  AxisSolver(const std::vector<Node>& nodes, const std::unordered_map<const View*, int>& index, bool horizontal,
             const std::vector<double>* solvedWidths)
      : nodes_(nodes), index_(index), horizontal_(horizontal), widths_(solvedWidths),
        value_(nodes.size() * 2, 0), known_(nodes.size() * 2, false), sizeConstrained_(nodes.size(), false) {}

  void run() {
    collectEquations();
    for (;;) {
      propagate();
      if (std::all_of(known_.begin(), known_.end(), [](bool k) { return k; })) return;
      if (applyStackHug() || applyStackCross() || applyIntrinsic(true) || applyRootFrame() || applyIntrinsic(false) ||
          applyFrameSize()) {
        continue;
      }
      applyFramePosition();
    }
  }

  [[nodiscard]] double pos(int node) const { return value_[posVar(node)]; }
  [[nodiscard]] double size(int node) const { return value_[sizeVar(node)]; }

 private:
  static int posVar(int node) { return node * 2; }
  static int sizeVar(int node) { return node * 2 + 1; }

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

  void set(int var, double v) {
    value_[var] = v;
    known_[var] = true;
  }

  // Adds the terms of view.attribute (scaled) to an equation's left side.
  void addTerms(std::vector<Term>& terms, int node, LayoutAttribute attribute, double scale) const {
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

  void addEquation(std::vector<Term> terms, double rhs) {
    // Merge terms of the same variable, so a view constrained to itself works.
    std::vector<Term> merged;
    for (const Term& t : terms) {
      auto it = std::find_if(merged.begin(), merged.end(), [&](const Term& m) { return m.var == t.var; });
      if (it == merged.end()) {
        merged.push_back(t);
      } else {
        it->coef += t.coef;
      }
    }
    merged.erase(std::remove_if(merged.begin(), merged.end(), [](const Term& t) { return std::abs(t.coef) < 1e-12; }),
                 merged.end());
    if (!merged.empty()) equations_.push_back({std::move(merged), rhs});
  }

  [[nodiscard]] bool onAxis(LayoutAttribute a) const { return isHorizontal(a) == horizontal_; }

  [[nodiscard]] std::vector<int> visibleArranged(const StackView& stack, StackGravity gravity) const {
    std::vector<int> out;
    for (const auto& v : stack.views(gravity)) {
      auto it = index_.find(v.get());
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

  // Each view follows the one before it at its spacing.
  void chain(const StackView& stack, const std::vector<int>& group) {
    for (std::size_t k = 1; k < group.size(); ++k) {
      int a = group[k - 1];
      int b = group[k];
      addEquation({{posVar(b), 1}, {posVar(a), -1}, {sizeVar(a), -1}}, stack.spacingAfter(*nodes_[a].view));
    }
  }

  void collectEquations() {
    set(posVar(0), 0);
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      const Node& n = nodes_[i];
      if (i != 0 && n.view->translatesAutoresizingMaskIntoConstraints() && !n.arranged) {
        addEquation({{posVar(i), 1}, {posVar(n.parent), -1}}, frameOrigin(i));
        addEquation({{sizeVar(i), 1}}, frameLength(i));
      }
      int positionConstraints = 0;
      for (const LayoutConstraint& c : n.view->constraints()) {
        if (!onAxis(c.firstAttribute)) continue;
        std::vector<Term> terms;
        addTerms(terms, i, c.firstAttribute, 1);
        if (c.hasSecondItem) {
          auto second = c.secondItem.lock();
          auto it = second ? index_.find(second.get()) : index_.end();
          if (it == index_.end()) continue;
          addTerms(terms, it->second, c.secondAttribute, -c.multiplier);
          if (isSize(c.secondAttribute)) sizeConstrained_[it->second] = true;
        }
        if (isSize(c.firstAttribute)) {
          sizeConstrained_[i] = true;
        } else if (++positionConstraints >= 2) {
          sizeConstrained_[i] = true;  // two edges fix the size
        }
        addEquation(std::move(terms), c.constant);
      }
      if (auto* stack = dynamic_cast<StackView*>(n.view)) collectStack(i, *stack);
    }
  }

  void collectStack(int s, const StackView& stack) {
    if (isMainAxis(stack)) {
      auto leading = visibleArranged(stack, StackGravity::Leading);
      auto center = visibleArranged(stack, StackGravity::Center);
      auto trailing = visibleArranged(stack, StackGravity::Trailing);
      if (!leading.empty()) addEquation({{posVar(leading.front()), 1}, {posVar(s), -1}}, leadingInset(stack));
      chain(stack, leading);
      chain(stack, center);
      if (!trailing.empty()) {
        int last = trailing.back();
        addEquation({{posVar(last), 1}, {sizeVar(last), 1}, {posVar(s), -1}, {sizeVar(s), -1}}, -trailingInset(stack));
      }
      chain(stack, trailing);
      if (!center.empty()) centered_.push_back({s, center});
      stacks_.push_back({s, true});
    } else {
      // Across: centred in the stack.
      for (int child : allVisibleArranged(stack)) {
        addEquation({{posVar(child), 1}, {sizeVar(child), 0.5}, {posVar(s), -1}, {sizeVar(s), -0.5}}, 0);
      }
      stacks_.push_back({s, false});
    }
  }

  [[nodiscard]] const StackView& stackAt(int node) const { return static_cast<const StackView&>(*nodes_[node].view); }

  bool solveOne(const Equation& eq) {
    int unknown = -1;
    double sum = 0;
    for (const Term& t : eq.terms) {
      if (known_[t.var]) {
        sum += t.coef * value_[t.var];
      } else if (unknown >= 0) {
        return false;
      } else {
        unknown = static_cast<int>(&t - eq.terms.data());
      }
    }
    if (unknown < 0) return false;
    const Term& u = eq.terms[unknown];
    set(u.var, (eq.rhs - sum) / u.coef);
    return true;
  }

  // The centre group sits in the middle once the stack and its views are known.
  bool placeCentered() {
    bool progress = false;
    for (const auto& [s, group] : centered_) {
      if (known_[posVar(group.front())] || !known_[posVar(s)] || !known_[sizeVar(s)]) continue;
      double extent = 0;
      bool ready = true;
      for (std::size_t k = 0; k < group.size(); ++k) {
        if (!known_[sizeVar(group[k])]) ready = false;
        extent += value_[sizeVar(group[k])];
        if (k + 1 < group.size()) extent += stackAt(s).spacingAfter(*nodes_[group[k]].view);
      }
      if (!ready) continue;
      set(posVar(group.front()), pos(s) + (size(s) - extent) / 2);
      progress = true;
    }
    return progress;
  }

  void propagate() {
    bool progress = true;
    while (progress) {
      progress = false;
      for (const Equation& eq : equations_) progress = solveOne(eq) || progress;
      progress = placeCentered() || progress;
    }
  }

  bool applyStackHug() {
    for (const auto& [s, main] : stacks_) {
      if (!main || known_[sizeVar(s)]) continue;
      const StackView& stack = stackAt(s);
      auto views = allVisibleArranged(stack);
      double total = leadingInset(stack) + trailingInset(stack);
      bool ready = true;
      for (std::size_t k = 0; k < views.size(); ++k) {
        if (!known_[sizeVar(views[k])]) ready = false;
        total += value_[sizeVar(views[k])];
        if (k + 1 < views.size()) total += stack.spacingAfter(*nodes_[views[k]].view);
      }
      if (!ready) continue;
      set(sizeVar(s), total);
      return true;
    }
    return false;
  }

  bool applyStackCross() {
    for (const auto& [s, main] : stacks_) {
      if (main || known_[sizeVar(s)]) continue;
      const StackView& stack = stackAt(s);
      double widest = 0;
      bool ready = true;
      for (int child : allVisibleArranged(stack)) {
        if (!known_[sizeVar(child)]) ready = false;
        widest = std::max(widest, value_[sizeVar(child)]);
      }
      if (!ready) continue;
      set(sizeVar(s), widest + leadingInset(stack) + trailingInset(stack));
      return true;
    }
    return false;
  }

  bool applyIntrinsic(bool freeOnly) {
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      if (known_[sizeVar(i)] || (freeOnly && sizeConstrained_[i])) continue;
      double v = intrinsic(i);
      // A free leaf without content size has only its frame to go by.
      if (v < 0 && freeOnly && nodes_[i].view->subviews().empty() && !dynamic_cast<StackView*>(nodes_[i].view)) {
        v = frameLength(i);
      }
      if (v < 0) continue;
      set(sizeVar(i), v);
      return true;
    }
    return false;
  }

  bool applyRootFrame() {
    if (known_[sizeVar(0)]) return false;
    set(sizeVar(0), frameLength(0));
    return true;
  }

  bool applyFrameSize() {
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      if (known_[sizeVar(i)]) continue;
      set(sizeVar(i), frameLength(i));
      return true;
    }
    return false;
  }

  void applyFramePosition() {
    // Tree order: the first unknown position has a known parent.
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
      if (known_[posVar(i)]) continue;
      set(posVar(i), pos(nodes_[i].parent) + frameOrigin(i));
      return;
    }
  }

  const std::vector<Node>& nodes_;
  const std::unordered_map<const View*, int>& index_;
  bool horizontal_;
  const std::vector<double>* widths_;
  std::vector<double> value_;
  std::vector<bool> known_;
  std::vector<bool> sizeConstrained_;
  std::vector<Equation> equations_;
  std::vector<std::pair<int, bool>> stacks_;  // node, orientation is this axis
  std::vector<std::pair<int, std::vector<int>>> centered_;
};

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
  std::vector<double> widths(nodes.size());
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) widths[i] = std::max(0.0, horizontal.size(i));
  AxisSolver vertical(nodes, index, false, &widths);
  vertical.run();

  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
    View& v = *nodes[i].view;
    Size size{widths[i], std::max(0.0, vertical.size(i))};
    if (i == 0) {
      v.setFrameSize(size);
      continue;
    }
    const int p = nodes[i].parent;
    v.setFrame({horizontal.pos(i) - horizontal.pos(p), vertical.pos(i) - vertical.pos(p), size.width, size.height});
  }
}

void LayoutEngine::layout(const std::shared_ptr<View>& root) {
  updateConstraints(root);
  solve(root);
}

}  // namespace platform::ui
