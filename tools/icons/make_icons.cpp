// Draws the plug-in's seven image resources with Cairo: simple white line
// icons on a transparent background, to be shown on the dark look (the
// panels dim most of them with an alpha of their own).
//
//   make_icons <output folder>
//
// Writes logo.png, connection-error.png, upload-ready.png, time.png,
// permissions.png, retry.png and cancel.png into the folder. The committed
// copies in plugin/resources/ come from this program.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Painter = std::function<void(cairo_t*, double size)>;

bool writeIcon(const std::string& folder, const char* name, int width, int height, const Painter& paint) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  paint(cr, std::min(width, height));
  cairo_destroy(cr);
  const std::string path = folder + "/" + name + ".png";
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
  return ok;
}

// A stacked-frames mark: three offset rounded squares, the front one filled.
void logo(cairo_t* cr, double) {
  auto rounded = [cr](double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
  };
  cairo_set_line_width(cr, 3);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  rounded(34, 4, 40, 40, 7);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.65);
  rounded(24, 14, 40, 40, 7);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, 0.36, 0.62, 1.0, 1);
  rounded(14, 24, 40, 40, 7);
  cairo_fill(cr);
  // An upward arrow on the front frame.
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 3.5);
  cairo_move_to(cr, 34, 55);
  cairo_line_to(cr, 34, 34);
  cairo_move_to(cr, 26, 41);
  cairo_line_to(cr, 34, 33);
  cairo_line_to(cr, 42, 41);
  cairo_stroke(cr);
}

// A Wi-Fi fan with a slash across it.
void connectionError(cairo_t* cr, double s) {
  const double cx = s / 2, cy = s * 0.72;
  cairo_set_line_width(cr, s * 0.06);
  for (int i = 1; i <= 3; ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, s * 0.14 * i, -3 * kPi / 4, -kPi / 4);
  }
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy, s * 0.05, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 0.45, 0.4, 1);
  cairo_move_to(cr, s * 0.2, s * 0.2);
  cairo_line_to(cr, s * 0.8, s * 0.8);
  cairo_stroke(cr);
}

// A cloud with a check mark.
void uploadReady(cairo_t* cr, double s) {
  cairo_set_line_width(cr, s * 0.045);
  cairo_new_sub_path(cr);
  cairo_arc(cr, s * 0.33, s * 0.58, s * 0.15, kPi / 2, 3 * kPi / 2);
  cairo_arc(cr, s * 0.5, s * 0.4, s * 0.2, kPi, 2 * kPi);
  cairo_arc(cr, s * 0.7, s * 0.58, s * 0.15, 3 * kPi / 2, kPi / 2);
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, s * 0.38, s * 0.56);
  cairo_line_to(cr, s * 0.47, s * 0.65);
  cairo_line_to(cr, s * 0.63, s * 0.47);
  cairo_stroke(cr);
}

// A clock face.
void time(cairo_t* cr, double s) {
  cairo_set_line_width(cr, 1.5);
  cairo_arc(cr, s / 2, s / 2, s / 2 - 1.5, 0, 2 * kPi);
  cairo_stroke(cr);
  cairo_move_to(cr, s / 2, s * 0.25);
  cairo_line_to(cr, s / 2, s / 2);
  cairo_line_to(cr, s * 0.7, s * 0.62);
  cairo_stroke(cr);
}

// A building: who in the organisation can see the project.
void permissions(cairo_t* cr, double s) {
  cairo_set_line_width(cr, 1.5);
  cairo_rectangle(cr, s * 0.2, s * 0.15, s * 0.6, s * 0.75);
  cairo_stroke(cr);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 2; ++col) {
      cairo_rectangle(cr, s * (0.32 + 0.22 * col), s * (0.27 + 0.17 * row), s * 0.12, s * 0.09);
    }
  }
  cairo_fill(cr);
}

// A circular arrow.
void retry(cairo_t* cr, double s) {
  const double r = s * 0.34;
  cairo_set_line_width(cr, 1.8);
  cairo_arc(cr, s / 2, s / 2, r, -kPi / 3, 3 * kPi / 2);
  cairo_stroke(cr);
  const double tipX = s / 2, tipY = s / 2 - r;
  cairo_move_to(cr, tipX + s * 0.02, tipY - s * 0.16);
  cairo_line_to(cr, tipX + s * 0.2, tipY);
  cairo_line_to(cr, tipX + s * 0.02, tipY + s * 0.16);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// A cross in a circle.
void cancel(cairo_t* cr, double s) {
  cairo_set_line_width(cr, 1.5);
  cairo_arc(cr, s / 2, s / 2, s / 2 - 1.5, 0, 2 * kPi);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.8);
  cairo_move_to(cr, s * 0.34, s * 0.34);
  cairo_line_to(cr, s * 0.66, s * 0.66);
  cairo_move_to(cr, s * 0.66, s * 0.34);
  cairo_line_to(cr, s * 0.34, s * 0.66);
  cairo_stroke(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  ok &= writeIcon(folder, "logo", 80, 68, logo);
  ok &= writeIcon(folder, "connection-error", 72, 72, connectionError);
  ok &= writeIcon(folder, "upload-ready", 96, 96, uploadReady);
  ok &= writeIcon(folder, "time", 16, 16, time);
  ok &= writeIcon(folder, "permissions", 16, 16, permissions);
  ok &= writeIcon(folder, "retry", 20, 20, retry);
  ok &= writeIcon(folder, "cancel", 20, 20, cancel);
  return ok ? 0 : 1;
}
