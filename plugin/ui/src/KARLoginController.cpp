/*
 * Builds the sign-in screen on the shared fixed-size root: logo, heading, explanatory text and a
 * default button, each hung from the bottom of the one above. No sign-in work happens here; a
 * press runs login, which hands this controller to the delegate if that still exists. The button's
 * target comes from shared_from_this, so a shared_ptr must already own the controller when
 * loadView runs.
 */
#include "plugin_ui/KARLoginController.h"

#include "KARFixedScreen.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/Font.h"
#include "platform/ui/StringTable.h"
#include "plugin_ui/KARUIUtils.h"

using namespace platform::ui;

namespace {

constexpr const char* kLogoImageName = "logo";
// Looked up in the host's string table.
constexpr const char* kUploadMessage = "Welcome to Lumora";
constexpr const char* kWelcomeMessage = "Quickly upload artboards from Sketch to Lumora and get a link to share.";
constexpr const char* kLoginButtonLabel = "Sign In";

constexpr double kHeadingFontSize = 18;
constexpr double kHeadingAlpha = 1.0;
constexpr double kHeadingTop = 20;
constexpr double kMessageTop = 10;
constexpr double kMessageLeft = 24;
constexpr double kMessageWidth = 276;
constexpr double kMessageHeight = 40;
constexpr double kButtonTop = 5;

}  // namespace

void KARLoginController::loadView() {
  auto root = kar_ui::makeFixedScreenRoot();
  setView(root);

  auto logo = KARUIUtils::imageViewWithImageNamed(kLogoImageName);
  kar_ui::addTopImage(root, logo);

  auto heading = KARUIUtils::textFieldWithText(localized(kUploadMessage));
  heading->setFont(Font::system(kHeadingFontSize));
  heading->setAlignment(TextAlignment::Center);
  // Replaces the colour that textFieldWithText gave the label, so the heading has its own opacity.
  heading->setTextColor(Color::srgb(1.0, 1.0, 1.0, kHeadingAlpha));
  root->addSubview(heading);
  ConstraintMaker::make(heading, [&](ConstraintMaker& m) {
    m.top().equalTo(logo->bottomAnchor()).offset(kHeadingTop);
    m.left().equalTo(root);
    m.width().equalTo(root);
  });

  auto message = KARUIUtils::textFieldWithText(localized(kWelcomeMessage));
  message->setAlignment(TextAlignment::Center);
  root->addSubview(message);
  ConstraintMaker::make(message, [&](ConstraintMaker& m) {
    m.top().equalTo(heading->bottomAnchor()).offset(kMessageTop);
    m.left().equalTo(root).offset(kMessageLeft);
    // 276 is the root's 324 less 24 on either side. The three numbers belong together: changing
    // one alone moves the text off centre.
    m.width().equalTo(kMessageWidth);
    // A fixed height keeps the button at the same place, 5 below this box, however long the
    // translated text is.
    m.height().equalTo(kMessageHeight);
  });

  auto button = KARUIUtils::defaultButtonWithTitle(localized(kLoginButtonLabel));
  button->setTarget(std::static_pointer_cast<KARLoginController>(shared_from_this()), &KARLoginController::login);
  root->addSubview(button);
  ConstraintMaker::make(button, [&](ConstraintMaker& m) {
    m.top().equalTo(message->bottomAnchor()).offset(kButtonTop);
    m.centerX().equalTo(root->centerXAnchor());
  });
}

void KARLoginController::login(const std::shared_ptr<Control>&) {
  if (auto delegate = delegate_.lock()) {
    delegate->startLoginProcess(std::static_pointer_cast<KARLoginController>(shared_from_this()));
  }
}
