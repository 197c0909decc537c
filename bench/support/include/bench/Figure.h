#pragma once
// One row of the benchmark table: what is compared, our side, the baseline,
// the ratio of the paired rounds and the goal it is held to. `printFigure`
// writes it as one tab-separated line that `./run bench` collects into its
// table:
//   figure <name> <ours> <baseline> <median> <low> <high> <rounds> <goal> <met|missed|->
// A program prints its own lines for a human beside it.

#include <cstdio>
#include <optional>
#include <string>

#include "bench/PairedRounds.h"

namespace bench {

struct Goal {
  std::string text;         // e.g. ">= 0.85"; empty: the figure has no goal
  std::optional<bool> met;  // none when there is no goal
};

// `value` printed with `format`, then `unit` (e.g. "ms") when there is one.
inline std::string amount(double value, const char* format, const char* unit = "") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return *unit ? std::string(text) + " " + unit : std::string(text);
}

// A goal on the median ratio.
inline Goal atLeast(double bound, const Spread& ratio) {
  return {">= " + amount(bound, "%.2f"), ratio.median >= bound};
}
inline Goal atMost(double bound, const Spread& ratio) {
  return {"<= " + amount(bound, "%.2f"), ratio.median <= bound};
}

struct Figure {
  std::string name;
  std::string ours, baseline;  // medians with their units
  Spread ratio;
  Goal goal = {};  // none
  const char* format = "%.3f";  // of the ratio
};

inline void printFigure(const Figure& f) {
  const char* met = !f.goal.met ? "-" : *f.goal.met ? "met" : "missed";
  std::printf("figure\t%s\t%s\t%s\t%s\t%s\t%s\t%zu\t%s\t%s\n", f.name.c_str(), f.ours.c_str(), f.baseline.c_str(),
              amount(f.ratio.median, f.format).c_str(), amount(f.ratio.low, f.format).c_str(),
              amount(f.ratio.high, f.format).c_str(), f.ratio.rounds, f.goal.text.empty() ? "-" : f.goal.text.c_str(),
              met);
  std::fflush(stdout);
}

}  // namespace bench
