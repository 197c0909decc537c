#pragma once
// Canvas geometry of the host document, in points. A smaller y is higher on
// the canvas (y grows downwards), as the host reports artboard frames.

struct KARPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const KARPoint&, const KARPoint&) = default;
};

struct KARSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const KARSize&, const KARSize&) = default;
};
