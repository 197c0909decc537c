/*
 * Measures text for layout, either with Pango or by a simple rule of fixed character widths.
 * Callers get the measurer through shared, which creates the Pango one on first use unless
 * setShared has put another in place. Both take a maximum width at which lines wrap, and 0 or less
 * means no wrapping.
 */
#include "platform/ui/TextMeasurer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PangoText.h"

namespace platform::ui {

namespace {

std::shared_ptr<const TextMeasurer>& sharedSlot() {
  static std::shared_ptr<const TextMeasurer> slot;
  return slot;
}

// Counts the bytes that begin a UTF-8 character, so "é" counts as one although it has two bytes.
std::size_t codePoints(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Empty parts are kept: a blank line still counts as a line, and empty text gives one part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

const TextMeasurer& TextMeasurer::shared() {
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<PangoTextMeasurer>();
  return *slot;
}

// Replacing the measurer may destroy the old one, so a reference from shared should not be kept
// across this call. Passing null brings the Pango measurer back at the next use.
void TextMeasurer::setShared(std::shared_ptr<const TextMeasurer> measurer) { sharedSlot() = std::move(measurer); }

Size FixedTextMeasurer::measure(const std::string& text, const Font& font, double maxWidth) const {
  const double charWidth = characterWidth(font);
  double widest = 0;
  int lines = 0;
  for (std::string_view paragraph : split(text, '\n')) {
    // Greedy word wrap: a word goes on the current line while it fits.
    double lineWidth = 0;
    bool lineHasWord = false;
    ++lines;
    for (std::string_view word : split(paragraph, ' ')) {
      const double wordWidth = static_cast<double>(codePoints(word)) * charWidth;
      const double withWord = lineHasWord ? lineWidth + charWidth + wordWidth : wordWidth;
      // With characters 10 wide and a limit of 60, "ab cd ef" puts "ab cd" at 50 on the first
      // line; "ef" would make it 80, so it starts a second. A word too long for the limit is not
      // split and can exceed it.
      if (maxWidth > 0 && lineHasWord && withWord > maxWidth) {
        widest = std::max(widest, lineWidth);
        ++lines;
        lineWidth = wordWidth;
      } else {
        lineWidth = withWord;
      }
      lineHasWord = true;
    }
    widest = std::max(widest, lineWidth);
  }
  return {widest, lines * lineHeight(font)};
}

Size PangoTextMeasurer::measure(const std::string& text, const Font& font, double maxWidth) const {
  // One scratch context serves every measurement.
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = detail::newLayout(cr);
  detail::configureLayout(layout, text, font, maxWidth);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  // Converts from Pango units and rounds up, so that the text fits in the size returned: 7.2
  // becomes 8.
  return {std::ceil(static_cast<double>(logical.width) / PANGO_SCALE),
          std::ceil(static_cast<double>(logical.height) / PANGO_SCALE)};
}

}  // namespace platform::ui
