/*
 * Adds equations by Gauss-Jordan elimination. A new row is cleared of variables that already have
 * a pivot, scaled to a leading 1, then eliminated from the older rows. Accepting a row refreshes
 * the known flags, so reading a value needs no further solving.
 */
#include "LinearSystem.h"

#include <algorithm>
#include <cmath>

namespace platform::ui::detail {

namespace {
constexpr double kEpsilon = 1e-9;
}

LinearSystem::LinearSystem(std::size_t variables) : n_(variables), pivotRow_(variables, -1), known_(variables, false) {}

bool LinearSystem::add(const std::vector<Term>& terms, double rhs) {
  std::vector<double> row(n_ + 1, 0);
  for (const Term& t : terms) row[static_cast<std::size_t>(t.var)] += t.coef;
  row[n_] = rhs;
  // Eliminate every pivot variable already in the system.
  for (std::size_t v = 0; v < n_; ++v) {
    // One pass is enough, because a pivot row has zeros in the columns of the other pivots.
    if (pivotRow_[v] < 0 || std::abs(row[v]) < kEpsilon) continue;
    const double factor = row[v];
    const auto& pivot = rows_[static_cast<std::size_t>(pivotRow_[v])];
    for (std::size_t k = 0; k <= n_; ++k) row[k] -= factor * pivot[k];
  }
  std::size_t lead = 0;
  while (lead < n_ && std::abs(row[lead]) < kEpsilon) ++lead;
  if (lead == n_) return false;  // 0 = 0 (redundant) or 0 = c (contradiction)
  const double scale = row[lead];
  for (double& x : row) x /= scale;
  // This step is what reveals values in older rows: with x + w = 10 stored, adding w = 4 turns it
  // into x = 6.
  for (auto& other : rows_) {
    const double factor = other[lead];
    if (std::abs(factor) < kEpsilon) continue;
    for (std::size_t k = 0; k <= n_; ++k) other[k] -= factor * row[k];
  }
  pivotRow_[lead] = static_cast<int>(rows_.size());
  rows_.push_back(std::move(row));
  refreshKnown();
  return true;
}

double LinearSystem::value(int var) const {
  if (!isKnown(var)) return 0;
  const double v = rows_[static_cast<std::size_t>(pivotRow_[static_cast<std::size_t>(var)])][n_];
  // Snap away the rounding noise of elimination.
  return std::round(v * 1e6) / 1e6;
}

bool LinearSystem::allKnown() const { return std::all_of(known_.begin(), known_.end(), [](bool k) { return k; }); }

void LinearSystem::refreshKnown() {
  for (std::size_t v = 0; v < n_; ++v) {
    const int r = pivotRow_[v];
    if (r < 0) {
      known_[v] = false;
      continue;
    }
    const auto& row = rows_[static_cast<std::size_t>(r)];
    bool alone = true;
    // A pivot row that still mentions another variable leaves its own undetermined, so the
    // variable counts as known only when it stands alone.
    for (std::size_t k = 0; k < n_ && alone; ++k) alone = k == v || std::abs(row[k]) < kEpsilon;
    known_[v] = alone;
  }
}

}  // namespace platform::ui::detail
