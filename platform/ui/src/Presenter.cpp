/*
 * Shows toolkit windows on the screen through SDL, painting each one in software with Cairo.
 * Starting it installs it as the application's observer and sets a timer of 60 ticks a second; a
 * window that is shown gets a native counterpart, and one that is hidden loses it. Each tick hands
 * the waiting SDL events to the matching toolkit windows and then offers every presented window
 * for redrawing, which is skipped when nothing calls for it. Stopping releases the timer, the
 * native windows and SDL together.
 */
#include "platform/ui/Presenter.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>

#include "Painter.h"
#include "platform/dispatch/Timer.h"
#include "platform/log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform::ui {

struct Presenter::Presented {
  // Keeps the toolkit window alive for as long as it is presented.
  std::shared_ptr<Window> window;
  // Not freed with the entry: whoever drops the entry must destroy the native window first, as
  // stop and windowDidHide do.
  SDL_Window* native = nullptr;
  // All ones means that the window must be drawn at the next tick, whatever its revision.
  std::uint64_t drawnRevision = ~0ull;
  double lastDraw = -1;
};

namespace {

// Seconds on the steady clock, so redraw intervals are not upset when the system time is changed.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// At scale 1 a point is a pixel, so mouse positions from SDL go to the window without conversion.
const Renderer::Options kScreenOptions{1, false};

}  // namespace

std::shared_ptr<Presenter> Presenter::start() {
  // The renderer draws in software; SDL need not try a GL texture for it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log::info(std::string("no display for the presenter: ") + SDL_GetError());
    return nullptr;
  }
  // SDL falls back to drawing off screen when there is no display; that is
  // no display for a person, so the toolkit stays headless then.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy") {
    // There is no presenter yet whose stop could shut SDL down, so it is done here.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    log::info("no display for the presenter");
    return nullptr;
  }
  std::shared_ptr<Presenter> presenter(new Presenter());
  presenter->running_ = true;
  SDL_StartTextInput();
  // The timer holds only a weak reference; a strong one would form a cycle with timer_ and keep
  // the presenter alive.
  std::weak_ptr<Presenter> weak = presenter;
  presenter->timer_ = Timer::scheduled(1.0 / 60, true, [weak](const std::shared_ptr<Timer>&) {
    if (auto p = weak.lock()) p->pump();
  });
  Application::shared().setObserver(presenter);
  return presenter;
}

Presenter::~Presenter() { stop(); }

void Presenter::stop() {
  // Makes a second call harmless, such as the one from the destructor after an explicit stop, so
  // SDL is shut down once. Clearing running_ also ends the event loop in pump if an event handler
  // led here.
  if (!running_) return;
  running_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
  for (auto& p : presented_) SDL_DestroyWindow(p->native);
  presented_.clear();
  // An observer that has since taken this one's place is left alone.
  if (Application::shared().observer().get() == this) Application::shared().setObserver(nullptr);
  SDL_StopTextInput();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

void Presenter::windowDidShow(const std::shared_ptr<Window>& window) {
  if (!running_) return;
  for (const auto& p : presented_) {
    // A window that is already presented does not get a second native window.
    if (p->window == window) return;
  }
  const Size size = Renderer::imageSize(*window, kScreenOptions);
  SDL_Window* native = SDL_CreateWindow(window->title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        std::max(1, static_cast<int>(size.width)),
                                        std::max(1, static_cast<int>(size.height)), SDL_WINDOW_SHOWN);
  if (!native) {
    log::warning(std::string("cannot open a window: ") + SDL_GetError());
    return;
  }
  auto p = std::make_unique<Presented>();
  p->window = window;
  p->native = native;
  // Forced, so the window has its first picture at once and does not wait for the next tick.
  draw(*p, true);
  presented_.push_back(std::move(p));
}

void Presenter::windowDidHide(const std::shared_ptr<Window>& window) {
  auto it = std::find_if(presented_.begin(), presented_.end(), [&](const auto& p) { return p->window == window; });
  if (it == presented_.end()) return;
  SDL_DestroyWindow((*it)->native);
  presented_.erase(it);
}

void Presenter::applicationDidActivate() {
  for (auto& p : presented_) SDL_RaiseWindow(p->native);
}

// Returns 0 for a window that is not presented; SDL does not use 0 as a window ID.
std::uint32_t Presenter::nativeWindowID(const Window& window) const {
  for (const auto& p : presented_) {
    if (p->window.get() == &window) return SDL_GetWindowID(p->native);
  }
  return 0;
}

void Presenter::pump() {
  SDL_Event event;
  while (running_ && SDL_PollEvent(&event)) {
    std::uint32_t id = 0;
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN: id = event.button.windowID; break;
      case SDL_TEXTINPUT: id = event.text.windowID; break;
      case SDL_KEYDOWN: id = event.key.windowID; break;
      case SDL_WINDOWEVENT: id = event.window.windowID; break;
      default: continue;
    }
    auto it = std::find_if(presented_.begin(), presented_.end(),
                           [&](const auto& p) { return SDL_GetWindowID(p->native) == id; });
    // Events can still be queued for a native window that is already gone; they match no entry and
    // are dropped.
    if (it == presented_.end()) continue;
    // The model operation may close this window (and drop its entry).
    std::shared_ptr<Window> window = (*it)->window;
    // Handled before the modal check, so windows behind a modal one are still repainted when
    // uncovered.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
      (*it)->drawnRevision = ~0ull;
      continue;
    }
    // During a modal run only its window takes input.
    if (auto modal = Application::shared().modalWindow(); modal && modal != window) continue;
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
      window->mouseDown({static_cast<double>(event.button.x), static_cast<double>(event.button.y)});
    } else if (event.type == SDL_TEXTINPUT) {
      // Text that comes with Ctrl or the GUI key held belongs to a shortcut and must not be typed
      // into the field.
      if (!(SDL_GetModState() & (KMOD_CTRL | KMOD_GUI))) window->insertText(event.text.text);
    } else if (event.type == SDL_KEYDOWN) {
      const SDL_Keycode key = event.key.keysym.sym;
      const bool command = (event.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
      KeyEvent k;
      if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        k.key = KeyEvent::Key::Return;
      } else if (key == SDLK_TAB) {
        k.key = (event.key.keysym.mod & KMOD_SHIFT) ? KeyEvent::Key::BackTab : KeyEvent::Key::Tab;
      } else if (key == SDLK_BACKSPACE) {
        k.key = KeyEvent::Key::Backspace;
      } else if (key == SDLK_ESCAPE) {
        k.key = KeyEvent::Key::Escape;
      } else if (command && key == SDLK_a) {
        k.key = KeyEvent::Key::Character;
        k.characters.assign(1, 'a');
        k.command = true;
      } else {
        continue;  // printable keys arrive as text input
      }
      window->keyDown(k);
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
      window->performClose();
    }
  }
  // Runs after all events are handled, so several changes in one tick cost one redraw per window.
  for (auto& p : presented_) draw(*p, false);
}

// Lays the window out, matches the native size and title to it, paints it into a Cairo image and
// copies that to the screen. Without force, an unchanged window drawn 0.2 seconds ago is skipped,
// while one drawn 0.25 seconds ago or earlier is painted again.
void Presenter::draw(Presented& p, bool force) {
  const double t = now();
  // Redraw on input or layout changes, and a few times a second for changes
  // made by code (texts, progress) and the caret.
  if (!force && p.drawnRevision == p.window->revision() && t - p.lastDraw < 0.25) return;
  // Layout comes first because the size and the painting below depend on its result.
  p.window->layout();
  const Size size = Renderer::imageSize(*p.window, kScreenOptions);
  const int w = std::max(1, static_cast<int>(size.width));
  const int h = std::max(1, static_cast<int>(size.height));
  int currentW = 0;
  int currentH = 0;
  SDL_GetWindowSize(p.native, &currentW, &currentH);
  if (currentW != w || currentH != h) SDL_SetWindowSize(p.native, w, h);
  if (p.window->title() != SDL_GetWindowTitle(p.native)) SDL_SetWindowTitle(p.native, p.window->title().c_str());

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  detail::paintWindow(cr, *p.window, kScreenOptions, t);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Both formats pack a pixel as a 32-bit ARGB value, so no conversion is needed. The SDL surface
  // borrows Cairo's memory, so it must be freed before the Cairo surface is destroyed.
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(surface), w, h, 32,
                                                           cairo_image_surface_get_stride(surface),
                                                           SDL_PIXELFORMAT_ARGB8888);
  // Fetched anew for each drawing, after any resize, because resizing makes the earlier window
  // surface invalid.
  SDL_Surface* target = SDL_GetWindowSurface(p.native);
  if (source && target) {
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(p.native);
  }
  if (source) SDL_FreeSurface(source);
  cairo_surface_destroy(surface);
  // Read after layout and painting, so a revision raised during them does not cause another
  // redraw.
  p.drawnRevision = p.window->revision();
  p.lastDraw = t;
}

}  // namespace platform::ui
