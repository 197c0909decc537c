/*
 * Keeps a list of menu items and the index of the selected one, with -1 for no selection. Adding,
 * removing and selecting items all keep that index inside the list. A click only asks the window
 * to open the menu; chooseItem is the step that changes the selection as a user would and sends
 * the action. Selecting from code sends nothing.
 */
#include "platform/ui/PopUpButton.h"

#include <algorithm>

#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Window.h"

namespace platform::ui {

std::shared_ptr<PopUpButton> PopUpButton::create(bool pullsDown) { return std::make_shared<PopUpButton>(pullsDown); }

void PopUpButton::addItem(std::string title, bool enabled) {
  items_.push_back({std::move(title), enabled});
  // The first item added to a button without a selection becomes the selected one.
  if (selected_ < 0) selected_ = 0;
}

void PopUpButton::removeAllItems() {
  items_.clear();
  selected_ = -1;
}

// An unknown title gives index -1, which removeItemAtIndex ignores. With equal titles only the
// first item goes.
void PopUpButton::removeItemWithTitle(const std::string& title) { removeItemAtIndex(indexOfItemWithTitle(title)); }

void PopUpButton::removeItemAtIndex(long index) {
  if (index < 0 || index >= numberOfItems()) return;
  items_.erase(items_.begin() + index);
  if (items_.empty()) {
    selected_ = -1;
  } else if (selected_ == index) {
    // Removing the selected item falls back to the first one.
    selected_ = 0;
  } else if (selected_ > index) {
    // Items after the gap move down by one. With index 2 selected, removing item 0 makes it 1,
    // which is still the same item.
    --selected_;
  }
}

std::vector<std::string> PopUpButton::itemTitles() const {
  std::vector<std::string> titles;
  for (const auto& item : items_) titles.push_back(item.title);
  return titles;
}

long PopUpButton::indexOfItemWithTitle(const std::string& title) const {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& m) { return m.title == title; });
  return it == items_.end() ? -1 : static_cast<long>(it - items_.begin());
}

bool PopUpButton::isItemEnabled(long index) const {
  if (index < 0 || index >= numberOfItems()) return false;
  // While items are enabled automatically, the stored flag is ignored but kept.
  return autoenablesItems_ || items_[index].enabled;
}

void PopUpButton::setItemEnabled(long index, bool enabled) {
  if (index >= 0 && index < numberOfItems()) items_[index].enabled = enabled;
}

void PopUpButton::selectItemAtIndex(long index) {
  // -1 is allowed and clears the selection.
  if (index < -1 || index >= numberOfItems()) return;
  selected_ = index;
}

std::string PopUpButton::titleOfSelectedItem() const { return selected_ >= 0 ? items_[selected_].title : std::string(); }

bool PopUpButton::chooseItem(long index) {
  // isItemEnabled also rejects an index out of range, so selected_ stays valid.
  if (!isEnabled() || !isItemEnabled(index)) return false;
  selected_ = index;
  sendAction();
  return true;
}

void PopUpButton::mouseDown(Point) {
  if (!isEnabled() || items_.empty()) return;
  if (auto win = window()) win->openMenu(std::static_pointer_cast<PopUpButton>(shared_from_this()));
}

Size PopUpButton::intrinsicContentSize() const {
  const TextMeasurer& measurer = TextMeasurer::shared();
  double widest = 0;
  for (const auto& item : items_) widest = std::max(widest, measurer.measure(item.title, font(), 0).width);
  // Room for the bezel and the arrows at the trailing end.
  return {widest + 36, 22};
}

}  // namespace platform::ui
