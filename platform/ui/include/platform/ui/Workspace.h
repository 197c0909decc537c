#pragma once
// Opens web pages in the user's default browser.
//
// Only http and https URLs are opened; the default opener starts `xdg-open`
// with the URL as its one argument (an argument vector, never a shell) and
// does not wait for it. Tests inject an opener. Main thread only.

#include <functional>
#include <string>

namespace platform::ui {

class Workspace {
 public:
  // Answers whether the page could be handed over.
  using Opener = std::function<bool(const std::string& url)>;

  [[nodiscard]] static Workspace& shared();

  // False (and nothing started) for anything but a well-formed http or https
  // URL; else the opener's answer.
  bool openURL(const std::string& url);
  // nullptr restores xdg-open.
  void setOpener(Opener opener) { opener_ = std::move(opener); }

  [[nodiscard]] static bool isWebURL(const std::string& url);
  // Starts xdg-open for the URL; true when the process started.
  static bool openWithXdgOpen(const std::string& url);

 private:
  Workspace() = default;
  Opener opener_;
};

}  // namespace platform::ui
