// Modal runs of windows and alerts on the main run loop.

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/host_info.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

namespace platform::ui {
namespace {

// Modal runs are tested from the inside. Each test queues a block on the main dispatch queue and
// then starts the run, which holds the test until the window closes or an alert button is pressed.
// The run executes the queued block meanwhile, so that is where a test looks at the visible window
// and then closes it, clicks or sends a key. Queuing has to come first, since nothing after the
// call runs until the modal run has ended. The returned code and the state left behind are checked
// afterwards.
class ModalTest : public testing::FixedMetricsTest {};

class StopOnClose : public WindowDelegate {
 public:
  int closes = 0;
  void windowWillClose(Window& window) override {
    ++closes;
    // The call comes before hiding, so a delegate can still read the window as it was on screen.
    EXPECT_TRUE(window.isVisible()) << "told before the window hides";
    Application::shared().stopModal();
  }
};

TEST_F(ModalTest, WindowsModalRunEndsWhenItsDelegateStopsItOnClose) {
  auto window = Window::create();
  window->setStyleMask(Window::Titled | Window::Closable);
  auto delegate = std::make_shared<StopOnClose>();
  window->setDelegate(delegate);
  // Starts out false, so a block that did not run fails the check after the modal run.
  bool visibleInside = false;
  // Capturing locals by reference works because the test stays inside runModalForWindow until this
  // block has closed the window.
  DispatchQueue::main()->async([&] {
    visibleInside = window->isVisible() && Application::shared().isRunningModal() &&
                    Application::shared().modalWindow() == window;
    window->performClose();
  });
  EXPECT_EQ(Application::shared().runModalForWindow(window), kModalResponseStop);
  EXPECT_TRUE(visibleInside);
  EXPECT_EQ(Application::shared().modalWindow(), nullptr);
  EXPECT_EQ(delegate->closes, 1);
  EXPECT_FALSE(window->isVisible());
  // A closed window leaves the application's list even though the test still holds a reference to
  // it.
  EXPECT_TRUE(Application::shared().windows().empty());

  window->setStyleMask(Window::Titled);
  window->performClose();
  EXPECT_EQ(delegate->closes, 1) << "a window without a close button is not closed by it";
}

TEST_F(ModalTest, AlertAnswersByButtonInOrder) {
  // The return code is the first button's code plus the index in adding order: "Yes" at index 0
  // gives kAlertFirstButtonReturn + 0, "No" at index 1 gives one more.
  for (long pressed : {0L, 1L}) {
    auto alert = Alert::create();
    alert->addButtonWithTitle("Yes");
    alert->addButtonWithTitle("No");
    alert->setMessageText("Sign out");
    alert->setInformativeText("Are you sure you want to sign out of Lumora?");
    alert->window()->setAppearance(Appearance::VibrantDark);
    DispatchQueue::main()->async([&] {
      EXPECT_TRUE(alert->window()->isVisible());
      alert->buttons()[pressed]->performClick();
    });
    EXPECT_EQ(alert->runModal(), kAlertFirstButtonReturn + pressed);
    EXPECT_FALSE(alert->window()->isVisible());
  }
}

TEST_F(ModalTest, AnAlertIsTitledWithTheApplicationsName) {
  HostInfo::current().setProcessName("Example Host");
  EXPECT_EQ(Alert::create()->window()->title(), "Example Host");
  // HostInfo is shared by the whole process, so the override is undone before the next alert,
  // which then has to take the regular process name.
  HostInfo::current().reset();
  EXPECT_EQ(Alert::create()->window()->title(), HostInfo::current().processName());
  EXPECT_FALSE(Alert::create()->window()->title().empty());
}

TEST_F(ModalTest, ReturnPressesTheAlertsFirstButtonWhichStandsRightmost) {
  auto alert = Alert::create();
  alert->setMessageText("No artboards available");
  // No button was added to this alert, so Return has to reach the "OK" button that the alert
  // supplies itself.
  DispatchQueue::main()->async([&] { alert->window()->keyDown(KeyEvent{KeyEvent::Key::Return, {}, false}); });
  EXPECT_EQ(alert->runModal(), kAlertFirstButtonReturn);
  ASSERT_EQ(alert->buttons().size(), 1u);
  EXPECT_EQ(alert->buttons()[0]->title(), "OK");

  auto two = Alert::create();
  auto yes = two->addButtonWithTitle("Yes");
  auto no = two->addButtonWithTitle("No");
  DispatchQueue::main()->async([&] { no->performClick(); });
  EXPECT_EQ(two->runModal(), kAlertSecondButtonReturn);
  // The first button has the larger x, so buttons run from right to left in the order they were
  // added.
  EXPECT_GT(yes->frameInRoot().x, no->frameInRoot().x);
  EXPECT_EQ(two->window()->contentSize().width, Alert::kContentWidth + 40);
}

// The plug-in's pattern: loading the window runs it modally, so asking for
// the window returns only once it has closed.
class ModalWindowController : public WindowController, public WindowDelegate {
 public:
  long code = 0;
  int loads = 0;
  void loadWindow() override {
    ++loads;
    auto window = Window::create();
    window->setStyleMask(Window::Titled | Window::Closable);
    // shared_from_this needs the controller to be owned by a shared_ptr already, which is why the
    // test builds it with make_shared. The cast crosses from the controller base to the delegate
    // base.
    window->setDelegate(std::dynamic_pointer_cast<WindowDelegate>(shared_from_this()));
    auto screen = std::make_shared<ViewController>();
    window->setContentViewController(screen);
    // Set before the modal run, so the controller already has its window while loadWindow is still
    // blocked below.
    setWindow(window);
    DispatchQueue::main()->async([window, screen] {
      // Replacing the content keeps the window; then its close button closes it.
      auto next = std::make_shared<ViewController>();
      window->setContentViewController(next);
      EXPECT_EQ(window->contentView(), next->view());
      EXPECT_EQ(next->view()->window(), window);
      EXPECT_EQ(screen->view()->window(), nullptr);
      window->performClose();
    });
    code = Application::shared().runModalForWindow(window);
  }
  void windowWillClose(Window&) override { Application::shared().stopModal(); }
};

TEST_F(ModalTest, LoadingAWindowCanRunItModally) {
  auto controller = std::make_shared<ModalWindowController>();
  // This first request calls loadWindow and so contains the whole modal run; the window comes back
  // already hidden.
  auto window = controller->window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(controller->code, kModalResponseStop);
  // A second request returns the stored window without another load, which keeps loads at 1.
  EXPECT_EQ(controller->window(), window);
  EXPECT_EQ(controller->loads, 1);
}

}  // namespace
}  // namespace platform::ui
