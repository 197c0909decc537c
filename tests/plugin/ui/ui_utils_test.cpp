// The control factory: default buttons, menu items, radio groups sized for
// the prototype title, enabling a form's controls, images by name and the
// dark look.

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextMeasurer.h"
#include "plugin_ui/KARUIUtils.h"

using namespace platform::ui;

namespace {

// Checks the shared control factory one helper at a time: a control is built, its properties are
// read back and, where behaviour matters, it is placed in a window and driven. The Return key and
// focus tests need that window, because both belong to the window rather than to the control.
// States that a helper is meant to change are first set to something else, so a helper that did
// nothing would fail.
class KARUIUtilsTest : public kar_test::PanelTest {};

TEST_F(KARUIUtilsTest, DefaultStateGivesAndTakesTheReturnKey) {
  auto button = KARUIUtils::defaultButtonWithTitle("Upload");
  EXPECT_EQ(button->keyEquivalent(), "\r");
  EXPECT_EQ(button->bezelStyle(), BezelStyle::Rounded);
  EXPECT_GT(button->frame().width, 0) << "sized to fit";

  auto root = View::create({0, 0, 200, 100});
  root->addSubview(button);
  auto window = windowWith(root);
  int presses = 0;
  // Captures the counter by reference; it lives in the test body, which also covers every press.
  button->setAction([&](const std::shared_ptr<Control>&) { ++presses; });
  EXPECT_TRUE(kar_test::pressReturn(*window));
  EXPECT_EQ(presses, 1);

  // Only the key is taken away. The press below is then unhandled and the counter stays at 1.
  KARUIUtils::setButton(button, false);
  EXPECT_EQ(button->keyEquivalent(), "");
  EXPECT_FALSE(kar_test::pressReturn(*window));
  EXPECT_EQ(presses, 1);
}

TEST_F(KARUIUtilsTest, LabelsAndInputFieldsCarryTheLookAlphas) {
  auto label = KARUIUtils::textFieldWithText("Project");
  EXPECT_FALSE(label->isEditable());
  EXPECT_FALSE(label->isSelectable());
  EXPECT_FALSE(label->isBezeled());
  EXPECT_FALSE(label->drawsBackground());
  EXPECT_EQ(label->textColor(), Color::white(0.7));

  auto input = KARUIUtils::inputTextField("Untitled project", "Add a description");
  EXPECT_TRUE(input->isEditable());
  EXPECT_TRUE(input->wantsLayer());
  EXPECT_EQ(input->stringValue(), "Untitled project");
  // Typed text has the same 0.7 alpha as a label, while the placeholder is far fainter at 0.1, so
  // the two can be told apart.
  EXPECT_EQ(input->textColor(), Color::white(0.7));
  EXPECT_EQ(input->placeholderAttributedString().text, "Add a description");
  EXPECT_EQ(input->placeholderAttributedString().foregroundColor, Color::white(0.1));
}

TEST_F(KARUIUtilsTest, MenuItemsAreAppendedWithDuplicatesAndAbsentTitlesKept) {
  auto popUp = PopUpButton::create();
  // With automatic enabling off, the flag given with each item is what decides its state.
  popUp->setAutoenablesItems(false);
  KARUIUtils::addMenuItemWithTitle("Same", popUp, true);
  KARUIUtils::addMenuItemWithTitle("Same", popUp, true);
  // An absent title still adds an item, with empty text. Skipping it would shift every later item
  // against the list it stands for.
  KARUIUtils::addMenuItemWithTitle(std::nullopt, popUp, false);
  EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"Same", "Same", ""}));
  EXPECT_FALSE(popUp->isItemEnabled(2));
  EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
}

TEST_F(KARUIUtilsTest, RadioRowsAreAsWideAsThePrototypeTitleNeeds) {
  auto group = KARUIUtils::radioButtons({"A", "B"});
  EXPECT_EQ(group->numberOfRows(), 2);
  EXPECT_EQ(group->numberOfColumns(), 1);
  EXPECT_EQ(group->cellAtRow(0)->title(), "A");
  EXPECT_EQ(group->cellAtRow(1)->title(), "B");
  EXPECT_EQ(group->cellAtRow(1)->buttonType(), ButtonType::Radio);
  EXPECT_EQ(group->selectedRow(), 0);
  // Measured here independently of the group. The titles "A" and "B" differ from the prototype, so
  // the lower bound below ties the cell width to the prototype title.
  const double prototypeWidth =
      FixedTextMeasurer().measure(KARUIUtils::kRadioPrototypeTitle, Font::system(), 0).width;
  EXPECT_GE(group->cellSize().width, prototypeWidth);
  // The group comes without an action; whoever uses it has to attach one.
  EXPECT_FALSE(group->hasAction());
}

TEST_F(KARUIUtilsTest, DisablingAFormDimsOnlyPlainTextFieldsAndDropsTheFocus) {
  auto form = View::create({0, 0, 300, 200});
  auto label = KARUIUtils::textFieldWithText("Project");
  auto input = KARUIUtils::inputTextField("Untitled", "");
  auto button = KARUIUtils::buttonWithTitle("Upload");
  auto spacer = View::create();
  // A braced list needs one element type, so the controls are converted to View pointers; the
  // spacer already is one.
  for (const std::shared_ptr<View>& v : {std::shared_ptr<View>(label), std::shared_ptr<View>(input),
                                         std::shared_ptr<View>(button), spacer}) {
    form->addSubview(v);
  }
  auto window = windowWith(form);
  // The field must hold the focus beforehand, or the null first responder checked below would
  // prove nothing.
  ASSERT_TRUE(window->makeFirstResponder(input));

  KARUIUtils::enableSubviewsOfView(form, false);
  EXPECT_FALSE(label->isEnabled());
  EXPECT_FALSE(input->isEnabled());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_DOUBLE_EQ(label->alphaValue(), 0.54);
  EXPECT_DOUBLE_EQ(input->alphaValue(), 0.54);
  EXPECT_DOUBLE_EQ(button->alphaValue(), 1.0) << "other controls keep their alpha";
  // A plain view has no enabled state and is passed over without being dimmed.
  EXPECT_DOUBLE_EQ(spacer->alphaValue(), 1.0);
  EXPECT_EQ(window->firstResponder(), nullptr);

  KARUIUtils::enableSubviewsOfView(form, true);
  EXPECT_TRUE(input->isEnabled());
  // Enabling sets the alpha back to full, so the dimming does not linger or build up.
  EXPECT_DOUBLE_EQ(label->alphaValue(), 1.0);
  EXPECT_DOUBLE_EQ(input->alphaValue(), 1.0);
}

TEST_F(KARUIUtilsTest, ImagesComeFromThePluginResourcesAndAMissingOneIsEmpty) {
  for (const char* name : {"logo", "connection-error", "upload-ready", "time", "permissions", "retry", "cancel"}) {
    auto view = KARUIUtils::imageViewWithImageNamed(name);
    // Stops the test here, because the next line dereferences the image.
    ASSERT_NE(view->image(), nullptr) << name;
    EXPECT_EQ(view->frame(), (Rect{0, 0, view->image()->size().width, view->image()->size().height})) << name;
    EXPECT_GT(view->frame().width, 0) << name;
  }
  // An unknown name yields a usable view with no image and a zero frame, not a null view.
  auto missing = KARUIUtils::imageViewWithImageNamed("no-such-image");
  EXPECT_EQ(missing->image(), nullptr);
  EXPECT_EQ(missing->frame(), (Rect{}));

  auto button = KARUIUtils::buttonWithImageNamed("retry");
  EXPECT_FALSE(button->isBordered());
  EXPECT_FALSE(button->showsTitle());
  EXPECT_NE(button->image(), nullptr);
}

TEST_F(KARUIUtilsTest, DarkThemeAndConstraintPlacedStacks) {
  auto window = windowWith(View::create({0, 0, 10, 10}));
  // Starts from the light look so that the change to the dark one is visible.
  window->setAppearance(Appearance::Aqua);
  KARUIUtils::useDarkThemeOnWindow(window);
  EXPECT_EQ(window->appearance(), Appearance::VibrantDark);
  EXPECT_TRUE(window->contentView()->wantsLayer());

  // The arguments are the spacing, the horizontal hugging priority and the vertical one, in that
  // order.
  auto stack = KARUIUtils::stackViewWithSpacing(8, 250, 1000);
  EXPECT_EQ(stack->orientation(), Orientation::Vertical);
  EXPECT_FALSE(stack->translatesAutoresizingMaskIntoConstraints());
  EXPECT_EQ(stack->spacing(), 8);
  EXPECT_EQ(stack->huggingPriority(Orientation::Horizontal), 250);
  EXPECT_EQ(stack->huggingPriority(Orientation::Vertical), 1000);
}

TEST_F(KARUIUtilsTest, HTMLContentShowsItsTextOnly) {
  auto field = KARUIUtils::textFieldWithText("");
  // The input mixes the cases: tags vanish, a line break becomes a newline, named and numeric
  // entities are decoded, so &#33; gives "!". The decoded <ok> is not taken for a tag, and the
  // unfinished &bogus stays as written.
  KARUIUtils::setHTMLContent("<b>Lumora</b> &amp; <i>Sketch</i>&#33;<br>&lt;ok&gt; &bogus", field);
  EXPECT_EQ(field->stringValue(), "Lumora & Sketch!\n<ok> &bogus");
  // Labels from textFieldWithText are not selectable, so setHTMLContent itself must have switched
  // this on.
  EXPECT_TRUE(field->isSelectable());
  EXPECT_TRUE(field->allowsEditingTextAttributes());
}

}  // namespace
