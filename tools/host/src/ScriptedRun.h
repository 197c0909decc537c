#pragma once
// A whole upload run without a person: drives the plug-in's screens through
// the toolkit's model operations (button clicks, pop-up choices, typed text),
// the way the presenter routes a person's input, and writes a screenshot of
// every screen as it appears (printing each path once). Sign in, wait for the projects, choose (or make)
// the project and the collection, choose the artboard set and the iteration,
// type a description, Upload, wait for the summary, press View. Any alert is
// answered with its first button (the sign-out question: "Yes"). A failed
// upload ends the run, or, while retries are left, presses the retry button.
// Should the sign-in screen come back during the run (the service no longer
// accepts the sign-in), it signs in again and waits on the upload screen
// the plug-in brings back.
//
// It runs from a repeating main-run-loop timer, so it works inside the
// controller's modal run (and an alert's). A sign-in attempt that ends
// without signing in ends the run at once (the plug-in stays on its sign-in
// screen, so nothing else would). A time limit ends a run that stalls: the
// window is closed and the run counts as failed.
//
// Main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class Window;
}
class KARLumoraSketchWindowController;

namespace lumora_host {

struct ScriptOptions {
  std::string projectName = "Demo project";
  std::string collectionName = "Demo collection";
  std::string description = "Uploaded by lumora-host";
  bool onlySelected = false;
  bool updateIteration = false;  // "Update existing iteration" when offered
  bool orderByName = false;
  std::string screenshotDirectory;  // empty: none
  double timeLimitSeconds = 60;
  int closeAfterFiles = 0;  // > 0: close the window once this many files are counted
  double closeAfterSeconds = 0;  // > 0: close the window this long after the Upload press, while it counts files
  int retries = 0;          // times the retry button is pressed after a failed upload
};

class ScriptedRun : public std::enable_shared_from_this<ScriptedRun> {
 public:
  ScriptedRun(std::shared_ptr<KARLumoraSketchWindowController> controller, ScriptOptions options);
  // Starts the timer; the run goes on inside the controller's modal run.
  void start();
  void stop();

  [[nodiscard]] bool succeeded() const { return succeeded_; }
  [[nodiscard]] const std::vector<std::string>& events() const { return events_; }
  // The collection page the summary's View button opened.
  [[nodiscard]] const std::optional<std::string>& openedPage() const { return openedPage_; }
  void pageOpened(const std::string& url) { openedPage_ = url; }

 private:
  enum class Step { SignIn, WaitForUploadScreen, FillForm, WaitForResult, Done };
  void tick();
  void signInEnded(const platform::ErrorRef& error);
  void answerAlert(const std::shared_ptr<platform::ui::Window>& alertWindow);
  void fillForm();
  void screenshot(platform::ui::Window& window, const std::string& name);
  void note(const std::string& event);
  void finish(bool success, const std::string& why);

  const std::shared_ptr<KARLumoraSketchWindowController> controller_;
  const ScriptOptions options_;
  std::shared_ptr<platform::Timer> timer_;
  Step step_ = Step::SignIn;
  double elapsed_ = 0;
  std::chrono::steady_clock::time_point uploadPressed_;
  int retried_ = 0;
  bool formShot_ = false;
  bool signingInAgain_ = false;  // the sign-in screen came back during the run
  bool succeeded_ = false;
  std::vector<std::string> screenshots_;
  std::vector<std::string> events_;
  std::optional<std::string> openedPage_;
};

}  // namespace lumora_host
