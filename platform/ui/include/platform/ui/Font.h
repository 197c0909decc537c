#pragma once
// A font of the system family at a size in points, with a weight.

namespace platform::ui {

class Font {
 public:
  enum class Weight { Thin, Regular, Bold };

  // The toolkit's default size for controls and labels.
  static constexpr double kDefaultSize = 13;

  [[nodiscard]] static Font system(double size = kDefaultSize, Weight weight = Weight::Regular) {
    return Font(size, weight);
  }
  [[nodiscard]] static Font boldSystem(double size) { return Font(size, Weight::Bold); }

  [[nodiscard]] double size() const { return size_; }
  [[nodiscard]] Weight weight() const { return weight_; }
  friend bool operator==(const Font&, const Font&) = default;

 private:
  Font(double size, Weight weight) : size_(size), weight_(weight) {}
  double size_;
  Weight weight_;
};

enum class TextAlignment { Natural, Left, Center, Right };

}  // namespace platform::ui
