// Rendering: a dark window with each kind of control drawn to a PNG file.
// Set PK_UI_SAMPLE_PNG to a path to keep a copy of the picture.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "RenderedPicture.h"
#include "UiTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/RadioMatrix.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Draws a white ring on a transparent square and goes through a PNG file to get an Image of it.
// The folder must already exist, since cairo creates none when it writes.
std::shared_ptr<Image> circleImage(const std::filesystem::path& dir, const char* name, int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  // The radius leaves room for the stroke: at size 32 it is 14, the line of width 2 reaches out to
  // 15, and one pixel stays free before the edge at 16.
  cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0 - 2, 0, 2 * M_PI);
  cairo_stroke(cr);
  // The context can go first, because the surface holds the pixels until they are written out.
  cairo_destroy(cr);
  const auto path = dir / (std::string(name) + ".png");
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  return Image::fromPNGFile(path.string());
}

std::shared_ptr<TextField> whiteLabel(const std::string& text, const Font& font, double alpha) {
  auto field = testing::label(text);
  field->setFont(font);
  field->setTextColor(Color::white(alpha));
  return field;
}

using testing::RenderedPicture;

TEST(RenderTest, WindowWithEveryControlDrawsThemOnTheDarkBackground) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "ui_render";
  std::filesystem::create_directories(dir);

  auto window = Window::create();
  window->setStyleMask(Window::Titled | Window::Closable);
  window->setTitlebarAppearsTransparent(true);
  window->setTitle("Upload to Lumora");
  window->setAppearance(Appearance::VibrantDark);
  auto root = View::create();
  root->setWantsLayer(true);
  window->setContentView(root);

  auto stack = StackView::create();
  stack->setOrientation(Orientation::Vertical);
  root->addSubview(stack);
  ConstraintMaker::make(stack, [&](ConstraintMaker& m) {
    // No frame is set for the window or the root, so their width has to come from here: 24 + 278 +
    // 24 asks for a root 326 wide.
    m.edges().equalTo(root).insets(EdgeInsets::all(24));
    m.width().equalTo(278);
  });

  auto heading = whiteLabel("Project", Font::boldSystem(12), 0.7);
  auto popUp = PopUpButton::create();
  popUp->addItem("New Project");
  popUp->addItem("Design system");
  auto field = TextField::create("Untitled project");
  field->setTextColor(Color::white(0.7));
  auto placeholder = TextField::create("");
  placeholder->setPlaceholderAttributedString({"Add a description", Color::white(0.1)});
  auto prototype = ButtonCell::create("Select one of the following options");
  prototype->setButtonType(ButtonType::Radio);
  auto radios = RadioMatrix::create();
  radios->setPrototype(prototype);
  radios->renewRows(2, 1);
  radios->sizeToFit();
  radios->cellAtRow(0)->setTitle("All artboards (12)");
  radios->cellAtRow(1)->setTitle("Selected artboards (0)");
  radios->cellAtRow(1)->setEnabled(false);
  // The width of 0 is only a start; the constraint to the stack's width below stretches the bar,
  // while 6 is the height.
  auto bar = ProgressIndicator::create({0, 0, 0, 6});
  bar->setIndeterminate(false);
  bar->setMaxValue(10);
  bar->setDoubleValue(3);
  auto detail = whiteLabel("3/10 artboards uploaded ", Font::system(11), 0.5);
  auto icon = ImageView::create(circleImage(dir, "upload-ready", 32));
  icon->setAlphaValue(0.54);
  auto row = StackView::create();
  auto cancel = Button::create("Cancel");
  auto upload = Button::create("Upload");
  upload->setKeyEquivalent("\r");
  for (const auto& b : {cancel, upload}) {
    b->sizeToFit();
    row->addView(b, StackGravity::Trailing);
  }
  auto done = whiteLabel("Upload complete", Font::system(20, Font::Weight::Thin), 1.0);

  // The list serves twice: it sets the order from top to bottom, and later each entry must have
  // left a mark in the picture.
  std::vector<std::shared_ptr<View>> views = {heading, popUp, field, placeholder, radios, bar, detail, icon, row, done};
  for (const auto& v : views) {
    stack->addView(v, StackGravity::Top);
    // The icon is left out so that it is not stretched to the width of the stack.
    if (v != icon) ConstraintMaker::make(v, [&](ConstraintMaker& m) { m.width().equalTo(stack); });
  }
  window->makeFirstResponder(field);

  const std::string path = (dir / "window.png").string();
  ASSERT_TRUE(Renderer::writePNG(*window, path).ok());
  // The kept copy is an extra file with other options; the checks below read only the first
  // picture.
  if (const char* keep = std::getenv("PK_UI_SAMPLE_PNG")) {
    ASSERT_TRUE(Renderer::writePNG(*window, keep, Renderer::Options{2, true}).ok());
  }

  RenderedPicture picture(path);
  const Size content = window->contentSize();
  // At the default options one unit is one pixel, and the title bar adds to the height only.
  EXPECT_EQ(picture.width(), static_cast<int>(content.width));
  EXPECT_EQ(picture.height(), static_cast<int>(content.height + Renderer::kTitleBarHeight));
  EXPECT_EQ(Renderer::imageSize(*window, {}), (Size{content.width, content.height + Renderer::kTitleBarHeight}));

  // Four units into the content lies inside the margin of 24, so no control can cover this sample.
  const std::uint32_t background = picture.pixel(4, static_cast<int>(Renderer::kTitleBarHeight) + 4);
  // The shifts pick the three low bytes of the pixel, one colour channel each, and each must stay
  // under 60 of 255.
  for (int shift : {0, 8, 16}) EXPECT_LT((background >> shift) & 0xFF, 60u) << "the dark look's background";
  // The strip is 20 wide, 4 less than the inset, which leaves room for a focus ring reaching past
  // its field.
  EXPECT_EQ(picture.differing({0, Renderer::kTitleBarHeight, 20, content.height}, background), 0)
      << "the inset margin stays plain";
  for (const auto& v : views) {
    Rect r = v->frameInRoot();
    // The view's frame counts from the top of the content, the picture from the top of the title
    // bar.
    r.y += Renderer::kTitleBarHeight;
    EXPECT_GT(picture.differing(r, background), 0) << "nothing drawn at the view " << (&v - views.data());
  }
}

TEST(RenderTest, AFocusedFieldShowsTheEndOfAValueWiderThanItself) {
  auto window = Window::create();
  window->setStyleMask(Window::Borderless);
  window->setAppearance(Appearance::VibrantDark);
  auto root = View::create({0, 0, 200, 40});
  window->setContentView(root);
  // Blank up to the last character: only a field that scrolls shows any text, and the caret.
  auto field = TextField::create(std::string(80, ' ') + "X");
  field->setFrame({10, 9, 120, 22});
  // With no bezel and no background, what differs from the window's colour can only be text, caret
  // or focus ring.
  field->setBezeled(false);
  field->setDrawsBackground(false);
  root->addSubview(field);
  window->makeFirstResponder(field);
  field->moveCaretToEnd();  // focusing selected the whole value

  const std::string path = ::testing::TempDir() + "/scrolled_field.png";
  ASSERT_TRUE(Renderer::writePNG(*window, path, Renderer::Options{1, false}).ok());
  RenderedPicture picture(path);
  // This point lies outside the field, which starts at 10, 9.
  const std::uint32_t background = picture.pixel(2, 2);
  const Rect box = field->textBox();
  // The text box is relative to the field, hence the added 10 and 9. Only its right half is
  // examined, where the end of the value must show.
  EXPECT_GT(picture.differing({10 + box.x + box.width / 2, 9 + box.y, box.width / 2, box.height}, background), 0)
      << "the value's last character and the caret are drawn inside the field";
  // The field ends at 10 + 120 = 130; the 4 units up to 134 are left for the focus ring.
  EXPECT_EQ(picture.differing({134, 0, 66, 40}, background), 0) << "nothing drawn past the field and its focus ring";
}

// With neither a title bar nor a content view there is nothing to draw, and the writer must report
// that through its result.
TEST(RenderTest, EmptyWindowIsRefused) {
  auto window = Window::create();
  window->setStyleMask(Window::Borderless);
  EXPECT_FALSE(Renderer::writePNG(*window, ::testing::TempDir() + "/empty.png").ok());
}

}  // namespace
}  // namespace platform::ui
