#pragma once
// Points, sizes and rectangles of the toolkit, in points.
//
// Coordinates are flipped: the origin is the top-left corner of the
// superview and y grows downwards, so a positive offset moves right or down.

namespace platform::ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  [[nodiscard]] double maxX() const { return x + width; }
  [[nodiscard]] double maxY() const { return y + height; }
  [[nodiscard]] Size size() const { return {width, height}; }
  [[nodiscard]] Point origin() const { return {x, y}; }
  [[nodiscard]] bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Insets of the four edges; each is a distance into the rectangle.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  [[nodiscard]] static EdgeInsets all(double inset) { return {inset, inset, inset, inset}; }
};

enum class Orientation { Horizontal, Vertical };

}  // namespace platform::ui
