#pragma once
// A radio group as a matrix of button cells made from a prototype cell.
// In radio mode exactly one cell is selected: row 0 after renewRows().
//
// Enabling or disabling the matrix does the same to every cell; a single
// cell may then be disabled again. chooseRow() is the user's click: it
// refuses a disabled matrix or cell, selects and sends the action.

#include <memory>
#include <vector>

#include "platform/ui/ButtonCell.h"
#include "platform/ui/Control.h"

namespace platform::ui {

class RadioMatrix : public Control {
 public:
  enum class Mode { Radio = 0 };

  explicit RadioMatrix(Mode mode = Mode::Radio) : mode_(mode) {}
  [[nodiscard]] static std::shared_ptr<RadioMatrix> create(Mode mode = Mode::Radio);

  [[nodiscard]] Mode mode() const { return mode_; }
  [[nodiscard]] const std::shared_ptr<ButtonCell>& prototype() const { return prototype_; }
  void setPrototype(std::shared_ptr<ButtonCell> cell) { prototype_ = std::move(cell); }

  // Replaces the cells by rows x columns copies of the prototype.
  void renewRows(long rows, long columns);
  [[nodiscard]] long numberOfRows() const { return rows_; }
  [[nodiscard]] long numberOfColumns() const { return columns_; }
  // Column 0 of the row; nullptr outside the matrix.
  [[nodiscard]] std::shared_ptr<ButtonCell> cellAtRow(long row) const;

  void selectCellAtRow(long row);
  [[nodiscard]] long selectedRow() const { return selectedRow_; }

  void setEnabled(bool enabled) override;

  bool chooseRow(long row);
  void mouseDown(Point pointInView) override;

  // The size of one cell, fixed by the last sizeToFit() from the widest title then.
  [[nodiscard]] Size cellSize() const { return cellSize_; }
  [[nodiscard]] double intercellSpacing() const { return 2; }
  void sizeToFit() override;
  [[nodiscard]] Size intrinsicContentSize() const override;
  // The row under a point in the matrix, or -1.
  [[nodiscard]] long rowAtPoint(Point pointInView) const;

  // Width of the radio circle and its gap before the title.
  static constexpr double kIndicatorWidth = 20;

 private:
  Mode mode_;
  std::shared_ptr<ButtonCell> prototype_ = ButtonCell::create();
  std::vector<std::shared_ptr<ButtonCell>> cells_;
  long rows_ = 0;
  long columns_ = 0;
  long selectedRow_ = -1;
  Size cellSize_;
};

}  // namespace platform::ui
