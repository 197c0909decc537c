#pragma once
// One item of a pop-up button's menu.

#include <string>

namespace platform::ui {

struct MenuItem {
  std::string title;
  bool enabled = true;
};

}  // namespace platform::ui
