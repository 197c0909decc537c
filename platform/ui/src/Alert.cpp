/*
 * Shows a modal message box. Buttons are collected first, each with an action that ends the modal
 * run with its own result code. runModal() then builds the labels and the button row, hands the
 * window to the Application and returns the code the pressed button passed. The content is built
 * afresh at each run, so text set before runModal() is what shows.
 */
#include "platform/ui/Alert.h"

#include "platform/foundation/host_info.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

std::shared_ptr<TextField> alertLabel(const std::string& text, const Font& font) {
  auto label = TextField::create(text);
  label->setBezeled(false);
  label->setDrawsBackground(false);
  label->setEditable(false);
  label->setSelectable(false);
  label->setFont(font);
  return label;
}

}  // namespace

Alert::Alert() : window_(Window::create()) {
  // The desktop lists the alert under the application's name, not as an
  // unnamed window.
  window_->setTitle(HostInfo::current().processName());
  // Titled alone leaves out Closable, so the alert has no closable style and is meant to end
  // through its buttons.
  window_->setStyleMask(Window::Titled);
  window_->setTitlebarAppearsTransparent(true);
}

std::shared_ptr<Alert> Alert::create() { return std::shared_ptr<Alert>(new Alert()); }

std::shared_ptr<Button> Alert::addButtonWithTitle(std::string title) {
  auto button = Button::create(std::move(title));
  button->setBezelStyle(BezelStyle::Rounded);
  // The first button is the default one.
  if (buttons_.empty()) button->setKeyEquivalent("\r");
  button->sizeToFit();
  // Codes follow the order of adding: the first button gives kAlertFirstButtonReturn, the third
  // that plus 2. Compute this before the push_back below, while size() is still this button's
  // index.
  const long code = kAlertFirstButtonReturn + static_cast<long>(buttons_.size());
  // The lambda captures the code by value and nothing of the alert, so the button does not keep
  // the alert alive.
  button->setAction([code](const std::shared_ptr<Control>&) { Application::shared().stopModalWithCode(code); });
  buttons_.push_back(button);
  return button;
}

void Alert::buildContent() {
  auto root = View::create();
  // Keep what the caller set on the window's first content view (the dark look's layer).
  root->setWantsLayer(window_->contentView()->wantsLayer());
  auto stack = StackView::create();
  stack->setOrientation(Orientation::Vertical);
  stack->setSpacing(8);
  root->addSubview(stack);

  auto message = alertLabel(messageText_, Font::boldSystem(13));
  auto informative = alertLabel(informativeText_, Font::system(11));
  stack->addView(message, StackGravity::Top);
  stack->addView(informative, StackGravity::Top);
  stack->setCustomSpacing(16, informative);
  // With no informative text the message is the last visible label, so it takes the wider gap of
  // 16 as well.
  informative->setHidden(informativeText_.empty());
  if (informativeText_.empty()) stack->setCustomSpacing(16, message);

  auto row = StackView::create();
  row->setOrientation(Orientation::Horizontal);
  // The first button stands rightmost.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) row->addView(*it, StackGravity::Trailing);
  stack->addView(row, StackGravity::Top);

  // The stack fixes the width and the edges tie the root to it: with 20 on each side the root
  // becomes kContentWidth + 40 wide.
  ConstraintMaker::make(stack, [&](ConstraintMaker& m) {
    m.edges().equalTo(root).insets(EdgeInsets::all(20));
    m.width().equalTo(kContentWidth);
  });
  for (const std::shared_ptr<View>& v : {std::shared_ptr<View>(message), std::shared_ptr<View>(informative),
                                         std::shared_ptr<View>(row)}) {
    ConstraintMaker::make(v, [&](ConstraintMaker& m) { m.width().equalTo(stack); });
  }
  // Must come after wantsLayer() was read above, since this replaces the view that held the
  // setting.
  window_->setContentView(root);
}

long Alert::runModal() {
  // The added button stays in buttons_, so a second run does not add another.
  if (buttons_.empty()) addButtonWithTitle("OK");
  buildContent();
  const long code = Application::shared().runModalForWindow(window_);
  window_->orderOut();
  return code;
}

}  // namespace platform::ui
