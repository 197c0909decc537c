/*
 * Holds one tree of views and routes keys, text and clicks into it. An open pop-up menu comes
 * first: while it is open, keyDown() and mouseDown() serve the menu and the views below get
 * nothing. Otherwise keys go to the focused text field, to focus movement or to a matching button,
 * and clicks go to the view found by hit testing. Focus and the open menu must point into the
 * current tree, so both are cleared when their part of it leaves. Layout, input and menu calls
 * raise revision_.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <functional>

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

// Visits the tree in order (a view before its subviews) until visit answers true.
bool visit(const std::shared_ptr<View>& view, const std::function<bool(const std::shared_ptr<View>&)>& fn) {
  if (!view) return false;
  if (fn(view)) return true;
  auto subviews = view->subviews();
  return std::any_of(subviews.begin(), subviews.end(), [&](const auto& sub) { return visit(sub, fn); });
}

}  // namespace

Window::Window(Token) : contentView_(View::create()) {}
Window::~Window() = default;

std::shared_ptr<Window> Window::create() {
  auto window = std::make_shared<Window>(Token{});
  // This link has to wait until make_shared has returned, because a window under construction has
  // no shared owner to refer to.
  window->contentView_->window_ = window;
  return window;
}

void Window::setContentView(std::shared_ptr<View> view) {
  if (!view) view = View::create();
  if (contentView_ == view) return;
  if (contentView_) {
    // Runs before the old tree is let go, so that focus or an open menu inside it does not outlive
    // its place in the window.
    viewWillLeaveWindow(*contentView_);
    contentView_->window_.reset();
  }
  view->removeFromSuperview();
  contentView_ = std::move(view);
  contentView_->setFrameOrigin({0, 0});
  contentView_->window_ = weak_from_this();
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
  contentViewController_ = std::move(controller);
  setContentView(contentViewController_ ? contentViewController_->view() : nullptr);
}

Size Window::contentSize() const { return contentView_->frame().size(); }

void Window::setContentSize(Size size) { contentView_->setFrameSize(size); }

void Window::layout() {
  // The local copy keeps this tree alive even if contentView_ is replaced during the layout.
  auto content = contentView_;
  LayoutEngine::layout(content);
  ++revision_;
}

bool Window::makeFirstResponder(const std::shared_ptr<View>& view) {
  if (!view) {
    firstResponder_.reset();
    return true;
  }
  // A refused view leaves the present focus as it was.
  if (!view->isDescendantOf(*contentView_) || !view->acceptsFirstResponder()) return false;
  // A field that takes the focus has its whole value selected, as the toolkit does.
  if (auto field = std::dynamic_pointer_cast<TextField>(view); field && firstResponder() != view) field->selectAll();
  firstResponder_ = view;
  ++revision_;
  return true;
}

void Window::moveFocus(bool forward) {
  std::vector<std::shared_ptr<View>> keyViews;
  visit(contentView_, [&](const std::shared_ptr<View>& v) {
    if (v->acceptsFirstResponder() && !v->isHiddenOrHasHiddenAncestor()) keyViews.push_back(v);
    // Answering false keeps the walk going, so the list covers the whole tree in tab order.
    return false;
  });
  if (keyViews.empty()) return;
  auto current = std::find(keyViews.begin(), keyViews.end(), firstResponder());
  long index;
  const long count = static_cast<long>(keyViews.size());
  // Nothing is focused, or the focused view is now hidden or no longer accepts focus, so start
  // from the end that suits the direction.
  if (current == keyViews.end()) {
    index = forward ? 0 : count - 1;
  } else {
    // Adding count - 1 steps back without going negative: with three views, going back from index
    // 0 gives (0 + 2) % 3 = 2, the last one.
    index = ((current - keyViews.begin()) + (forward ? 1 : count - 1)) % count;
  }
  makeFirstResponder(keyViews[index]);
}

void Window::selectNextKeyView() { moveFocus(true); }
void Window::selectPreviousKeyView() { moveFocus(false); }

std::shared_ptr<Button> Window::defaultButton() const {
  std::shared_ptr<Button> found;
  visit(contentView_, [&](const std::shared_ptr<View>& v) {
    auto button = std::dynamic_pointer_cast<Button>(v);
    if (button && button->keyEquivalent() == "\r" && button->isEnabled() && !button->isHiddenOrHasHiddenAncestor()) {
      found = button;
    }
    return static_cast<bool>(found);
  });
  return found;
}

bool Window::performKeyEquivalent(const std::string& key) {
  if (key.empty()) return false;
  std::shared_ptr<Button> found;
  visit(contentView_, [&](const std::shared_ptr<View>& v) {
    auto button = std::dynamic_pointer_cast<Button>(v);
    if (button && button->keyEquivalent() == key && button->isEnabled() && !button->isHiddenOrHasHiddenAncestor()) {
      found = button;
    }
    // Stops at the first match, so of two usable buttons with the same key the earlier in the tree
    // wins.
    return static_cast<bool>(found);
  });
  return found && found->performClick();
}

bool Window::keyDown(const KeyEvent& event) {
  ++revision_;
  // Return only closes the menu here, without choosing an item or pressing the default button.
  if (openMenuButton()) {
    if (event.key == KeyEvent::Key::Escape || event.key == KeyEvent::Key::Return) {
      closeMenu();
      return true;
    }
    return false;
  }
  auto field = std::dynamic_pointer_cast<TextField>(firstResponder());
  switch (event.key) {
    case KeyEvent::Key::Return: return performKeyEquivalent("\r");
    case KeyEvent::Key::Tab: selectNextKeyView(); return true;
    case KeyEvent::Key::BackTab: selectPreviousKeyView(); return true;
    case KeyEvent::Key::Backspace:
      if (!field) return false;
      field->deleteBackward();
      return true;
    case KeyEvent::Key::Character:
      if (!field) return false;
      // With command held, only A does anything; other characters are reported as unhandled
      // instead of being typed.
      if (event.command) {
        if (event.characters != "a" && event.characters != "A") return false;
        field->selectAll();
        return true;
      }
      field->insertText(event.characters);
      return true;
    case KeyEvent::Key::Escape:
    case KeyEvent::Key::Up:
    case KeyEvent::Key::Down: return false;
  }
  return false;
}

void Window::insertText(const std::string& text) {
  ++revision_;
  if (auto field = std::dynamic_pointer_cast<TextField>(firstResponder())) field->insertText(text);
}

void Window::mouseDown(Point point) {
  ++revision_;
  if (auto popUp = openMenuButton()) {
    for (long i = 0; i < popUp->numberOfItems(); ++i) {
      if (!menuItemFrame(i).contains(point)) continue;
      // A disabled item keeps the menu open, like the toolkit's menus.
      if (popUp->chooseItem(i)) closeMenu();
      return;
    }
    // A click that hits no item, inside the menu's padding or outside the menu, is used up by
    // closing it.
    closeMenu();
    return;
  }
  auto hit = contentView_->hitTest(point);
  if (!hit) return;
  Rect where = hit->frameInRoot();
  // Views get the point in their own coordinates: a click at (25, 42) on a view at (20, 30)
  // arrives as (5, 12).
  hit->mouseDown({point.x - where.x, point.y - where.y});
}

void Window::openMenu(const std::shared_ptr<PopUpButton>& popUp) {
  if (popUp && popUp->isDescendantOf(*contentView_)) openMenu_ = popUp;
  ++revision_;
}

void Window::closeMenu() {
  openMenu_.reset();
  ++revision_;
}

Rect Window::menuFrame() const {
  auto popUp = openMenuButton();
  if (!popUp) return {};
  Rect button = popUp->frameInRoot();
  double widest = 0;
  for (const auto& item : popUp->items()) {
    widest = std::max(widest, TextMeasurer::shared().measure(item.title, popUp->font(), 0).width);
  }
  // The extra 8 is padding, 4 above the first item and 4 below the last; menuItemFrame() relies on
  // the same 4.
  const double height = popUp->numberOfItems() * kMenuItemHeight + 8;
  // The selected item opens over the button, as the toolkit's pop-ups do,
  // moved back inside the window when that would leave it.
  const long selected = std::max(0L, popUp->indexOfSelectedItem());
  // Centres the selected row on the button. If rows were 20 high, a button at y 100 with height 24
  // and item 2 selected would give 100 + 2 - 4 - 40 = 58, and that row would start at 58 + 4 + 40
  // = 102.
  double y = button.y + (button.height - kMenuItemHeight) / 2 - 4 - selected * kMenuItemHeight;
  const Size bounds = contentSize();
  y = std::min(y, bounds.height - height);
  // Applied last so that the top edge wins: a menu taller than the window starts at 0 and runs
  // past the bottom.
  y = std::max(y, 0.0);
  return {button.x, y, std::max(button.width, widest + 36), height};
}

Rect Window::menuItemFrame(long index) const {
  Rect menu = menuFrame();
  return {menu.x, menu.y + 4 + index * kMenuItemHeight, menu.width, kMenuItemHeight};
}

void Window::makeKeyAndOrderFront() {
  // Layout is redone even for a window already on show, but the application hears only of the
  // change from hidden to visible.
  layout();
  if (visible_) return;
  visible_ = true;
  Application::shared().windowDidShow(shared_from_this());
}

void Window::orderOut() {
  if (!visible_) return;
  visible_ = false;
  openMenu_.reset();
  Application::shared().windowDidHide(shared_from_this());
}

void Window::close() {
  if (closing_) return;
  // The delegate may drop the last outside reference to the window, which must live until this
  // method ends.
  auto self = shared_from_this();
  // Makes a close() called from windowWillClose() return at once instead of notifying the delegate
  // again.
  closing_ = true;
  if (auto d = delegate()) d->windowWillClose(*this);
  orderOut();
  closing_ = false;
}

void Window::performClose() {
  if (styleMask_ & Closable) close();
}

void Window::viewWillLeaveWindow(const View& view) {
  if (auto responder = firstResponder(); responder && responder->isDescendantOf(view)) firstResponder_.reset();
  if (auto popUp = openMenuButton(); popUp && popUp->isDescendantOf(view)) openMenu_.reset();
}

}  // namespace platform::ui
