// The presenter on a real (virtual) display: CTest runs this under xvfb-run.
// Without any X server the test skips.

#include <gtest/gtest.h>

#include <SDL.h>

#include "UiTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Input is tested end to end: synthetic mouse and text events go into SDL's queue, addressed by
// native window id, and the main run loop turns until the toolkit's model shows their effect. The
// presenter has to be started and the window ordered front before there is an id to address. A
// click is sent as a press alone, without a release.
void pushClick(std::uint32_t windowID, int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.windowID = windowID;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.x = x;
  event.button.y = y;
  SDL_PushEvent(&event);
}

void pushText(std::uint32_t windowID, const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  event.text.windowID = windowID;
  // The event holds a fixed-size buffer, so longer text is cut to fit and stays null-terminated.
  SDL_strlcpy(event.text.text, text, sizeof event.text.text);
  SDL_PushEvent(&event);
}

TEST(PresenterTest, ShowsAWindowRoutesInputToTheModelAndClosesIt) {
  auto presenter = Presenter::start();
  if (!presenter) GTEST_SKIP() << "no display";

  auto window = Window::create();
  window->setTitle("Presenter");
  window->setAppearance(Appearance::VibrantDark);
  auto root = View::create({0, 0, 240, 120});
  window->setContentView(root);
  auto field = TextField::create("");
  field->setFrame({20, 20, 200, 22});
  root->addSubview(field);
  auto button = Button::create("Close");
  button->setFrame({80, 70, 80, 22});
  button->setKeyEquivalent("\r");
  root->addSubview(button);
  button->setAction([&](const std::shared_ptr<Control>&) { window->close(); });

  window->makeKeyAndOrderFront();
  ASSERT_EQ(presenter->presentedWindowCount(), 1u);
  const std::uint32_t id = presenter->nativeWindowID(*window);
  ASSERT_NE(id, 0u);

  // The point (30, 30) lies in the field's frame, x 20 to 220 and y 20 to 42. The click goes first
  // because it makes the field first responder, which the text then goes to.
  pushClick(id, 30, 30);
  pushText(id, "hello");
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return field->stringValue() == "hello"; }, 60));
  EXPECT_EQ(window->firstResponder(), field);

  // The point (120, 80) lies in the button's frame, x 80 to 160 and y 70 to 92.
  pushClick(id, 120, 80);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !window->isVisible(); }, 60));
  EXPECT_EQ(presenter->presentedWindowCount(), 0u);
  presenter->stop();
  EXPECT_EQ(Application::shared().observer(), nullptr);
}

}  // namespace
}  // namespace platform::ui
