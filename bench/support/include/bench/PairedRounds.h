#pragma once
// Paired rounds for benchmarks that compare our code with a plain baseline.
//
// Each round runs both sides back to back, in an order that alternates from
// round to round, so load from elsewhere on the machine and warm-up drift
// hit both alike. A round yields one ratio; the median of the ratios is the
// figure, and the lowest and highest ratio show how much the rounds agreed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace bench {

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;  // of the whole process
};

inline double processCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Work>
Sample measure(Work&& work) {
  double cpu0 = processCPUSeconds();
  auto t0 = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), processCPUSeconds() - cpu0};
}

struct Spread {
  double median = 0, low = 0, high = 0;
  std::size_t rounds = 0;
  [[nodiscard]] Spread scaled(double factor) const { return {median * factor, low * factor, high * factor, rounds}; }
};

inline Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.low = values.front();
  s.high = values.back();
  s.rounds = n;
  return s;
}

struct Pairs {
  std::vector<Sample> ours, plain;
  bool complete = true;  // false when a side reported that its work went wrong

  // Per-round ratio of `plain.field / ours.field` (above 1: we are faster)
  // or, with `oursOverPlain`, `ours.field / plain.field` (below 1: we use less).
  [[nodiscard]] Spread ratio(double Sample::*field, bool oursOverPlain) const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < plain.size(); ++i) {
      double a = ours[i].*field, b = plain[i].*field;
      r.push_back(oursOverPlain ? a / b : b / a);
    }
    return spreadOf(std::move(r));
  }
  [[nodiscard]] static Spread of(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.*field);
    return spreadOf(std::move(v));
  }
};

inline void nothing() {}

// Runs `rounds` pairs of sides that measure themselves (e.g. in a child
// process): each answers its Sample, or none when its work went wrong, which
// ends the run with `complete` false. `untimed` runs before each side (e.g.
// to free what the previous round built).
template <class Ours, class Plain, class Untimed = void (*)()>
Pairs pairedSamples(int rounds, Ours&& ours, Plain&& plain, Untimed&& untimed = nothing) {
  Pairs pairs;
  for (int round = 0; round < rounds && pairs.complete; ++round) {
    std::optional<Sample> a, b;
    auto runOurs = [&] {
      untimed();
      a = ours();
    };
    auto runPlain = [&] {
      untimed();
      b = plain();
    };
    if (round % 2) {
      runOurs();
      runPlain();
    } else {
      runPlain();
      runOurs();
    }
    pairs.complete = a && b;
    if (!pairs.complete) break;
    pairs.ours.push_back(*a);
    pairs.plain.push_back(*b);
  }
  return pairs;
}

// The same for sides measured here: each returns false when its work went wrong.
template <class Ours, class Plain, class Untimed = void (*)()>
Pairs pairedRounds(int rounds, Ours&& ours, Plain&& plain, Untimed&& untimed = nothing) {
  auto timed = [](auto& work) {
    return [&work]() -> std::optional<Sample> {
      bool good = false;
      Sample s = measure([&] { good = work(); });
      return good ? std::optional<Sample>(s) : std::nullopt;
    };
  };
  return pairedSamples(rounds, timed(ours), timed(plain), untimed);
}

// "<name> <median> (spread <low>..<high> over <n> rounds)": the first number
// is the figure, so scripts can read it as before.
inline void print(const char* name, const Spread& s, const char* format = "%.3f") {
  std::printf("%s ", name);
  std::printf(format, s.median);
  std::printf(" (spread ");
  std::printf(format, s.low);
  std::printf("..");
  std::printf(format, s.high);
  std::printf(" over %zu rounds)\n", s.rounds);
}

}  // namespace bench
