// Controls and window input: default button, radio matrices, pop-up menus,
// text editing and focus.

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/RadioMatrix.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Controls are driven through their window with clicks, keys and inserted text, and the tests read
// back selection, text, focus and the number of actions sent. Each test has its own window with
// root as content view; place() adds a control there, and its frame decides which clicks reach it.
// The base fixture installs a fixed text measurer, so sizes and scroll offsets can be worked out
// by hand. Actions run within the call that triggers them, which is why counters are checked right
// afterwards.
class ControlsTest : public testing::FixedMetricsTest {
 protected:
  std::shared_ptr<Window> window = Window::create();
  std::shared_ptr<View> root = View::create({0, 0, 300, 200});

  // The base call installs the fixed measurer; this override would otherwise replace that step.
  // The window and root are created earlier, as members, when the measurer is not yet set.
  void SetUp() override {
    FixedMetricsTest::SetUp();
    window->setContentView(root);
  }
  // Returns the same pointer with its own type, so a control is created and placed in one
  // expression. The frame is in root's coordinates: a control at {10, 100, 200, 22} is hit by a
  // click at {20, 110}.
  template <class T>
  std::shared_ptr<T> place(std::shared_ptr<T> view, Rect frame) {
    view->setFrame(frame);
    root->addSubview(view);
    return view;
  }
  // A key without text and with the last flag false; tests that need either build the KeyEvent
  // themselves.
  static KeyEvent key(KeyEvent::Key k) { return KeyEvent{k, {}, false}; }
};

TEST_F(ControlsTest, ReturnPressesOnlyAVisibleEnabledButtonWithTheReturnKeyEquivalent) {
  auto group = place(View::create(), {0, 0, 300, 100});
  auto button = Button::create("Sign In");
  button->setFrame({10, 10, 80, 22});
  group->addSubview(button);
  int presses = 0;
  button->setAction([&](const std::shared_ptr<Control>& sender) {
    EXPECT_EQ(sender, button);
    ++presses;
  });
  auto press = [&] { return window->keyDown(key(KeyEvent::Key::Return)); };

  // keyDown reports whether the key was handled. A visible, enabled button is not enough; the "\r"
  // set next is what ties it to Return.
  EXPECT_FALSE(press()) << "no key equivalent yet";
  button->setKeyEquivalent("\r");
  EXPECT_TRUE(press());
  EXPECT_EQ(presses, 1);

  // Each case breaks one condition and then restores it, so the next case starts from a working
  // button and fails on its own condition alone.
  struct Case {
    const char* what;
    std::function<void()> spoil, restore;
  } cases[] = {
      {"key equivalent cleared", [&] { button->setKeyEquivalent(""); }, [&] { button->setKeyEquivalent("\r"); }},
      {"disabled", [&] { button->setEnabled(false); }, [&] { button->setEnabled(true); }},
      {"hidden", [&] { button->setHidden(true); }, [&] { button->setHidden(false); }},
      {"hidden ancestor", [&] { group->setHidden(true); }, [&] { group->setHidden(false); }},
  };
  for (auto& c : cases) {
    c.spoil();
    EXPECT_FALSE(press()) << c.what;
    // The window's default button has to agree with what Return does: a button that cannot be
    // pressed is not the default either.
    EXPECT_EQ(window->defaultButton(), nullptr) << c.what;
    c.restore();
  }
  // Still 1, so none of the four refused presses ran the action. The press that follows shows that
  // everything was restored.
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(press());
  EXPECT_EQ(presses, 2);
}

// The order of steps matters. The prototype is set before renewRows, which makes the cells from
// it, and sizeToFit runs while they still carry its title. Setting the real titles afterwards does
// not resize the matrix.
std::shared_ptr<RadioMatrix> radioGroup(std::vector<std::string> titles) {
  auto prototype = ButtonCell::create("Select one of the following options");
  prototype->setButtonType(ButtonType::Radio);
  auto matrix = RadioMatrix::create(RadioMatrix::Mode::Radio);
  matrix->setPrototype(prototype);
  matrix->renewRows(static_cast<long>(titles.size()), 1);
  matrix->sizeToFit();
  for (std::size_t i = 0; i < titles.size(); ++i) matrix->cellAtRow(static_cast<long>(i))->setTitle(titles[i]);
  return matrix;
}

TEST_F(ControlsTest, RadioMatrixEnablingEnablesEveryRowAndSelectsExactlyOne) {
  auto matrix = radioGroup({"All artboards (3)", "Selected artboards (0)"});
  root->addSubview(matrix);
  // The first row is selected without any choice having been made.
  EXPECT_EQ(matrix->selectedRow(), 0);
  EXPECT_EQ(matrix->numberOfRows(), 2);
  EXPECT_EQ(matrix->numberOfColumns(), 1);
  // Sized while every cell had the prototype's 35-character title.
  EXPECT_EQ(matrix->frame().width, 35 * 6.5 + RadioMatrix::kIndicatorWidth);
  // Two rows of 18 with a gap of 2 between them make 38.
  EXPECT_EQ(matrix->frame().height, 2 * 18 + 2);

  int actions = 0;
  matrix->setAction([&](const std::shared_ptr<Control>&) { ++actions; });
  matrix->cellAtRow(1)->setEnabled(false);
  EXPECT_FALSE(matrix->chooseRow(1));
  // Row 0 covers y from 0 to 18 and row 1 from 20 to 38, so y = 25 falls in row 1. Its cell is
  // disabled and the selection stays on row 0.
  window->mouseDown({10, 25});  // a click on row 1
  EXPECT_EQ(matrix->selectedRow(), 0);

  // Switching the group overwrites the flag of each row: row 1 was disabled by itself and still
  // comes back enabled. To keep one row off, disable it after enabling the group.
  matrix->setEnabled(false);
  matrix->setEnabled(true);
  EXPECT_TRUE(matrix->cellAtRow(0)->isEnabled());
  EXPECT_TRUE(matrix->cellAtRow(1)->isEnabled()) << "enabling the group enables every row";
  window->mouseDown({10, 25});
  EXPECT_EQ(matrix->selectedRow(), 1);
  EXPECT_TRUE(matrix->cellAtRow(1)->state());
  EXPECT_FALSE(matrix->cellAtRow(0)->state()) << "exactly one selected";
  // Only the last click counts; the refused chooseRow and the click on the disabled row sent no
  // action.
  EXPECT_EQ(actions, 1);
}

TEST_F(ControlsTest, PopUpKeepsDuplicatesAndDisabledItems) {
  auto popUp = place(PopUpButton::create(), {10, 100, 200, 22});
  // Automatic enabling must be off for the flag passed to addItem to take effect.
  popUp->setAutoenablesItems(false);
  popUp->addItem("New Project");
  popUp->addItem("Loading Projects\u2026", false);
  popUp->addItem("Design");
  popUp->addItem("Design");
  EXPECT_EQ(popUp->numberOfItems(), 4) << "duplicates are kept";
  EXPECT_EQ(popUp->indexOfSelectedItem(), 0) << "the first item added is selected";
  EXPECT_FALSE(popUp->isItemEnabled(1));

  int actions = 0;
  popUp->setAction([&](const std::shared_ptr<Control>&) { ++actions; });
  EXPECT_FALSE(popUp->chooseItem(1)) << "a disabled item cannot be chosen";
  EXPECT_FALSE(popUp->isItemEnabled(1)) << "and stays disabled";
  // Items 2 and 3 are both called "Design", so the index is what tells them apart.
  EXPECT_TRUE(popUp->chooseItem(3));
  EXPECT_EQ(popUp->indexOfSelectedItem(), 3);
  EXPECT_EQ(actions, 1);

  // Taking out index 1 moves the selected item from 3 to 2, and the selected index has to move
  // with it; left at 3 it would point past the three remaining items.
  popUp->removeItemWithTitle("Loading Projects\u2026");
  EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"New Project", "Design", "Design"}));
  EXPECT_EQ(popUp->indexOfSelectedItem(), 2) << "the selection follows its item";
  popUp->removeAllItems();
  // An empty menu has no selection, shown as -1. The next item added becomes selected again, even
  // with an empty title.
  EXPECT_EQ(popUp->indexOfSelectedItem(), -1);
  popUp->addItem("");
  EXPECT_EQ(popUp->indexOfSelectedItem(), 0);

  // With automatic enabling on, every item counts as enabled.
  popUp->addItem("off", false);
  popUp->setAutoenablesItems(true);
  EXPECT_TRUE(popUp->isItemEnabled(1));
}

TEST_F(ControlsTest, ClickOpensTheMenuAndAClickOnAnItemChoosesIt) {
  auto popUp = place(PopUpButton::create(), {10, 100, 200, 22});
  popUp->setAutoenablesItems(false);
  // The test on the first letter disables "Loading" alone, which puts a disabled item at index 1.
  for (const char* t : {"Artboard position", "Loading", "Artboard name"}) popUp->addItem(t, t[0] != 'L');
  int actions = 0;
  popUp->setAction([&](const std::shared_ptr<Control>&) { ++actions; });

  window->mouseDown({20, 110});
  ASSERT_EQ(window->openMenuButton(), popUp);
  // Item frames are in the window's coordinates and are asked for while the menu is open; 5 in
  // from the corner lands inside the item.
  const Rect disabled = window->menuItemFrame(1);
  window->mouseDown({disabled.x + 5, disabled.y + 5});
  EXPECT_EQ(window->openMenuButton(), popUp) << "a disabled item leaves the menu open";
  const Rect name = window->menuItemFrame(2);
  window->mouseDown({name.x + 5, name.y + 5});
  EXPECT_EQ(window->openMenuButton(), nullptr);
  EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
  EXPECT_EQ(actions, 1);

  window->mouseDown({20, 110});
  // Escape closes the menu without choosing, so the action count stays at 1.
  window->keyDown(key(KeyEvent::Key::Escape));
  EXPECT_EQ(window->openMenuButton(), nullptr);
  EXPECT_EQ(actions, 1);
}

TEST_F(ControlsTest, TypingEditsTheFocusedFieldAndTabMovesFocus) {
  auto first = place(TextField::create("Untitled project"), {10, 10, 200, 22});
  auto label = place(testing::label("Project"), {10, 40, 200, 18});
  auto second = place(TextField::create(""), {10, 70, 200, 22});
  EXPECT_FALSE(window->makeFirstResponder(label)) << "labels take no focus";

  window->mouseDown({20, 80});
  ASSERT_EQ(window->firstResponder(), second);
  // The accented letter takes two bytes in UTF-8. Backspace has to remove both, as removing one
  // would leave a broken character at the end.
  window->insertText("Caf\u00e9");
  window->keyDown(key(KeyEvent::Key::Backspace));
  EXPECT_EQ(second->stringValue(), "Caf") << "one whole character deleted";

  // The second field is the last one, so focus goes round to the start and passes over the label.
  window->keyDown(key(KeyEvent::Key::Tab));
  EXPECT_EQ(window->firstResponder(), first) << "Tab wraps to the first field";
  window->keyDown(KeyEvent{KeyEvent::Key::Character, "x", false});
  EXPECT_EQ(first->stringValue(), "x") << "Tab selected the whole value, typing replaced it";
  // With the flag set, "a" is not typed as text. Otherwise "x" would become "xa" and a single
  // Backspace would leave "x" instead of an empty value.
  window->keyDown(KeyEvent{KeyEvent::Key::Character, "a", true});
  window->keyDown(key(KeyEvent::Key::Backspace));
  EXPECT_EQ(first->stringValue(), "");

  second->setEnabled(false);
  window->keyDown(key(KeyEvent::Key::Tab));
  EXPECT_EQ(window->firstResponder(), first) << "a disabled field is skipped";
  EXPECT_TRUE(window->makeFirstResponder(nullptr));
  EXPECT_EQ(window->firstResponder(), nullptr);
  // Once removed from root the field no longer belongs to the window, so the request to focus it
  // has no effect.
  first->removeFromSuperview();
  window->makeFirstResponder(first);
  EXPECT_EQ(window->firstResponder(), nullptr) << "only views of the window";
}

// Where the caret is drawn, in the field's text box (0 at the box's left edge).
double caretInBox(const TextField& field) {
  // Measures the text up to the end of the selection and then takes off the scroll offset: with
  // 130 of text before the caret and an offset of 50, the caret stands at 80. A result below 0 or
  // above the box's width means it is out of view.
  const double caret =
      TextMeasurer::shared().measure(field.stringValue().substr(0, field.selectionEnd()), field.font(), 0).width;
  return caret - field.textScrollOffset();
}

TEST_F(ControlsTest, ALongValueScrollsSoTheCaretAndTheTextBeforeItStayInView) {
  auto field = place(TextField::create(""), {10, 10, 100, 22});
  const double visible = field->textBox().width;
  const double character = FixedTextMeasurer::characterWidth(field->font());
  window->mouseDown({20, 20});
  ASSERT_EQ(window->firstResponder(), field);

  // Typing far past the right edge: the caret never leaves the box.
  for (int i = 0; i < 40; ++i) {
    window->insertText(std::string(1, static_cast<char>('a' + i % 26)));
    const double caret = caretInBox(*field);
    EXPECT_GE(caret, 0) << "after " << i + 1 << " characters";
    EXPECT_LE(caret, visible) << "after " << i + 1 << " characters";
  }
  // Proves that the value really outgrew the box; without this the bounds in the loop could hold
  // simply because everything fitted.
  EXPECT_GT(field->textScrollOffset(), 0);
  // The caret is expected 1 short of the right edge, give or take one character's width.
  EXPECT_NEAR(caretInBox(*field), visible - 1, character) << "typing at the end keeps the caret at the right edge";

  // Deleting back: the text follows, and the characters before the caret stay visible.
  for (int i = 0; i < 30; ++i) {
    window->keyDown(key(KeyEvent::Key::Backspace));
    const double caret = caretInBox(*field);
    EXPECT_GE(caret, 0);
    EXPECT_LE(caret, visible);
    // The bound is the smaller of the whole text's width and a quarter of the box. Short text must
    // therefore be visible from its start, while longer text must show at least a quarter of the
    // box before the caret. The 1e-9 absorbs rounding.
    EXPECT_GE(caret, std::min(field->stringValue().size() * character, visible / 4) - 1e-9)
        << "text before the caret in view after deleting down to " << field->stringValue().size();
  }
  // Ten of the 40 characters are left at this point.
  EXPECT_EQ(field->textScrollOffset(), 0) << "a value that fits again is not scrolled";

  // A long value set by code and then focused shows its end, where the caret is.
  field->setStringValue(std::string(60, 'x') + "END");
  // The field still has focus from the typing above, so it is dropped first and the click focuses
  // the field anew.
  window->makeFirstResponder(nullptr);
  window->mouseDown({20, 20});
  EXPECT_NEAR(caretInBox(*field), visible - 1, character);
  // Selecting all and typing replaces the value; the short result starts at the left edge.
  field->selectAll();
  window->insertText("y");
  EXPECT_EQ(field->textScrollOffset(), 0);
  EXPECT_EQ(caretInBox(*field), character);
}

TEST_F(ControlsTest, LabelsAndFieldsThatFitAreNeverScrolled) {
  auto label = place(testing::label(std::string(80, 'w')), {10, 40, 100, 18});
  EXPECT_EQ(label->textScrollOffset(), 0) << "a wrapping label";
  auto field = place(TextField::create("short"), {10, 70, 100, 22});
  // The caret goes to the end without the field having focus; the five characters fit, so even
  // this must not scroll.
  field->moveCaretToEnd();
  EXPECT_EQ(field->textScrollOffset(), 0);
}

// Adds nothing to TextField, so its type is the sole difference the next test can detect.
class LabelSubclass : public TextField {};

TEST_F(ControlsTest, TextFieldClassTestIsExact) {
  EXPECT_TRUE(TextField::isExactlyTextField(*testing::label("a")));
  EXPECT_TRUE(TextField::isExactlyTextField(*TextField::create("b")));
  // A check with dynamic_cast would accept this object, since it is a TextField by inheritance;
  // the exact test must not.
  EXPECT_FALSE(TextField::isExactlyTextField(LabelSubclass()));
  EXPECT_FALSE(TextField::isExactlyTextField(*Button::create("c")));
}

TEST_F(ControlsTest, ButtonsSizeToFitTheirTitleOrImage) {
  auto titled = Button::create("Upload");
  titled->sizeToFit();
  // Six characters of 6.5 are 39, and 28 more make a width of 67.
  EXPECT_EQ(titled->frame().size(), (Size{6 * 6.5 + 28, 22}));
  auto imageOnly = Button::create("");
  imageOnly->setBordered(false);
  imageOnly->setImagePosition(ImagePosition::ImageOnly);
  imageOnly->sizeToFit();
  // With no border, no image and no title to show, neither the extra 28 of width nor the height of
  // 22 is added.
  EXPECT_EQ(imageOnly->frame().size(), (Size{0, 0})) << "without its image it shows nothing";
}

}  // namespace
}  // namespace platform::ui
