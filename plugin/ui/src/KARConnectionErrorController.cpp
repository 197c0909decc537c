/*
 * Builds a fixed-size screen with an image, a centred message and a default button stacked from
 * top to bottom, and passes the button's press to the delegate. loadView places each element
 * against the one above it, so an element must exist before the next can refer to its bottom
 * anchor. A press runs close, which locks the weak delegate and hands over this controller; the
 * screen does not dismiss itself.
 */
#include "plugin_ui/KARConnectionErrorController.h"

#include "KARFixedScreen.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/StringTable.h"
#include "plugin_ui/KARUIUtils.h"

using namespace platform::ui;

namespace {

constexpr const char* kWifiImageName = "connection-error";
// Looked up in the host's string table.
constexpr const char* kConnectionRequiredMessage = "You need an internet connection to upload to Lumora";
constexpr const char* kCloseButtonLabel = "Close";

constexpr double kMessageTop = 20;
constexpr double kMessageSideInset = 48;
constexpr double kButtonTop = 40;

}  // namespace

void KARConnectionErrorController::loadView() {
  auto root = kar_ui::makeFixedScreenRoot();
  setView(root);

  auto image = KARUIUtils::imageViewWithImageNamed(kWifiImageName);
  kar_ui::addTopImage(root, image);

  auto message = KARUIUtils::textFieldWithText(localized(kConnectionRequiredMessage));
  message->setAlignment(TextAlignment::Center);
  root->addSubview(message);
  ConstraintMaker::make(message, [&](ConstraintMaker& m) {
    m.top().equalTo(image->bottomAnchor()).offset(kMessageTop);
    m.left().equalTo(root).offset(kMessageSideInset);
    // Shifted in by 48 and narrowed by twice that, the message keeps equal side margins: 324 - 96
    // = 228 wide on the shared root.
    m.width().equalTo(root).offset(-2 * kMessageSideInset);
  });

  auto button = KARUIUtils::defaultButtonWithTitle(localized(kCloseButtonLabel));
  button->setTarget(std::static_pointer_cast<KARConnectionErrorController>(shared_from_this()),
                    &KARConnectionErrorController::close);
  root->addSubview(button);
  // Centred through its left edge: the offset is half the width the factory
  // fitted to the (possibly translated) title.
  const double halfWidth = button->frame().width / 2;
  ConstraintMaker::make(button, [&](ConstraintMaker& m) {
    m.top().equalTo(message->bottomAnchor()).offset(kButtonTop);
    m.left().equalTo(root->centerXAnchor()).offset(-halfWidth);
  });
}

void KARConnectionErrorController::close(const std::shared_ptr<Control>&) {
  // With the delegate gone, the press does nothing.
  if (auto delegate = delegate_.lock()) {
    delegate->dismissConnectionErrorPanel(std::static_pointer_cast<KARConnectionErrorController>(shared_from_this()));
  }
}
