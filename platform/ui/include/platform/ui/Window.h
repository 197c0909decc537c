#pragma once
// A window of the model: style, title, appearance, a content view (or a
// content view controller's view), first responder, key handling and the
// open pop-up menu.
//
// Main thread only. Visible windows are held by the Application; the window
// holds its delegate weakly. Key and mouse operations are the model
// operations the presenter routes real input to, and tests call them directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/KeyEvent.h"
#include "platform/ui/WindowDelegate.h"

namespace platform::ui {

class Button;
class PopUpButton;
class View;
class ViewController;

enum class Appearance { Aqua, VibrantDark };

class Window : public std::enable_shared_from_this<Window> {
 public:
  enum StyleMask : unsigned { Borderless = 0, Titled = 1u << 0, Closable = 1u << 1, Miniaturizable = 1u << 2, Resizable = 1u << 3 };

  // Windows are made by create(), which links the content view back.
  [[nodiscard]] static std::shared_ptr<Window> create();
  ~Window();

  [[nodiscard]] unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned mask) { styleMask_ = mask; }
  [[nodiscard]] bool titlebarAppearsTransparent() const { return transparentTitlebar_; }
  void setTitlebarAppearsTransparent(bool transparent) { transparentTitlebar_ = transparent; }
  [[nodiscard]] const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  [[nodiscard]] Appearance appearance() const { return appearance_; }
  void setAppearance(Appearance appearance) { appearance_ = appearance; }
  [[nodiscard]] std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<WindowDelegate>& delegate) { delegate_ = delegate; }

  // Content. Setting a view controller loads its view, makes it the content
  // view and takes its frame size as the content size.
  [[nodiscard]] const std::shared_ptr<View>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);
  [[nodiscard]] const std::shared_ptr<ViewController>& contentViewController() const { return contentViewController_; }
  void setContentViewController(std::shared_ptr<ViewController> controller);
  [[nodiscard]] Size contentSize() const;
  void setContentSize(Size size);

  // One full layout pass over the content: constraint-update hooks, then the
  // layout engine. The window takes the size its content's constraints give
  // (or keeps its size when they give none).
  void layout();

  // Focus. Only a view that accepts it (an enabled, editable field) or none;
  // a field that takes the focus has its value selected.
  [[nodiscard]] std::shared_ptr<View> firstResponder() const { return firstResponder_.lock(); }
  bool makeFirstResponder(const std::shared_ptr<View>& view);
  // Tab order: the focusable fields of the content, in tree order.
  void selectNextKeyView();
  void selectPreviousKeyView();

  // The button that Return presses: the first (in tree order) visible,
  // enabled button whose key equivalent is "\r"; nullptr when none.
  [[nodiscard]] std::shared_ptr<Button> defaultButton() const;
  // Presses the button with that key equivalent; true when one was pressed.
  bool performKeyEquivalent(const std::string& key);
  // A key press: Return presses the default button (or closes an open menu),
  // Tab moves focus, the rest edits the focused field. True when handled.
  bool keyDown(const KeyEvent& event);
  // Typed text for the focused field.
  void insertText(const std::string& text);
  // A click in content coordinates: first the open menu, else the view under it.
  void mouseDown(Point pointInContent);

  // The open pop-up menu (one at a time), its frame and its items' frames in
  // content coordinates; the renderer draws it over the content.
  void openMenu(const std::shared_ptr<PopUpButton>& popUp);
  void closeMenu();
  [[nodiscard]] std::shared_ptr<PopUpButton> openMenuButton() const { return openMenu_.lock(); }
  [[nodiscard]] Rect menuFrame() const;
  [[nodiscard]] Rect menuItemFrame(long index) const;
  static constexpr double kMenuItemHeight = 20;

  // Visibility. makeKeyAndOrderFront() shows the window (the Application
  // keeps it while it shows); close() tells the delegate, then hides it.
  void makeKeyAndOrderFront();
  void orderOut();
  void close();
  // The close button: closes a closable window.
  void performClose();
  [[nodiscard]] bool isVisible() const { return visible_; }

  // Increases with every layout pass and input event; the presenter redraws on change.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }

 private:
  friend class View;
  void viewWillLeaveWindow(const View& view);

  struct Token {};

 public:
  explicit Window(Token);

 private:
  void moveFocus(bool forward);

  unsigned styleMask_ = Titled | Closable | Miniaturizable | Resizable;
  bool transparentTitlebar_ = false;
  std::string title_;
  Appearance appearance_ = Appearance::Aqua;
  std::weak_ptr<WindowDelegate> delegate_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<ViewController> contentViewController_;
  std::weak_ptr<View> firstResponder_;
  std::weak_ptr<PopUpButton> openMenu_;
  bool visible_ = false;
  bool closing_ = false;
  std::uint64_t revision_ = 0;
};

}  // namespace platform::ui
