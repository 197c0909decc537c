/*
 * Sets up Pango layouts so that measuring and drawing text use the same settings. A caller takes a
 * layout from newLayout, fills it with configureLayout, which builds its font through
 * newFontDescription, and then measures or draws it. No state is kept between calls, so the caller
 * owns what the two creating functions return.
 */
#include "PangoText.h"

namespace platform::ui::detail {

PangoLayout* newLayout(cairo_t* cr) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // The context keeps its own copy of the options, so they can be destroyed right after.
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  // The layout must be told that its context changed, or it may go on using results from the old
  // font options.
  pango_layout_context_changed(layout);
  return layout;
}

PangoFontDescription* newFontDescription(const Font& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, "DejaVu Sans");
  // Pango counts in 1/1024 units, so size 13 becomes 13312. An absolute size is not scaled by the
  // screen resolution.
  pango_font_description_set_absolute_size(desc, font.size() * PANGO_SCALE);
  switch (font.weight()) {
    case Font::Weight::Thin: pango_font_description_set_weight(desc, PANGO_WEIGHT_ULTRALIGHT); break;
    case Font::Weight::Regular: pango_font_description_set_weight(desc, PANGO_WEIGHT_NORMAL); break;
    case Font::Weight::Bold: pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD); break;
  }
  return desc;
}

void configureLayout(PangoLayout* layout, const std::string& text, const Font& font, double maxWidth,
                     PangoAlignment alignment) {
  PangoFontDescription* desc = newFontDescription(font);
  pango_layout_set_font_description(layout, desc);
  // The layout has copied the description, so this one is freed here.
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  if (maxWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
    // Breaks between words, and inside a word only when the word alone is wider than the line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_width(layout, -1);
  }
  pango_layout_set_alignment(layout, alignment);
}

}  // namespace platform::ui::detail
