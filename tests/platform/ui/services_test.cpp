// The toolkit's services: string table, URL opening, date formatting, images.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "platform/ui/DateFormatter.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Workspace.h"

namespace platform::ui {
namespace {

// Each service is checked through its public calls, with the outside world replaced: strings come
// from literal text, URLs go to a recording opener, time zone and locale come from environment
// variables, and images from a temporary folder. The string table, the opener and the resource
// folder are shared by the process, so the tests that change them put them back at the end.
TEST(StringTableTest, EnglishTextShowsWithoutAnEntry) {
  StringTable& table = StringTable::host();
  table.removeAllEntries();
  EXPECT_EQ(localized("Sign In"), "Sign In");
  // The text covers both comment styles, an empty value and escaped quotes in key and value.
  ASSERT_TRUE(table.loadStrings("/* Sign-in */\n\"Sign In\" = \"Anmelden\";\n// empty one\n\"Close\" = \"\";\n"
                                "\"Say \\\"hi\\\"\" = \"Sag \\\"hallo\\\"\";")
                  .ok());
  EXPECT_EQ(localized("Sign In"), "Anmelden");
  EXPECT_EQ(localized("Close"), "Close") << "an empty entry counts as none";
  EXPECT_EQ(localized("Say \"hi\""), "Sag \"hallo\"");
  EXPECT_EQ(table.localizedString("Missing", "Fallback"), "Fallback");
  EXPECT_FALSE(table.loadStrings("\"Broken\" = ").ok());
  EXPECT_EQ(localized("Sign In"), "Anmelden") << "a malformed text adds nothing";
  table.removeAllEntries();
}

TEST(WorkspaceTest, OnlyWebURLsReachTheOpener) {
  std::vector<std::string> opened;
  // The opener records instead of starting a browser. It refers to a local vector, so it has to be
  // removed before the test returns.
  Workspace::shared().setOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://lumora.example/projects/p1/collections/c1", true},
      {"HTTP://lumora.example/x?open-permissions=true", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://host/a b", false},
      {"https://host/\n--flag", false},
      {"-https://host", false},
      {"", false},
  };
  // The scheme may be in upper case, but a URL needs a host and may not hold spaces or line
  // breaks.
  for (const auto& c : cases) EXPECT_EQ(Workspace::shared().openURL(c.url), c.opens) << c.url;
  // Two of the ten cases open, so the refused ones did not get as far as the opener.
  EXPECT_EQ(opened.size(), 2u);
  Workspace::shared().setOpener(nullptr);
}

// Sets an environment variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      // A variable that was not set before is removed, since an empty value is not the same as
      // none.
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> saved_;
};

class DateFormatterTest : public ::testing::Test {
 protected:
  // Members are built before the test body and destroyed after it, so the old zone returns even
  // though the test sets TZ again itself.
  ScopedEnv tz_{"TZ", "UTC"};
  ScopedEnv locale_{"LC_ALL", "C"};
};

TEST_F(DateFormatterTest, UploadTimePattern) {
  DateFormatter formatter("MMM dd hh:mma");
  // 2026-12-17 09:05:00 UTC and 14:05.
  EXPECT_EQ(formatter.stringFromDate(Date{1797498300}), "Dec 17 09:05AM");
  EXPECT_EQ(formatter.stringFromDate(Date{1797498300 + 5 * 3600}), "Dec 17 02:05PM");
  // Nine hours earlier is 00:05, which the 12-hour pattern writes as 12:05AM.
  EXPECT_EQ(formatter.stringFromDate(Date{1797498300 - 9 * 3600}), "Dec 17 12:05AM");
  // In POSIX notation EST5 is five hours behind UTC, so 09:05 becomes 04:05. The same formatter is
  // used again, so it may not hold on to the zone it started with.
  setenv("TZ", "EST5", 1);
  EXPECT_EQ(formatter.stringFromDate(Date{1797498300}), "Dec 17 04:05AM") << "the current time zone";
  formatter.setDateFormat("yyyy-MM-dd 'at' HH:mm:ss");
  EXPECT_EQ(formatter.stringFromDate(Date{1797498300}), "2026-12-17 at 04:05:00");
}

TEST(PangoTextMeasurerTest, MeasuresWithTheProjectsFont) {
  PangoTextMeasurer pango;
  const std::string text = "Quickly upload artboards from Sketch to Lumora and get a link to share.";
  // A width of 0 sets no limit, so the text stays on one line.
  const Size line = pango.measure(text, Font::system(13), 0);
  EXPECT_GT(line.width, 300);
  EXPECT_GE(line.height, 13);
  EXPECT_LT(line.height, 22);
  const Size wrapped = pango.measure(text, Font::system(13), 272);
  EXPECT_LE(wrapped.width, 272);
  // The 1 taken off allows for rounding in the line heights.
  EXPECT_GE(wrapped.height, 2 * line.height - 1) << "wrapped onto two lines or more";
  EXPECT_GT(pango.measure("Project", Font::boldSystem(13), 0).width, pango.measure("Project", Font::system(13), 0).width);
  EXPECT_EQ(pango.measure("", Font::system(13), 0).width, 0);
}

class ImageTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "ui_images";
  void SetUp() override {
    std::filesystem::create_directories(dir);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 16);
    cairo_surface_write_to_png(s, (dir / "retry.png").c_str());
    cairo_surface_destroy(s);
    std::ofstream(dir / "broken.png") << "not a png";
    // Placed beside the resource folder, where the name "../outside" in the test points.
    std::ofstream(dir.parent_path() / "outside.png") << "x";
    Image::setResourceDirectory(dir.string());
  }
  void TearDown() override { Image::setResourceDirectory({}); }
};

TEST_F(ImageTest, ImagesByNameFromTheResourceFolderOnly) {
  auto image = Image::named("retry");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), (Size{24, 16}));
  EXPECT_EQ(ImageView::create(image)->frame(), (Rect{0, 0, 24, 16}));
  // Names are given without the extension, so "retry" is found and "retry.png" is not.
  for (const char* name : {"missing", "broken", "../outside", "retry.png", ""}) {
    EXPECT_EQ(Image::named(name), nullptr) << name;
  }
  // The lookup gives null here, and the view accepts it and takes a zero size.
  auto empty = ImageView::create(Image::named("missing"));
  EXPECT_EQ(empty->frame(), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(empty->intrinsicContentSize(), (Size{0, 0}));
}

}  // namespace
}  // namespace platform::ui
