#pragma once
// Shared by the toolkit's tests: the fixed text measurer for the length of
// each test, and small builders in the plug-in's style.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/View.h"

namespace platform::ui::testing {

class FixedMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { TextMeasurer::setShared(std::make_shared<FixedTextMeasurer>()); }
  void TearDown() override { TextMeasurer::setShared(nullptr); }
};

inline std::shared_ptr<TextField> label(const std::string& text) {
  auto field = TextField::create(text);
  field->setBezeled(false);
  field->setDrawsBackground(false);
  field->setEditable(false);
  field->setSelectable(false);
  return field;
}

// A plain view of a fixed size set by constraints.
inline std::shared_ptr<View> box(double width, double height) {
  auto view = View::create();
  ConstraintMaker::make(view, [&](ConstraintMaker& m) {
    m.width().equalTo(width);
    m.height().equalTo(height);
  });
  return view;
}

}  // namespace platform::ui::testing
