/*
 * A plain colour value with shorthand makers; components are stored as given, without clamping, so
 * callers keep them in range.
 */
#pragma once
// An sRGB colour with alpha, each component 0...1.

namespace platform::ui {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  [[nodiscard]] static Color srgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  [[nodiscard]] static Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
  [[nodiscard]] static Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
  // Returns a changed copy: white().withAlpha(0.5) is {1, 1, 1, 0.5}.
  [[nodiscard]] Color withAlpha(double a) const { return {red, green, blue, a}; }
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::ui
