#pragma once
// Measures text for layout. The toolkit asks the shared measurer; tests inject
// the fixed measurer so geometry is the same on every machine.
//
// Main thread only, like every toolkit object.

#include <memory>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The size of the text set in the font. With maxWidth > 0 the text is
  // word-wrapped at that width (a single word wider than it overflows);
  // otherwise it is laid out on one line per '\n'-separated paragraph.
  [[nodiscard]] virtual Size measure(const std::string& text, const Font& font, double maxWidth) const = 0;

  // The measurer layout uses; Pango unless replaced.
  [[nodiscard]] static const TextMeasurer& shared();
  // Replaces the shared measurer; nullptr restores the Pango one.
  static void setShared(std::shared_ptr<const TextMeasurer> measurer);
};

// Deterministic metrics: every character (code point) is half the font size
// wide and a line is the font size plus 3 points high.
class FixedTextMeasurer final : public TextMeasurer {
 public:
  [[nodiscard]] Size measure(const std::string& text, const Font& font, double maxWidth) const override;
  [[nodiscard]] static double characterWidth(const Font& font) { return font.size() / 2; }
  [[nodiscard]] static double lineHeight(const Font& font) { return font.size() + 3; }
};

// Real metrics through Pango with the project's font (DejaVu Sans).
class PangoTextMeasurer final : public TextMeasurer {
 public:
  [[nodiscard]] Size measure(const std::string& text, const Font& font, double maxWidth) const override;
};

}  // namespace platform::ui
