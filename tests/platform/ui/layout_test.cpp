// Layout: stacks, the constraint builder and the engine, with fixed text metrics.

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/StackView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

using testing::box;
using testing::label;

// Lays out small view trees and compares the resulting frames with values worked out by hand. A
// test builds the tree, states constraints through the builder, runs a layout pass on the root or
// the window, and reads frames, which are relative to the parent view. Sizes come from three
// sources: constraints, text under the fixed measurer, and the contents of stacks, whose hugging
// priority decides whether they stretch. Screens that restate their constraints on each pass use
// `update`, because `make` adds to what is there.
class LayoutTest : public testing::FixedMetricsTest {};

// Hugging is low across and required along the stack, so it may be widened by its surroundings but
// stays exactly as tall as its contents.
std::shared_ptr<StackView> verticalStack(double spacing) {
  auto stack = StackView::create();
  stack->setOrientation(Orientation::Vertical);
  stack->setSpacing(spacing);
  stack->setHuggingPriority(kLayoutPriorityDefaultLow, Orientation::Horizontal);
  stack->setHuggingPriority(kLayoutPriorityRequired, Orientation::Vertical);
  return stack;
}

TEST_F(LayoutTest, HiddenStackViewsTakeNoRoomAndTakeTheirCustomSpacingAlong) {
  auto root = View::create({0, 0, 300, 400});
  auto stack = verticalStack(8);
  root->addSubview(stack);
  // Only the position is fixed, so the stack's size has to come from its views.
  ConstraintMaker::make(stack, [&](ConstraintMaker& m) {
    m.top().equalTo(root).offset(5);
    m.left().equalTo(root);
  });
  auto a = box(50, 10);
  auto b = box(50, 20);
  auto c = box(50, 40);
  for (const auto& v : {a, b, c}) stack->addView(v, StackGravity::Top);
  // The custom spacing replaces the usual 8 after `b`.
  stack->setCustomSpacing(30, b);

  root->layoutSubtree();
  EXPECT_EQ(stack->frame().y, 5);
  // 10 for `a` and 8 of spacing give 18. Then 20 for `b` and its own spacing of 30 put `c` at 68,
  // and its 40 make the height 108. The stack's offset of 5 is not in these numbers.
  EXPECT_EQ(b->frame().y, 18);
  EXPECT_EQ(c->frame().y, 68);
  EXPECT_EQ(stack->frame().height, 108) << "exactly as tall as its views and spacing";

  b->setHidden(true);
  root->layoutSubtree();
  // With `b` gone, `c` follows `a` after the ordinary 8, and 18 + 40 gives 58.
  EXPECT_EQ(c->frame().y, 18) << "no room and no custom spacing for the hidden view";
  EXPECT_EQ(stack->frame().height, 58);

  b->setHidden(false);
  // Hiding the first view drops the spacing after it too: `b` starts at 0, `c` at 20 + 30 = 50,
  // and the height is 90.
  a->setHidden(true);
  root->layoutSubtree();
  EXPECT_EQ(b->frame().y, 0);
  EXPECT_EQ(stack->frame().height, 90);
}

TEST_F(LayoutTest, GravityAreasOrderViewsAlongAFixedLengthStack) {
  auto root = View::create({0, 0, 400, 100});
  auto row = StackView::create();
  row->setOrientation(Orientation::Horizontal);
  row->setSpacing(8);
  root->addSubview(row);
  ConstraintMaker::make(row, [&](ConstraintMaker& m) {
    m.left().equalTo(root).offset(10);
    m.top().equalTo(root);
    m.width().equalTo(300);
  });
  auto l1 = box(50, 10), l2 = box(30, 10), center = box(40, 20), t1 = box(20, 10), t2 = box(60, 10);
  // Views are added out of order on purpose: the area decides first, and the order of adding
  // counts only within an area.
  row->addView(t1, StackGravity::Trailing);
  row->addView(l1, StackGravity::Leading);
  row->addView(center, StackGravity::Center);
  row->addView(t2, StackGravity::Trailing);
  row->addView(l2, StackGravity::Leading);

  root->layoutSubtree();
  EXPECT_EQ(l1->frame().x, 0);
  // 50 for `l1` and 8 of spacing.
  EXPECT_EQ(l2->frame().x, 58);
  // The centre view is centred on the whole length, (300 - 40) / 2, and not on the gap left
  // between the other two areas.
  EXPECT_EQ(center->frame().x, 130);
  EXPECT_EQ(t2->frame().x, 240) << "the last trailing view ends at the trailing edge";
  // The trailing area is filled back from the end: 300 - 60 = 240 for `t2`, then 240 - 8 - 20 =
  // 212 for `t1`.
  EXPECT_EQ(t1->frame().x, 212);
  EXPECT_EQ(row->frame().height, 20) << "across, a free stack is as tall as its tallest view";
  // (20 - 10) / 2 = 5.
  EXPECT_EQ(l1->frame().y, 5) << "and centres the others";
  // The arranged order follows the areas, so a leading view comes first although a trailing one
  // was added before it.
  EXPECT_EQ(row->arrangedSubviews().front(), l1);
}

// A small screen in the style of the connection-error screen.
TEST_F(LayoutTest, MixedAttributeConstraintsPlaceAFixedSizeScreen) {
  auto root = View::create({0, 0, 324, 306});
  auto image = ImageView::create(nullptr);
  auto message = label("You need an internet connection to upload to Lumora");
  message->setAlignment(TextAlignment::Center);
  auto close = Button::create("Close");
  // Sized before its constraints are stated, because half of this width is used as a plain number
  // in the offset below.
  close->sizeToFit();
  ASSERT_EQ(close->frame().width, 60.5);  // 5 characters of 6.5 points and the bezel's 28

  root->addSubview(image);
  ConstraintMaker::make(image, [&](ConstraintMaker& m) {
    m.top().equalTo(root).offset(60);
    m.width().equalTo(root);
  });
  root->addSubview(message);
  ConstraintMaker::make(message, [&](ConstraintMaker& m) {
    // The image has no height, so its bottom is at 60 and the message starts at 80.
    m.top().equalTo(image->bottomAnchor()).offset(20);
    m.left().equalTo(root).offset(48);
    // 324 - 96 = 228, which leaves 48 on either side.
    m.width().equalTo(root).offset(-96);
  });
  root->addSubview(close);
  ConstraintMaker::make(close, [&](ConstraintMaker& m) {
    m.top().equalTo(message->bottomAnchor()).offset(40);
    // Ties the left edge to a centre line, which is allowed because both lie on the horizontal
    // axis: 162 - 30.25 = 131.75.
    m.left().equalTo(root->centerXAnchor()).offset(-close->frame().width / 2);
  });

  root->layoutSubtree();
  EXPECT_EQ(root->frame(), (Rect{0, 0, 324, 306}));
  EXPECT_EQ(image->frame(), (Rect{0, 60, 324, 0})) << "a missing image has no height";
  // The 51 characters need 331.5 points, more than one line of 228 holds.
  EXPECT_EQ(message->frame(), (Rect{48, 80, 228, 34})) << "two wrapped lines of 16 points and the padding";
  EXPECT_EQ(close->frame(), (Rect{131.75, 154, 60.5, 22}));
}

TEST_F(LayoutTest, EdgesWithInsetsFollowTheOtherView) {
  auto root = View::create({0, 0, 200, 100});
  auto child = View::create();
  root->addSubview(child);
  ConstraintMaker::make(child, [&](ConstraintMaker& m) { m.edges().equalTo(root).insets({24, 10, 5, 3}); });
  root->layoutSubtree();
  // The insets read top, left, bottom, right: the width is 200 - 10 - 3 = 187 and the height 100 -
  // 24 - 5 = 71.
  EXPECT_EQ(child->frame(), (Rect{10, 24, 187, 71}));
  EXPECT_EQ(child->constraints().size(), 4u);
}

// A view that states its constraints on every pass, like the panels do.
class UpdatingPanel : public View {
 public:
  std::shared_ptr<View> child = View::create();
  double offset = 10;
  int passes = 0;
  UpdatingPanel() : View({0, 0, 300, 200}) {}
  // Runs once for each layout pass and restates all four constraints. `update` finds the ones
  // already installed and changes their constants, so the set stays at four.
  void updateConstraints() override {
    ++passes;
    // Works only while the panel is owned by a shared_ptr, which is why the test creates it with
    // make_shared and the constructor states no constraints.
    auto self = shared_from_this();
    ConstraintMaker::update(child, [&](ConstraintMaker& m) {
      m.top().equalTo(self).offset(offset);
      m.left().equalTo(self->centerXAnchor()).offset(-offset);
      m.width().equalTo(self).offset(-100);
      m.height().equalTo(20);
    });
    View::updateConstraints();
  }
};

TEST_F(LayoutTest, UpdateReplacesConstantsAndNeverGrowsTheSet) {
  auto panel = std::make_shared<UpdatingPanel>();
  panel->addSubview(panel->child);
  for (int pass = 0; pass < 3; ++pass) {
    // The offsets are 10, 15 and 20. The last gives top 20, left 150 - 20 = 130 and width 300 -
    // 100 = 200.
    panel->offset = 10 + pass * 5;
    panel->layoutSubtree();
    EXPECT_EQ(panel->child->constraints().size(), 4u) << "pass " << pass;
  }
  EXPECT_EQ(panel->passes, 3);
  EXPECT_EQ(panel->child->frame(), (Rect{130, 20, 200, 20})) << "the last pass's constants";

  // make() instead adds a second constraint of the same kind.
  ConstraintMaker::make(panel->child, [](ConstraintMaker& m) { m.height().equalTo(30); });
  // The heights 20 and 30 now contradict each other, but no layout follows, so only the count is
  // tested.
  EXPECT_EQ(panel->child->constraints().size(), 5u);
}

TEST_F(LayoutTest, BuilderRefusesMisuseAndInstallsNothingThen) {
  auto root = View::create({0, 0, 100, 100});
  auto child = View::create();
  root->addSubview(child);
  // A bare number is accepted for a width or a height, but a left edge needs another view or
  // anchor to refer to.
  EXPECT_THROW(ConstraintMaker::make(child, [](ConstraintMaker& m) { m.left().equalTo(5); }), std::logic_error);
  // The two anchors lie on different axes.
  EXPECT_THROW(ConstraintMaker::make(child, [&](ConstraintMaker& m) { m.top().equalTo(root->leftAnchor()); }),
               std::logic_error);
  EXPECT_THROW(ConstraintMaker::make(child,
                                     [&](ConstraintMaker& m) {
                                       m.width().equalTo(10);
                                       // A height without a relation is unfinished. The valid
                                       // width before it is not installed either, as the empty set
                                       // below shows: the block counts as a whole or not at all.
                                       m.height();
                                     }),
               std::logic_error);
  EXPECT_TRUE(child->constraints().empty());
}

// The upload screen's outline: a stack inset 24 in a content view sized by
// its constraints, panels 278 wide, the second hidden at first.
class ScreenController : public ViewController {
 public:
  std::shared_ptr<StackView> stack = verticalStack(8);
  std::shared_ptr<View> form = View::create();
  std::shared_ptr<View> progress = View::create();
  int updates = 0;

  // Builds the tree and the hidden state once; constraints are left to `updateViewConstraints`,
  // which runs on each layout.
  void loadView() override {
    stack->addView(form, StackGravity::Top);
    stack->addView(progress, StackGravity::Top);
    stack->setCustomSpacing(16, form);
    progress->setHidden(true);
    auto root = View::create();
    root->addSubview(stack);
    setView(root);
  }
  // Uses `update` because it runs again on later passes, when the same constraints are already
  // installed.
  void updateViewConstraints() override {
    ++updates;
    auto root = view();
    ConstraintMaker::update(stack, [&](ConstraintMaker& m) { m.edges().equalTo(root).insets(EdgeInsets::all(24)); });
    ConstraintMaker::update(form, [&](ConstraintMaker& m) {
      m.width().equalTo(278);
      m.height().equalTo(120);
    });
    ConstraintMaker::update(progress, [&](ConstraintMaker& m) {
      m.width().equalTo(278);
      m.height().equalTo(50);
    });
    ViewController::updateViewConstraints();
  }
};

TEST_F(LayoutTest, WindowIsSizedToItsContentsConstraints) {
  auto window = Window::create();
  // Starts well above the needed size, so the result shows that the window shrinks to its
  // contents.
  window->setContentSize({600, 600});
  auto controller = std::make_shared<ScreenController>();
  window->setContentViewController(controller);
  window->layout();
  // The form's 278 by 120 and 24 on every side. The hidden panel adds neither its height nor the
  // spacing after the form.
  EXPECT_EQ(window->contentSize(), (Size{326, 168}));
  EXPECT_EQ(controller->form->frame(), (Rect{0, 0, 278, 120}));

  controller->progress->setHidden(false);
  window->layout();
  EXPECT_EQ(window->contentSize(), (Size{326, 234})) << "16 points of spacing and 50 of panel more";
  // The form's 120 and its custom spacing of 16.
  EXPECT_EQ(controller->progress->frame().y, 136);
  EXPECT_EQ(controller->updates, 2);
}

// The content is 100 by 50 and the insets are 10, so the root needs at least 120 by 70. A larger
// root keeps its size while the stack hugs loosely and shrinks to the minimum when hugging is
// required; a smaller one grows in both.
TEST_F(LayoutTest, RootKeepsItsSizeUnlessTheContentNeedsMoreOrHugsItTightly) {
  struct Case {
    Size rootSize;
    float hugging;
    Size expected;
  } cases[] = {
      {{400, 300}, kLayoutPriorityDefaultLow, {400, 300}},  // the stack stretches
      {{400, 300}, kLayoutPriorityRequired, {120, 70}},     // the stack hugs, the window follows
      {{50, 40}, kLayoutPriorityDefaultLow, {120, 70}},     // the content needs more room
      {{0, 0}, kLayoutPriorityRequired, {120, 70}},
  };
  for (const auto& c : cases) {
    auto root = View::create({0, 0, c.rootSize.width, c.rootSize.height});
    auto stack = verticalStack(8);
    stack->setHuggingPriority(c.hugging, Orientation::Horizontal);
    stack->setHuggingPriority(c.hugging, Orientation::Vertical);
    root->addSubview(stack);
    ConstraintMaker::make(stack, [&](ConstraintMaker& m) { m.edges().equalTo(root).insets(EdgeInsets::all(10)); });
    auto content = box(100, 50);
    stack->addView(content, StackGravity::Top);
    root->layoutSubtree();
    EXPECT_EQ(root->frame().size(), c.expected) << c.rootSize.width << " hugging " << c.hugging;
    // In the first case the stack is stretched to 280, and the spare room goes below the view.
    EXPECT_EQ(content->frame().y, 0) << "top gravity keeps the view at the top";
  }
}

TEST_F(LayoutTest, LabelsWrapAtTheirWidthAndFieldsDoNot) {
  auto root = View::create({0, 0, 100, 100});
  auto wrapping = label("one two three four");  // 18 characters: 117 points on one line
  auto field = TextField::create("one two three four");
  for (const auto& v : {wrapping, field}) {
    root->addSubview(v);
    ConstraintMaker::make(v, [&](ConstraintMaker& m) {
      m.top().equalTo(root);
      m.width().equalTo(60);
    });
  }
  root->layoutSubtree();
  // 60 points hold at most nine characters of 6.5, so the text breaks into "one two", "three" and
  // "four".
  EXPECT_EQ(wrapping->frame().height, 3 * 16 + 2);
  // The field stays on one line although its text is wider than 60, and it has 6 points of padding
  // where the label has 2.
  EXPECT_EQ(field->frame().height, 16 + 6);
}

// The upload screen's nesting: a panel whose outer stack holds a form of
// rows as wide as the panel and a button row with two 80-point buttons at
// its trailing end, and a panel placed by constraints relative to itself.
TEST_F(LayoutTest, NestedPanelsTakeTheirWidthFromTheScreen) {
  // Has no size of its own; the contents and the insets must supply it.
  auto root = View::create();
  auto screen = verticalStack(8);
  root->addSubview(screen);
  ConstraintMaker::make(screen, [&](ConstraintMaker& m) { m.edges().equalTo(root).insets(EdgeInsets::all(24)); });

  auto panel = View::create();
  auto outer = verticalStack(8);
  panel->addSubview(outer);
  auto form = verticalStack(8);
  auto buttons = verticalStack(8);
  // Only the direction changes. The low horizontal hugging now lets the row widen to the panel,
  // while the required vertical one keeps it as tall as its buttons.
  buttons->setOrientation(Orientation::Horizontal);
  outer->addView(form, StackGravity::Top);
  outer->addView(buttons, StackGravity::Top);
  outer->setCustomSpacing(16, form);
  auto heading = label("Project");
  auto nameField = TextField::create("Untitled project");
  auto hiddenField = TextField::create("Untitled collection");
  hiddenField->setHidden(true);
  auto spacer = View::create();
  // The casts give the list a single element type; the views are of different classes.
  for (const auto& v : {std::shared_ptr<View>(heading), std::shared_ptr<View>(nameField),
                        std::shared_ptr<View>(hiddenField), spacer}) {
    form->addView(v, StackGravity::Top);
  }
  auto cancel = Button::create("Cancel");
  auto upload = Button::create("Upload");
  buttons->addView(cancel, StackGravity::Trailing);
  buttons->addView(upload, StackGravity::Trailing);

  auto progress = View::create();
  auto header = label("Uploading...");
  // No constraint is stated for the bar's height or x, so the 6 and the 0 of this frame have to
  // survive the layout.
  auto bar = View::create({0, 22, 0, 6});
  auto cancelIcon = ImageView::create(nullptr);
  progress->addSubview(header);
  progress->addSubview(bar);
  progress->addSubview(cancelIcon);
  screen->addView(panel, StackGravity::Top);
  screen->addView(progress, StackGravity::Top);
  screen->setCustomSpacing(16, panel);

  // States the whole set again and then lays out, as a screen does on each pass.
  auto layOut = [&] {
    ConstraintMaker::update(outer, [&](ConstraintMaker& m) { m.edges().equalTo(panel); });
    ConstraintMaker::update(form, [&](ConstraintMaker& m) { m.width().equalTo(outer); });
    for (const auto& v : {std::shared_ptr<View>(heading), std::shared_ptr<View>(nameField),
                          std::shared_ptr<View>(hiddenField), spacer}) {
      ConstraintMaker::update(v, [&](ConstraintMaker& m) { m.width().equalTo(form); });
    }
    ConstraintMaker::update(spacer, [&](ConstraintMaker& m) { m.height().equalTo(1); });
    ConstraintMaker::update(buttons, [&](ConstraintMaker& m) { m.width().equalTo(outer); });
    // Overrides the 67 points that each six-letter title would take by itself.
    for (const auto& b : {cancel, upload}) ConstraintMaker::update(b, [&](ConstraintMaker& m) { m.width().equalTo(80); });
    ConstraintMaker::update(panel, [&](ConstraintMaker& m) { m.width().equalTo(278); });
    ConstraintMaker::update(progress, [&](ConstraintMaker& m) {
      m.width().equalTo(278);
      m.height().equalTo(50);
    });
    ConstraintMaker::update(header, [&](ConstraintMaker& m) { m.top().equalTo(progress); });
    ConstraintMaker::update(bar, [&](ConstraintMaker& m) {
      m.top().equalTo(header->bottomAnchor());
      m.width().equalTo(progress).offset(-20);
    });
    ConstraintMaker::update(cancelIcon, [&](ConstraintMaker& m) {
      m.top().equalTo(bar->topAnchor()).offset(-7);
      m.right().equalTo(progress);
    });
    root->layoutSubtree();
  };
  layOut();
  // The second pass must end in the same frames, which shows that restating the constraints
  // changes nothing.
  layOut();

  // 278 and twice 24 give 326; the panel, the spacing and the progress view inside the insets add
  // up to 209.
  EXPECT_EQ(root->frame().size(), (Size{326, 24 + 95 + 16 + 50 + 24}));
  for (const auto& row : {std::shared_ptr<View>(heading), std::shared_ptr<View>(nameField), spacer}) {
    EXPECT_EQ(row->frame().width, 278);
  }
  EXPECT_EQ(nameField->frame().y, 18 + 8);
  EXPECT_EQ(spacer->frame(), (Rect{0, 26 + 22 + 8, 278, 1})) << "the hidden field takes no room";
  // The rows take 18 + 8 + 22 + 8 + 1.
  EXPECT_EQ(form->frame().height, 57);
  EXPECT_EQ(buttons->frame(), (Rect{0, 57 + 16, 278, 22}));
  // The row is filled from its end: 278 - 80 = 198, then 198 - 8 - 80 = 110 for Cancel.
  EXPECT_EQ(upload->frame(), (Rect{198, 0, 80, 22})) << "Upload rightmost";
  EXPECT_EQ(cancel->frame(), (Rect{110, 0, 80, 22}));
  EXPECT_EQ(panel->frame(), (Rect{0, 0, 278, 95}));
  EXPECT_EQ(progress->frame(), (Rect{0, 95 + 16, 278, 50}));
  // No width is stated, so the label takes its text's 78 points and 4 of padding.
  EXPECT_EQ(header->frame(), (Rect{0, 0, 12 * 6.5 + 4, 18}));
  EXPECT_EQ(bar->frame(), (Rect{0, 18, 258, 6})) << "its frame gives the height, its x stays";
  // The bar's top at 18 less 7 gives 11. Without an image the icon has no width, so its left edge
  // coincides with the right edge at 278.
  EXPECT_EQ(cancelIcon->frame(), (Rect{278, 11, 0, 0}));
}

}  // namespace
}  // namespace platform::ui
