/*
 * Gives fixed-size screens a common root view and pins a top image to it. The image joins the root
 * before it is constrained, since its constraints refer to the root.
 */
#include "KARFixedScreen.h"

#include "platform/ui/ConstraintMaker.h"

using namespace platform::ui;

namespace kar_ui {

namespace {
constexpr double kImageTop = 60;
}  // namespace

std::shared_ptr<View> makeFixedScreenRoot() {
  return View::create({0, 0, kFixedScreenWidth, kFixedScreenHeight});
}

void addTopImage(const std::shared_ptr<View>& root, const std::shared_ptr<View>& image) {
  root->addSubview(image);
  ConstraintMaker::make(image, [&](ConstraintMaker& m) {
    m.top().equalTo(root).offset(kImageTop);
    m.left().equalTo(root);
    m.width().equalTo(root);
  });
}

}  // namespace kar_ui
