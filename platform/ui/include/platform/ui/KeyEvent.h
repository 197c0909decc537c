#pragma once
// A key press as the window handles it.

#include <string>

namespace platform::ui {

struct KeyEvent {
  enum class Key { Character, Return, Tab, BackTab, Backspace, Escape, Up, Down };
  Key key = Key::Character;
  std::string characters;  // for Key::Character: the typed text (UTF-8)
  bool command = false;    // Control or Command held (Ctrl+A selects all)
};

}  // namespace platform::ui
