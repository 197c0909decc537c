#pragma once
// Pango helpers shared by the measurer and the renderer: one font family,
// sizes in points as device units at scale 1.

#include <pango/pangocairo.h>

#include <string>

#include "platform/ui/Font.h"

namespace platform::ui::detail {

// A new layout on the context with the font options both measuring and
// drawing use (no hinting, so sizes do not depend on the scale); the caller
// unrefs it.
PangoLayout* newLayout(cairo_t* cr);
// A new font description for the font; the caller frees it.
PangoFontDescription* newFontDescription(const Font& font);
// Sets text, font, wrapping width (<= 0: none) and alignment on the layout.
void configureLayout(PangoLayout* layout, const std::string& text, const Font& font, double maxWidth,
                     PangoAlignment alignment = PANGO_ALIGN_LEFT);

}  // namespace platform::ui::detail
