#pragma once
// A system of linear equalities kept in reduced row-echelon form, so every
// variable that the equations added so far fix is known at once, however
// the equations combine (a width equal to another view's through two edges).
// An equation that contradicts the earlier ones is dropped: the first wins.

#include <cstddef>
#include <vector>

namespace platform::ui::detail {

class LinearSystem {
 public:
  struct Term {
    int var;
    double coef;
  };

  explicit LinearSystem(std::size_t variables);

  // Adds sum(coef * var) = rhs; false when it was redundant or contradictory.
  bool add(const std::vector<Term>& terms, double rhs);
  [[nodiscard]] bool isKnown(int var) const { return known_[static_cast<std::size_t>(var)]; }
  // The value of a known variable (0 otherwise).
  [[nodiscard]] double value(int var) const;
  [[nodiscard]] bool allKnown() const;

 private:
  void refreshKnown();

  std::size_t n_;
  std::vector<std::vector<double>> rows_;  // n_ coefficients, then the right-hand side
  std::vector<int> pivotRow_;              // per variable: its row, or -1
  std::vector<bool> known_;
};

}  // namespace platform::ui::detail
