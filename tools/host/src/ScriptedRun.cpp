/*
 * Polls the plug-in's window from a timer and plays one upload through it as a small state
 * machine. Each tick looks at what is on screen, deals first with alerts, the time limit and the
 * connection-error screen, and only then acts on the current step. A step whose screen is not
 * ready returns and is tried again on the next tick, so nothing here blocks. The run ends through
 * finish(), which records the outcome and stops the timer before the window is closed or the last
 * button pressed.
 */
#include "ScriptedRun.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/dispatch/Timer.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/RadioMatrix.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "plugin_controller/KARLumoraSketchWindowController.h"

namespace lumora_host {
namespace {

using platform::ui::Button;
using platform::ui::View;
using platform::ui::Window;

// Seconds between ticks. tick() adds this to elapsed_ instead of reading a clock, so a limit of 60
// means about 1200 ticks.
constexpr double kTick = 0.05;

// The first visible, enabled button with that title in the tree.
std::shared_ptr<Button> findButton(const std::shared_ptr<View>& view, const std::string& title) {
  // A hidden view rules out its whole subtree, so a button on a hidden panel is not found even if
  // its own hidden flag is off.
  if (!view || view->isHidden()) return nullptr;
  if (auto button = std::dynamic_pointer_cast<Button>(view); button && button->title() == title && button->isEnabled()) {
    return button;
  }
  for (const auto& sub : view->subviews()) {
    if (auto found = findButton(sub, title)) return found;
  }
  return nullptr;
}

// The item of the pop-up with that title, or -1.
long itemTitled(const platform::ui::PopUpButton& popUp, const std::string& title) {
  // fillForm() treats item 0 as the entry for making a new one, so both 0 and -1 lead it to type
  // the name, and only a result above 0 picks an existing item.
  const auto titles = popUp.itemTitles();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (titles[i] == title) return static_cast<long>(i);
  }
  return -1;
}

// Types into a field as a person does: focus it, select all, type.
void type(Window& window, const std::shared_ptr<platform::ui::TextField>& field, const std::string& text) {
  if (!field || field->isHiddenOrHasHiddenAncestor()) return;
  window.makeFirstResponder(field);  // selects the field's text, so typing replaces it
  window.insertText(text);
}

}  // namespace

ScriptedRun::ScriptedRun(std::shared_ptr<KARLumoraSketchWindowController> controller, ScriptOptions options)
    : controller_(std::move(controller)), options_(std::move(options)) {}

void ScriptedRun::start() {
  // The run owns the timer and shares the controller, so strong captures in their callbacks would
  // keep it alive in a cycle. shared_from_this() needs the run to be held by a shared_ptr already,
  // which is why this is not done in the constructor.
  std::weak_ptr<ScriptedRun> weak = shared_from_this();
  timer_ = platform::Timer::scheduled(kTick, true, [weak](const std::shared_ptr<platform::Timer>&) {
    if (auto self = weak.lock()) self->tick();
  });
  controller_->setSignInEndedHandler([weak](const platform::ErrorRef& error) {
    if (auto self = weak.lock()) self->signInEnded(error);
  });
}

void ScriptedRun::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void ScriptedRun::note(const std::string& event) {
  events_.push_back(event);
  std::printf("lumora-host: %s\n", event.c_str());
  std::fflush(stdout);
}

void ScriptedRun::screenshot(Window& window, const std::string& name) {
  if (options_.screenshotDirectory.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(options_.screenshotDirectory, ignored);
  char prefix[8];
  // The number comes from the screenshots written so far: the first is "01-sign-in.png" when the
  // run begins at the sign-in screen. A failed write is not counted, so the next one takes the
  // same number.
  std::snprintf(prefix, sizeof prefix, "%02zu-", screenshots_.size() + 1);
  const std::string path = (std::filesystem::path(options_.screenshotDirectory) / (prefix + name + ".png")).string();
  if (platform::ui::Renderer::writePNG(window, path).ok()) {
    screenshots_.push_back(path);
    note("screenshot " + path);
  } else {
    note("screenshot failed: " + path);
  }
}

void ScriptedRun::finish(bool success, const std::string& why) {
  succeeded_ = success;
  // Done is set before callers close the window, so a sign-in error reported because of that
  // closing is ignored by signInEnded() and cannot replace the outcome.
  step_ = Step::Done;
  note(why);
  stop();
}

void ScriptedRun::signInEnded(const platform::ErrorRef& error) {
  // A success goes on from the upload screen, which the next tick sees.
  if (!error || step_ == Step::Done) return;
  finish(false, "the sign-in attempt ended without signing in: " + error->localizedDescription());
  if (controller_->isWindowLoaded() && controller_->window()) controller_->window()->close();
}

void ScriptedRun::answerAlert(const std::shared_ptr<Window>& alertWindow) {
  screenshot(*alertWindow, "alert");
  // The modal window is looked up again after the screenshot, so the button is pressed only while
  // this alert is still in front. With no default button nothing is pressed, and the next tick
  // comes back here.
  if (auto button = platform::ui::Application::shared().modalWindow() == alertWindow
                        ? alertWindow->defaultButton()
                        : nullptr) {
    note("alert: pressing \"" + button->title() + "\"");
    button->performClick();
  }
}

void ScriptedRun::tick() {
  elapsed_ += kTick;
  auto& application = platform::ui::Application::shared();
  const auto modal = application.modalWindow();
  const auto window = controller_->isWindowLoaded() ? controller_->window() : nullptr;

  // The plug-in's own window can be the modal one, so only a different modal window counts as an
  // alert. While one is up the steps and the time limit wait, though elapsed_ goes on counting.
  if (modal && modal != window) {
    answerAlert(modal);
    return;
  }
  if (!window || !window->isVisible()) return;
  if (elapsed_ > options_.timeLimitSeconds) {
    screenshot(*window, "timed-out");
    finish(false, "the run did not finish in time");
    window->close();
    return;
  }

  const auto content = window->contentViewController();
  if (content && content == controller_->connectionErrorController()) {
    screenshot(*window, "connection-error");
    finish(false, "the connection-error screen showed");
    if (auto close = findButton(window->contentView(), platform::ui::localized("Close"))) close->performClick();
    return;
  }

  switch (step_) {
    case Step::SignIn: {
      if (content && content == controller_->uploadController()) {
        note("already signed in");
        step_ = Step::FillForm;
        return;
      }
      if (!content || content != controller_->loginController()) return;
      screenshot(*window, "sign-in");
      if (auto button = findButton(window->contentView(), platform::ui::localized("Sign In"))) {
        note("pressing \"Sign In\"");
        button->performClick();
        step_ = Step::WaitForUploadScreen;
      }
      return;
    }
    case Step::WaitForUploadScreen:
      if (content && content == controller_->uploadController()) {
        note("signed in");
        // Signed in again during a run: its screen is back as it was left.
        step_ = std::exchange(signingInAgain_, false) ? Step::WaitForResult : Step::FillForm;
      }
      return;
    case Step::FillForm:
      fillForm();
      return;
    case Step::WaitForResult: {
      if (content && content == controller_->loginController()) {
        // The service no longer accepts the sign-in: sign in again, as a person would.
        screenshot(*window, "sign-in-again");
        if (auto button = findButton(window->contentView(), platform::ui::localized("Sign In"))) {
          note("asked to sign in again; pressing \"Sign In\"");
          // Makes the next upload screen lead back to WaitForResult instead of FillForm, so the
          // form is not filled and sent a second time.
          signingInAgain_ = true;
          step_ = Step::WaitForUploadScreen;
          button->performClick();
        }
        return;
      }
      const auto& screen = controller_->uploadController();
      const auto& progress = screen->progressPanel();
      // The count is sampled once per tick, so with closeAfterFiles at 3 the window may close when
      // more than 3 files are already counted.
      const bool filesCounted = options_.closeAfterFiles > 0 && progress->numberOfUploadedFiles() >= options_.closeAfterFiles;
      const bool timeUp = options_.closeAfterSeconds > 0 &&
                          std::chrono::steady_clock::now() - uploadPressed_ >=
                              std::chrono::duration<double>(options_.closeAfterSeconds);
      if (progress->uploading() && (filesCounted || timeUp)) {
        finish(false, "closing the window during the upload");
        window->close();
        return;
      }
      // Both flags are needed: isHidden() tells only about the view itself, and the retry button
      // may be unhidden inside a hidden panel.
      if (!progress->retryUploadButton()->isHidden() && !progress->isHidden()) {
        screenshot(*window, "upload-failed");
        const std::string failure = "the upload failed: " + progress->progressHeaderField()->stringValue() + "; " +
                                    progress->progressUpdateField()->stringValue();
        // With retries at 2, the first two failures press retry and the third ends the run. The
        // step stays WaitForResult, and uploadPressed_ keeps the time of the first press.
        if (retried_ < options_.retries) {
          ++retried_;
          note(failure + "; pressing retry");
          progress->retryUploadButton()->performClick();
          return;
        }
        finish(false, failure);
        window->close();
        return;
      }
      const auto& summary = screen->summaryPanel();
      if (summary->isHidden()) return;
      screenshot(*window, "summary");
      note("summary: " + summary->uploadMessage()->stringValue());
      if (summary->viewCollectionURL()) note("collection page " + *summary->viewCollectionURL());
      finish(true, "upload complete; pressing \"View\"");
      summary->viewCollectionButton()->performClick();
      return;
    }
    case Step::Done:
      return;
  }
}

// May be entered on many ticks: it returns while lists load or after changing the project, and
// goes through to the Upload press only once everything is there. It relies on tick() having
// checked that the window exists and shows.
void ScriptedRun::fillForm() {
  const auto window = controller_->window();
  const auto& panel = controller_->uploadController()->uploadPanel();
  if (!panel->projects()) return;  // still loading

  const auto& projects = panel->projectsPopUpButton();
  const long project = itemTitled(*projects, options_.projectName);
  // Comparing with the current selection keeps the choice from being made again on each tick. The
  // return lets the panel react before its collections are read.
  if (project > 0 && projects->indexOfSelectedItem() != project) {
    note("choosing project \"" + options_.projectName + "\"");
    projects->chooseItem(project);
    return;
  }
  if (project <= 0 && projects->indexOfSelectedItem() != 0) projects->chooseItem(0);
  // An existing project lists its collections first.
  if (project > 0 && !panel->collections()) return;

  if (!formShot_) {
    // Later ticks can pass here again, so the flag keeps the empty form to a single picture.
    formShot_ = true;
    screenshot(*window, "upload-form");
  }
  if (project <= 0) {
    note("new project \"" + options_.projectName + "\"");
    type(*window, panel->projectNameField(), options_.projectName);
  }
  const auto& collections = panel->collectionPopUpButton();
  const long collection = itemTitled(*collections, options_.collectionName);
  if (collection > 0) {
    note("choosing collection \"" + options_.collectionName + "\"");
    collections->chooseItem(collection);
  } else {
    if (collections->indexOfSelectedItem() != 0) collections->chooseItem(0);
    note("new collection \"" + options_.collectionName + "\"");
    type(*window, panel->collectionNameField(), options_.collectionName);
  }
  panel->artboardOptions()->chooseRow(options_.onlySelected ? 1 : 0);
  if (options_.orderByName) panel->orderByPopUpButton()->chooseItem(1);
  // The iteration choice is not always offered; when it is hidden, updateIteration has no effect.
  if (!panel->iterationOptions()->isHiddenOrHasHiddenAncestor()) {
    panel->iterationOptions()->chooseRow(options_.updateIteration ? 1 : 0);
  }
  type(*window, panel->iterationDescriptionField(), options_.description);
  window->makeFirstResponder(nullptr);
  screenshot(*window, "upload-filled");
  note("pressing \"Upload\"");
  // The step and the time are set before the press, so whatever the press sets off already finds
  // them. The closeAfterSeconds check needs this time, since a default time point would make the
  // delay look long past.
  step_ = Step::WaitForResult;
  uploadPressed_ = std::chrono::steady_clock::now();
  panel->uploadButton()->performClick();
  // The progress screen shows as the press returns, before anything is
  // uploaded: taken now, it is in every run, however fast the upload.
  screenshot(*window, "progress");
}

}  // namespace lumora_host
