/*
 * Draws a window onto a Cairo context from back to front: background, title bar, content views,
 * then the open pop-up menu. paintWindow moves the origin below the title bar, so the views and
 * the menu share content coordinates. ContentPainter then walks the view tree recursively, shifts
 * the origin to each view's corner and picks the drawing by the view's dynamic type. Colours come
 * from one palette per appearance, and the animation phase drives the caret's blink and the
 * progress stripes. Nothing here runs layout, so the frames must be up to date before painting
 * starts.
 */
#include "Painter.h"

#include <algorithm>
#include <cmath>

#include "ImagePixels.h"
#include "PangoText.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/RadioMatrix.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace platform::ui::detail {

namespace {

// The palette of one appearance.
struct Look {
  // lookFor fills these fields by position, so a change of order or a new field has to be made in
  // both of its palettes as well.
  Color background, titleBar, text, secondaryText, bezel, bezelBorder, fieldBackground, fieldBorder, accent, track,
      menuBackground;
};

// The palettes are function statics, so the returned reference stays valid and ContentPainter can
// keep it. Any appearance other than VibrantDark gets the aqua palette.
const Look& lookFor(Appearance appearance) {
  static const Look dark{
      Color::srgb(0.16, 0.16, 0.17), Color::srgb(0.20, 0.20, 0.21), Color::white(0.85), Color::white(0.5),
      Color::srgb(0.39, 0.39, 0.41), Color::white(0.12), Color::white(0.05), Color::white(0.22),
      Color::srgb(0.04, 0.52, 1.0), Color::white(0.14), Color::srgb(0.23, 0.23, 0.24)};
  static const Look aqua{
      Color::srgb(0.93, 0.93, 0.93), Color::srgb(0.88, 0.88, 0.88), Color::black(0.85), Color::black(0.5),
      Color::srgb(1, 1, 1), Color::black(0.2), Color::srgb(1, 1, 1), Color::black(0.25),
      Color::srgb(0.0, 0.48, 1.0), Color::black(0.1), Color::srgb(0.97, 0.97, 0.97)};
  return appearance == Appearance::VibrantDark ? dark : aqua;
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Only builds the path; the caller fills, strokes or clips with it. Cairo joins the four corner
// arcs with the straight sides.
void roundedRect(cairo_t* cr, Rect r, double radius) {
  // The radius is held to half the shorter side so that opposite corners cannot overlap: a 10 by 4
  // box asked for radius 5 gets min(5, 5, 2) = 2.
  radius = std::min({radius, r.width / 2, r.height / 2});
  const double degrees = M_PI / 180.0;
  // Without a new sub-path, Cairo would draw a line from a current point left by earlier drawing
  // to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -90 * degrees, 0);
  cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, 90 * degrees);
  cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, 90 * degrees, 180 * degrees);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, 180 * degrees, 270 * degrees);
  cairo_close_path(cr);
}

// Callers that pass a border inset the box by half a point: an edge at 0 moves to 0.5, and the
// stroke of width 1 then covers 0 to 1, inside the view. The border is read only during the call,
// so the address of a local will do.
void fillRounded(cairo_t* cr, Rect r, double radius, const Color& fill, const Color* border = nullptr) {
  roundedRect(cr, r, radius);
  setColor(cr, fill);
  if (border) {
    // A plain fill would consume the path and leave the stroke below nothing to draw.
    cairo_fill_preserve(cr);
    setColor(cr, *border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
}

// Natural has no case of its own and falls to the default, left.
PangoAlignment pangoAlignment(TextAlignment a) {
  switch (a) {
    case TextAlignment::Center: return PANGO_ALIGN_CENTER;
    case TextAlignment::Right: return PANGO_ALIGN_RIGHT;
    default: return PANGO_ALIGN_LEFT;
  }
}

// Text in a box: wrapped at its width or on one line (then aligned within
// the box by hand), vertically at the top or centred.
void drawText(cairo_t* cr, const std::string& text, const Font& font, const Color& color, Rect box,
              TextAlignment alignment, bool wrap, bool centerVertically) {
  if (text.empty()) return;
  PangoLayout* layout = newLayout(cr);
  configureLayout(layout, text, font, wrap ? box.width : 0, pangoAlignment(alignment));
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double w = static_cast<double>(logical.width) / PANGO_SCALE;
  const double h = static_cast<double>(logical.height) / PANGO_SCALE;
  double x = box.x;
  if (!wrap) {
    // Without wrapping the layout has no width to align in, so the shift is worked out here: a
    // text 60 wide in a box 200 wide starts 70 in. A text wider than the box gets a negative shift
    // and is clipped at both ends.
    if (alignment == TextAlignment::Center) x += (box.width - w) / 2;
    if (alignment == TextAlignment::Right) x += box.width - w;
  }
  const double y = centerVertically ? box.y + (box.height - h) / 2 : box.y;
  cairo_save(cr);
  // One spare point on each side keeps glyph edges from being shaved. The larger of the two
  // heights lets text set from the top run on below a box that is too short for it.
  cairo_rectangle(cr, box.x - 1, box.y - 1, box.width + 2, std::max(box.height, h) + 2);
  cairo_clip(cr);
  setColor(cr, color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Turns a prefix of a field's value into an x offset for the caret and the selection. It uses the
// logical extents, which follow the advance widths, not the inked shape, so a trailing space
// counts.
double textWidth(cairo_t* cr, const std::string& text, const Font& font) {
  PangoLayout* layout = newLayout(cr);
  configureLayout(layout, text, font, 0);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

void drawImage(cairo_t* cr, const Image& image, Rect box) {
  const Size size = image.size();
  // An empty image would divide by zero below, and an empty box would give scale 0, which Cairo
  // rejects by putting the context in an error state that stops later drawing too.
  if (size.width <= 0 || size.height <= 0 || box.width <= 0 || box.height <= 0) return;
  // Scaled down proportionally when the box is smaller, never up; centred.
  const double scale = std::min({1.0, box.width / size.width, box.height / size.height});
  // A 40 by 20 image in a 20 by 20 box gets scale 0.5, so it is drawn 20 by 10 and starts 5 below
  // the box's top.
  const double w = size.width * scale;
  const double h = size.height * scale;
  cairo_save(cr);
  // Translating before scaling keeps the centring offset in unscaled points.
  cairo_translate(cr, box.x + (box.width - w) / 2, box.y + (box.height - h) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image.pixels().surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Borrows the context and the window, so it must not outlive them; paintWindow makes one for each
// painting.
class ContentPainter {
 public:
  ContentPainter(cairo_t* cr, const Window& window, double phase)
      : cr_(cr), window_(window), look_(lookFor(window.appearance())), phase_(phase) {}

  void paint(const View& view) {
    // Returning here skips the whole subtree, so subviews of a hidden or fully transparent view
    // are not drawn either.
    if (view.isHidden() || view.alphaValue() <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, view.frame().x, view.frame().y);
    // A translucent view is drawn with its subviews into a group and blended once. Blending each
    // part on its own at alpha 0.5 would let a button's bezel show through its title. Nested
    // alphas multiply.
    const bool grouped = view.alphaValue() < 1;
    if (grouped) cairo_push_group(cr_);
    // The view's own drawing comes first, then its subviews in order, so later siblings lie on
    // top.
    paintSelf(view);
    for (const auto& sub : view.subviews()) paint(*sub);
    if (grouped) {
      // The group has to be popped before the restore below, since Cairo nests groups and saved
      // states.
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, view.alphaValue());
    }
    cairo_restore(cr_);
  }

 private:
  void paintSelf(const View& view) {
    const Rect bounds = view.bounds();
    // The first match wins and dynamic_cast accepts subclasses too, so a class must be tested
    // before any base of it that is also in this chain. A view that matches none draws nothing
    // itself.
    if (const auto* field = dynamic_cast<const TextField*>(&view)) return paintTextField(*field, bounds);
    if (const auto* popUp = dynamic_cast<const PopUpButton*>(&view)) return paintPopUp(*popUp, bounds);
    if (const auto* matrix = dynamic_cast<const RadioMatrix*>(&view)) return paintMatrix(*matrix);
    if (const auto* button = dynamic_cast<const Button*>(&view)) return paintButton(*button, bounds);
    if (const auto* image = dynamic_cast<const ImageView*>(&view)) {
      if (image->image()) drawImage(cr_, *image->image(), bounds);
      return;
    }
    if (const auto* bar = dynamic_cast<const ProgressIndicator*>(&view)) return paintProgress(*bar, bounds);
  }

  // Disabled controls draw dimmer, as the toolkit does.
  double enabledAlpha(const Control& control) const { return control.isEnabled() ? 1.0 : 0.45; }

  void paintTextField(const TextField& field, Rect bounds) {
    const bool focused = window_.firstResponder().get() == &field;
    // Either flag brings the background fill, but only a bezeled field gets the border.
    if (field.isBezeled() || field.drawsBackground()) {
      Color border = look_.fieldBorder;
      fillRounded(cr_, {bounds.x + 0.5, bounds.y + 0.5, bounds.width - 1, bounds.height - 1}, 3,
                  look_.fieldBackground, field.isBezeled() ? &border : nullptr);
    }
    if (focused) {
      // The stroke is 2 wide and centred 1 point outside the bounds, so the ring covers the 2
      // points around the field. It has to be drawn before the clip to the text box is set.
      roundedRect(cr_, {bounds.x - 1, bounds.y - 1, bounds.width + 2, bounds.height + 2}, 4);
      setColor(cr_, look_.accent.withAlpha(0.7));
      cairo_set_line_width(cr_, 2);
      cairo_stroke(cr_);
    }
    const Rect box = field.textBox();
    // A value wider than its box is drawn scrolled, clipped to the box.
    const double scroll = field.textScrollOffset();
    // The area starts further left by the scroll and is wider by the same amount, so its right
    // edge stays put: a box at 4, 100 wide, scrolled by 30, gives an area from -26 to 104.
    const Rect textArea{box.x - scroll, box.y, box.width + scroll, box.height};
    cairo_save(cr_);
    cairo_rectangle(cr_, box.x - 1, box.y - 1, box.width + 2, box.height + 2);
    cairo_clip(cr_);
    // A disabled field keeps its colours: the form dims it through its alpha.
    if (field.stringValue().empty()) {
      const AttributedText& placeholder = field.placeholderAttributedString();
      Color color = placeholder.foregroundColor.value_or(look_.secondaryText);
      drawText(cr_, placeholder.text, field.font(), color, box, field.alignment(), field.wraps(), field.isEditable());
    } else {
      Color color = field.textColor().value_or(look_.text);
      if (focused && field.selectionEnd() > field.selectionStart()) {
        // The offsets are bytes on UTF-8 character boundaries, so the cuts never split a
        // character. The highlight is filled before the text so that the text stays readable over
        // it.
        const double from = textWidth(cr_, field.stringValue().substr(0, field.selectionStart()), field.font());
        const double to = textWidth(cr_, field.stringValue().substr(0, field.selectionEnd()), field.font());
        cairo_rectangle(cr_, textArea.x + from, box.y, to - from, box.height);
        setColor(cr_, look_.accent.withAlpha(0.45));
        cairo_fill(cr_);
      }
      // Scrolled text is set left so that it begins at textArea.x, the origin from which the caret
      // and the selection are measured.
      drawText(cr_, field.stringValue(), field.font(), color, scroll > 0 ? textArea : box,
               scroll > 0 ? TextAlignment::Left : field.alignment(), field.wraps(), field.isEditable());
    }
    // The caret shows for the first 0.6 of each whole phase: at 2.3 it is drawn, at 2.7 it is not.
    // Phase 0 shows it.
    if (focused && field.selectionEnd() == field.selectionStart() && std::fmod(phase_, 1.0) < 0.6) {
      const double x = textArea.x + textWidth(cr_, field.stringValue().substr(0, field.selectionEnd()), field.font());
      // Rounding puts the caret on a whole point, so its 1 point width is not smeared over two.
      cairo_rectangle(cr_, std::round(x), box.y + 1, 1, box.height - 2);
      setColor(cr_, field.textColor().value_or(look_.text));
      cairo_fill(cr_);
    }
    cairo_restore(cr_);
  }

  void paintButton(const Button& button, Rect bounds) {
    const double alpha = enabledAlpha(button);
    // Each enabled button with this key equivalent gets the accent look, while
    // Window::defaultButton answers only the first visible one.
    const bool isDefault = button.keyEquivalent() == "\r" && button.isEnabled();
    // Both types get the same round indicator, with no bezel or image; paintRadio does its own
    // dimming.
    if (button.buttonType() == ButtonType::Radio || button.buttonType() == ButtonType::Switch) {
      paintRadio(button.title(), button.state(), button.isEnabled(), button.font(), bounds);
      return;
    }
    if (button.isBordered()) {
      const Color fill = isDefault ? look_.accent : look_.bezel;
      Color border = look_.bezelBorder;
      fillRounded(cr_, {bounds.x + 0.5, bounds.y + 0.5, bounds.width - 1, bounds.height - 1}, 5,
                  fill.withAlpha(fill.alpha * alpha), &border);
    }
    Rect content = bounds;
    if (button.image() && button.imagePosition() != ImagePosition::NoImage) {
      if (button.showsTitle()) {
        const Size img = button.image()->size();
        // With a 16 wide image, the image covers 6 to 22 and the title's box starts at 26.
        drawImage(cr_, *button.image(), {bounds.x + 6, bounds.y, img.width, bounds.height});
        content.x += img.width + 10;
        content.width -= img.width + 10;
      } else {
        drawImage(cr_, *button.image(), bounds);
      }
    } else if (button.image() && !button.showsTitle()) {
      // Reached when the image position is NoImage: a button that shows no title still draws its
      // image.
      drawImage(cr_, *button.image(), bounds);
    }
    if (!button.showsTitle()) return;
    const Color text = isDefault ? Color::white(0.95) : look_.text;
    // Natural alignment depends on the bezel: centred in a bordered button, left in a plain one.
    TextAlignment alignment = button.alignment() == TextAlignment::Natural
                                  ? (button.isBordered() ? TextAlignment::Center : TextAlignment::Left)
                                  : button.alignment();
    drawText(cr_, button.title(), button.font(), text.withAlpha(text.alpha * alpha), content, alignment, false, true);
  }

  // Shared by radio and switch buttons and by the cells of a matrix. The circle spans 1.5 to 14.5
  // from the row's left edge, and the title starts after the indicator's width.
  void paintRadio(const std::string& title, bool on, bool enabled, const Font& font, Rect row) {
    const double alpha = enabled ? 1.0 : 0.4;
    const double cx = row.x + 8;
    const double cy = row.y + row.height / 2;
    // Drops any leftover path, which the arc would otherwise be joined to by a line.
    cairo_new_path(cr_);
    cairo_arc(cr_, cx, cy, 6.5, 0, 2 * M_PI);
    if (on) {
      setColor(cr_, look_.accent.withAlpha(alpha));
      cairo_fill(cr_);
      cairo_arc(cr_, cx, cy, 2.5, 0, 2 * M_PI);
      setColor(cr_, Color::white(alpha));
      cairo_fill(cr_);
    } else {
      setColor(cr_, look_.fieldBackground);
      cairo_fill_preserve(cr_);
      // The outline is stronger than a field's border and fades when disabled: in the dark look
      // its alpha is 0.22 + 0.2 = 0.42 enabled and 0.22 + 0.08 = 0.30 disabled.
      setColor(cr_, look_.fieldBorder.withAlpha(look_.fieldBorder.alpha + 0.2 * alpha));
      cairo_set_line_width(cr_, 1);
      cairo_stroke(cr_);
    }
    drawText(cr_, title, font, look_.text.withAlpha(look_.text.alpha * alpha),
             {row.x + RadioMatrix::kIndicatorWidth, row.y, row.width - RadioMatrix::kIndicatorWidth, row.height},
             TextAlignment::Left, false, true);
  }

  void paintMatrix(const RadioMatrix& matrix) {
    const Size cell = matrix.cellSize();
    for (long r = 0; r < matrix.numberOfRows(); ++r) {
      auto c = matrix.cellAtRow(r);
      // Rows repeat at cell height plus spacing: with cells 18 high and a spacing of 2, row 2
      // starts at 40. A matrix wider than its cells gives the titles the extra room.
      const Rect row{0, r * (cell.height + matrix.intercellSpacing()), std::max(cell.width, matrix.frame().width),
                     cell.height};
      paintRadio(c->title(), c->state(), c->isEnabled() && matrix.isEnabled(), matrix.font(), row);
    }
  }

  // Two open strokes mirrored about cy; y grows downwards, so the one with its tip at cy - 5
  // points up.
  void chevrons(double cx, double cy, const Color& color) {
    setColor(cr_, color);
    cairo_set_line_width(cr_, 1.5);
    cairo_move_to(cr_, cx - 3, cy - 2);
    cairo_line_to(cr_, cx, cy - 5);
    cairo_line_to(cr_, cx + 3, cy - 2);
    cairo_move_to(cr_, cx - 3, cy + 2);
    cairo_line_to(cr_, cx, cy + 5);
    cairo_line_to(cr_, cx + 3, cy + 2);
    cairo_stroke(cr_);
  }

  void paintPopUp(const PopUpButton& popUp, Rect bounds) {
    const double alpha = enabledAlpha(popUp);
    Color border = look_.bezelBorder;
    fillRounded(cr_, {bounds.x + 0.5, bounds.y + 0.5, bounds.width - 1, bounds.height - 1}, 5,
                look_.bezel.withAlpha(look_.bezel.alpha * alpha), &border);
    // In a pop-up 100 wide the arrow tile covers 80 to 96, and the title's box below runs from 9
    // to 75, so long titles are cut before the tile.
    const Rect arrows{bounds.maxX() - 20, bounds.y + 3, 16, bounds.height - 6};
    fillRounded(cr_, arrows, 3, look_.accent.withAlpha(alpha));
    chevrons(arrows.x + arrows.width / 2, arrows.y + arrows.height / 2, Color::white(alpha));
    drawText(cr_, popUp.titleOfSelectedItem(), popUp.font(), Color::white(0.95 * alpha),
             {bounds.x + 9, bounds.y, bounds.width - 34, bounds.height}, TextAlignment::Left, false, true);
  }

  void paintProgress(const ProgressIndicator& bar, Rect bounds) {
    // The bar is 4 to 6 high and centred: bounds 20 high give a bar of 6 starting 7 down, while
    // bounds 2 high give a bar of 4 that sticks out by 1 on both sides.
    const double h = std::max(4.0, std::min(bounds.height, 6.0));
    const Rect track{bounds.x, bounds.y + (bounds.height - h) / 2, bounds.width, h};
    if (track.width <= 0) return;
    fillRounded(cr_, track, h / 2, look_.track);
    if (!bar.isIndeterminate()) {
      // A short fill keeps its shape because roundedRect shrinks the radius: 3 percent of a 100
      // wide track is 3 wide, so its radius is at most 1.5.
      if (bar.fraction() > 0) fillRounded(cr_, {track.x, track.y, track.width * bar.fraction(), h}, h / 2, look_.accent);
      return;
    }
    // Indeterminate: moving stripes within the track.
    cairo_save(cr_);
    roundedRect(cr_, track, h / 2);
    cairo_clip(cr_);
    setColor(cr_, look_.accent.withAlpha(0.75));
    // The shift wraps at 12, the distance between stripes, so the motion has no jump: phase 0.25
    // gives 6 and phase 0.5 is back at 0.
    const double offset = bar.isAnimating() ? std::fmod(phase_ * 24, 12) : 0;
    // Starting one stripe distance to the left fills the left end at any shift. One is enough
    // because a stripe reaches at most 6 + h, that is 12, to the right of its x. The clip cuts
    // what sticks out.
    for (double x = track.x - 12 + offset; x < track.maxX(); x += 12) {
      cairo_move_to(cr_, x, track.maxY());
      cairo_line_to(cr_, x + 6, track.maxY());
      cairo_line_to(cr_, x + 6 + h, track.y);
      cairo_line_to(cr_, x + h, track.y);
      cairo_close_path(cr_);
    }
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  cairo_t* cr_;
  const Window& window_;
  const Look& look_;
  double phase_;
};

// Expects the origin at the content's corner, as the menu's frames are in content coordinates.
// Draws nothing when no menu is open.
void paintMenu(cairo_t* cr, const Window& window) {
  auto popUp = window.openMenuButton();
  if (!popUp) return;
  const Look& look = lookFor(window.appearance());
  const Rect menu = window.menuFrame();
  // A soft shadow, then the menu.
  fillRounded(cr, {menu.x + 1, menu.y + 3, menu.width, menu.height}, 6, Color::black(0.35));
  Color border = look.bezelBorder;
  fillRounded(cr, menu, 6, look.menuBackground, &border);
  for (long i = 0; i < popUp->numberOfItems(); ++i) {
    const Rect item = window.menuItemFrame(i);
    const double alpha = popUp->isItemEnabled(i) ? 1.0 : 0.35;
    if (i == popUp->indexOfSelectedItem()) {
      // The tick has its own column from 6 to 20, and titles start at 22 whether or not the item
      // is selected, so they line up.
      drawText(cr, "\u2713", popUp->font(), look.text.withAlpha(look.text.alpha * alpha), {item.x + 6, item.y, 14, item.height},
               TextAlignment::Left, false, true);
    }
    drawText(cr, popUp->items()[i].title, popUp->font(), look.text.withAlpha(look.text.alpha * alpha),
             {item.x + 22, item.y, item.width - 28, item.height}, TextAlignment::Left, false, true);
  }
}

}  // namespace

// The bar needs both the option and the Titled style; otherwise the height is 0 and the content
// starts at the top.
double titleBarHeight(const Window& window, const Renderer::Options& options) {
  return options.titleBar && (window.styleMask() & Window::Titled) ? Renderer::kTitleBarHeight : 0;
}

void paintWindow(cairo_t* cr, const Window& window, const Renderer::Options& options, double animationPhase) {
  const Look& look = lookFor(window.appearance());
  const Size content = window.contentSize();
  const double bar = titleBarHeight(window, options);
  setColor(cr, look.background);
  // Covers the whole surface, the title bar's strip included, so a transparent title bar needs no
  // fill of its own.
  cairo_paint(cr);
  if (bar > 0) {
    if (!window.titlebarAppearsTransparent()) {
      cairo_rectangle(cr, 0, 0, content.width, bar);
      setColor(cr, look.titleBar);
      cairo_fill(cr);
    }
    if (window.styleMask() & Window::Closable) {
      cairo_new_path(cr);
      cairo_arc(cr, 16, bar / 2, 6, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 1.0, 0.37, 0.34);
      cairo_fill(cr);
    }
    // The box is inset by 40 on both sides, which keeps the title centred on the window and clear
    // of the close button, whose right edge is at 22.
    drawText(cr, window.title(), Font::system(13), look.text, {40, 0, content.width - 80, bar}, TextAlignment::Center,
             false, true);
  }
  cairo_save(cr);
  cairo_translate(cr, 0, bar);
  if (window.contentView()) {
    ContentPainter painter(cr, window, animationPhase);
    // The content view's own origin is the window's corner.
    const View& root = *window.contentView();
    // The root does not go through paint(), so the hidden test made there is repeated here.
    if (!root.isHidden()) {
      for (const auto& sub : root.subviews()) painter.paint(*sub);
    }
  }
  // Comes last so the menu covers the content, and before the restore so it is still shifted below
  // the title bar.
  paintMenu(cr, window);
  cairo_restore(cr);
}

}  // namespace platform::ui::detail
