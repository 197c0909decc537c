#pragma once
// A pop-up button: a menu of items, one of them selected and shown.
//
// Items are appended in order and duplicates are kept, so an item's index is
// the number of items added before it since the menu was last emptied. The
// first item added to an empty menu becomes the selected one. With automatic
// enabling turned off an item is exactly as enabled as it was last set.
//
// chooseItem() is the user's choice (from the open menu): it refuses a
// disabled control or item, selects and sends the action.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/MenuItem.h"

namespace platform::ui {

class PopUpButton : public Control {
 public:
  explicit PopUpButton(bool pullsDown = false) : pullsDown_(pullsDown) {}
  [[nodiscard]] static std::shared_ptr<PopUpButton> create(bool pullsDown = false);

  [[nodiscard]] bool pullsDown() const { return pullsDown_; }
  [[nodiscard]] bool autoenablesItems() const { return autoenablesItems_; }
  void setAutoenablesItems(bool autoenables) { autoenablesItems_ = autoenables; }

  void addItem(std::string title, bool enabled = true);
  void removeAllItems();
  // Removes the first item with the title; nothing when there is none.
  void removeItemWithTitle(const std::string& title);
  void removeItemAtIndex(long index);

  [[nodiscard]] long numberOfItems() const { return static_cast<long>(items_.size()); }
  [[nodiscard]] const std::vector<MenuItem>& items() const { return items_; }
  [[nodiscard]] std::vector<std::string> itemTitles() const;
  [[nodiscard]] long indexOfItemWithTitle(const std::string& title) const;  // -1 when none
  // With automatic enabling on, every item counts as enabled.
  [[nodiscard]] bool isItemEnabled(long index) const;
  void setItemEnabled(long index, bool enabled);

  // -1 selects nothing; an index out of range changes nothing.
  void selectItemAtIndex(long index);
  [[nodiscard]] long indexOfSelectedItem() const { return selected_; }
  [[nodiscard]] std::string titleOfSelectedItem() const;

  // The user's choice of an item; true when it was taken.
  bool chooseItem(long index);
  // Opens the menu in the window (the presenter draws and routes it).
  void mouseDown(Point pointInView) override;

  [[nodiscard]] Size intrinsicContentSize() const override;

 private:
  bool pullsDown_;
  bool autoenablesItems_ = true;
  std::vector<MenuItem> items_;
  long selected_ = -1;
};

}  // namespace platform::ui
