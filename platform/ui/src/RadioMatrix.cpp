/*
 * Manages a grid of radio cells of which one row at most is selected. The cells are copies of a
 * prototype, stored row by row, and the first cell of a row stands for the whole row. A click is
 * turned into a row, and chooseRow then checks that it is enabled, selects it and sends the
 * action. The cell size set by sizeToFit feeds both the overall size and the click test.
 */
#include "platform/ui/RadioMatrix.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/TextMeasurer.h"

namespace platform::ui {

std::shared_ptr<RadioMatrix> RadioMatrix::create(Mode mode) { return std::make_shared<RadioMatrix>(mode); }

void RadioMatrix::renewRows(long rows, long columns) {
  rows_ = std::max(0L, rows);
  columns_ = std::max(0L, columns);
  cells_.clear();
  for (long i = 0; i < rows_ * columns_; ++i) {
    auto cell = prototype_->copy();
    // A cell ends up enabled only if both the matrix and the prototype are.
    cell->setEnabled(isEnabled() && cell->isEnabled());
    cells_.push_back(std::move(cell));
  }
  // The old selection is lost: the first row is selected, or none when there are no rows.
  selectCellAtRow(rows_ > 0 ? 0 : -1);
}

std::shared_ptr<ButtonCell> RadioMatrix::cellAtRow(long row) const {
  if (row < 0 || row >= rows_ || columns_ == 0) return nullptr;
  return cells_[static_cast<std::size_t>(row * columns_)];
}

void RadioMatrix::selectCellAtRow(long row) {
  // Row -1 is valid and switches every row off.
  if (row < -1 || row >= rows_) return;
  selectedRow_ = row;
  for (long r = 0; r < rows_; ++r) {
    if (auto cell = cellAtRow(r)) cell->setState(r == row);
  }
}

void RadioMatrix::setEnabled(bool enabled) {
  Control::setEnabled(enabled);
  for (auto& cell : cells_) cell->setEnabled(enabled);
}

bool RadioMatrix::chooseRow(long row) {
  auto cell = cellAtRow(row);
  // A click between rows arrives as row -1, for which there is no cell.
  if (!isEnabled() || !cell || !cell->isEnabled()) return false;
  selectCellAtRow(row);
  sendAction();
  return true;
}

void RadioMatrix::mouseDown(Point pointInView) { chooseRow(rowAtPoint(pointInView)); }

void RadioMatrix::sizeToFit() {
  const TextMeasurer& measurer = TextMeasurer::shared();
  double widest = 0;
  double tallest = 16;
  for (const auto& cell : cells_) {
    Size text = measurer.measure(cell->title(), font(), 0);
    widest = std::max(widest, text.width);
    tallest = std::max(tallest, text.height);
  }
  // Set before the base class takes over, since intrinsicContentSize is computed from it.
  cellSize_ = {widest + kIndicatorWidth, tallest + 2};
  Control::sizeToFit();
}

Size RadioMatrix::intrinsicContentSize() const {
  // Spacing counts only between rows: three rows of 18 with spacing 2 are 58 high.
  const double height = rows_ * cellSize_.height + std::max(0L, rows_ - 1) * intercellSpacing();
  return {columns_ * cellSize_.width, height};
}

long RadioMatrix::rowAtPoint(Point p) const {
  const double pitch = cellSize_.height + intercellSpacing();
  if (pitch <= 0 || p.y < 0) return -1;
  long row = static_cast<long>(std::floor(p.y / pitch));
  // The gap below a cell belongs to no row. With height 18 and spacing 2, y 45 hits row 2, but y
  // 39 lies 19 into row 1 and misses.
  if (row >= rows_ || p.y - row * pitch > cellSize_.height) return -1;
  return row;
}

}  // namespace platform::ui
