// The upload form: what it shows before and after the lists arrive, the
// remembered project and collection (reselected or forgotten), the
// collection requests and their cancelling, the artboard and iteration
// options, the task that Upload builds, and the form's layout.

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/StringTable.h"
#include "plugin/KARUploadTask.h"
#include "plugin_ui/KARUploadPanel.h"

using namespace platform::ui;
using kar_test::collection;
using kar_test::collectionList;
using kar_test::project;
using kar_test::projectList;

namespace {

// Runs the upload form against a recording delegate that stands in for the network and the
// uploader. A panel reads the remembered project and collection when it is created; setProjects
// then reselects or forgets them, and choosing a project makes the panel ask the delegate for that
// project's collections. Tests answer those requests by index, late or with null, and look at the
// pop-ups, the visible rows and the memory. Pressing Upload turns the current choices into a task
// that the delegate records. The last group places the form in a window at a given width and
// measures it.
constexpr const char* kDocument = "doc-1";
// The ending is the single ellipsis character U+2026, not three dots; the titles are compared
// exactly.
const std::string kLoadingProjects = "Loading Projects\u2026";
const std::string kLoadingCollections = "Loading Collections\u2026";

class KARUploadPanelTest : public kar_test::PanelTest {
 protected:
  // Anything the panel should remember has to be stored before this call, because it is read
  // during creation. The delegate is attached only afterwards.
  std::shared_ptr<KARUploadPanel> makePanel(std::int32_t artboards = 5, std::int32_t selected = 0) {
    auto panel = KARUploadPanel::initWithArtboards(artboards, selected, kDocument, memory_);
    panel->setDelegate(delegate_);
    return panel;
  }
  // A null argument is skipped; it does not erase what was stored before.
  void remember(const std::shared_ptr<BNXCobrinLumora_Project>& p, const std::shared_ptr<BNXCobrinLumora_File>& c) {
    if (p) memory_->storeProject(p, kDocument);
    if (c) memory_->storeCollection(c, kDocument);
  }

  // One delegate serves every panel a test makes, so request and task indexes keep counting across
  // panels.
  std::shared_ptr<kar_test::RecordingUploadDelegate> delegate_ = std::make_shared<kar_test::RecordingUploadDelegate>();
  std::shared_ptr<BNXCobrinLumora_Project> alpha_ = project("projects/alpha", "Alpha");
  std::shared_ptr<BNXCobrinLumora_Project> beta_ = project("projects/beta", "Beta");
  // Both collections have names under projects/alpha, so they are sensible answers only to a
  // request for that project.
  std::shared_ptr<BNXCobrinLumora_File> screens_ = collection("projects/alpha/files/screens", "Screens");
  std::shared_ptr<BNXCobrinLumora_File> icons_ = collection("projects/alpha/files/icons", "Icons");
};

TEST_F(KARUploadPanelTest, WithNothingRememberedTheFormWaitsForProjectsWithNewNames) {
  auto panel = makePanel();
  const auto& projects = panel->projectsPopUpButton();
  EXPECT_EQ(projects->itemTitles(), (std::vector<std::string>{"New Project", kLoadingProjects}));
  EXPECT_TRUE(projects->isItemEnabled(0));
  // The loading line is a real item in the pop-up, disabled so that it cannot be chosen as a
  // project.
  EXPECT_FALSE(projects->isItemEnabled(1));
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"New Collection"}));
  EXPECT_EQ(panel->projectNameField()->stringValue(), "Untitled project");
  EXPECT_EQ(panel->collectionNameField()->stringValue(), "Untitled collection");
  EXPECT_FALSE(panel->projectNameField()->isHidden());
  EXPECT_FALSE(panel->collectionNameField()->isHidden());
  // With no collection there is no iteration to update, so the choice is hidden; the description
  // stays because a new iteration will be made.
  EXPECT_TRUE(panel->iterationOptions()->isHidden());
  EXPECT_FALSE(panel->iterationDescriptionField()->isHidden());
  EXPECT_EQ(panel->iterationDescriptionField()->placeholderString(), "Add a description");
  EXPECT_EQ(panel->orderByPopUpButton()->itemTitles(),
            (std::vector<std::string>{"Artboard position", "Artboard name"}));
  EXPECT_TRUE(panel->successView()->isHidden());
  EXPECT_TRUE(delegate_->requests.empty());
  EXPECT_EQ(panel->uploadTask(), nullptr);
}

TEST_F(KARUploadPanelTest, TextsAreLookedUpButCountsAndIterationOptionsStandAsTheyAre) {
  // All four texts have a translation here, but only the first two may be used. The counted title
  // and the iteration option must come out in English.
  StringTable::host().setEntries({{"New Project", "Nouveau projet"},
                                  {"Upload", "Envoyer"},
                                  {"All artboards (%d)", "Tous (%d)"},
                                  {"Create new iteration", "Nouvelle"}});
  auto panel = makePanel(3, 0);
  EXPECT_EQ(panel->projectsPopUpButton()->itemTitles()[0], "Nouveau projet");
  EXPECT_EQ(panel->uploadButton()->title(), "Envoyer");
  EXPECT_EQ(panel->artboardOptions()->cellAtRow(0)->title(), "All artboards (3)");
  EXPECT_EQ(panel->iterationOptions()->cellAtRow(0)->title(), "Create new iteration");
}

TEST_F(KARUploadPanelTest, RememberedProjectInTheListIsSelectedAndItsCollectionsRequestedAtOnce) {
  remember(alpha_, nullptr);
  auto panel = makePanel();
  // Until the list arrives, the remembered project takes the first place instead of "New Project".
  EXPECT_EQ(panel->projectsPopUpButton()->itemTitles(), (std::vector<std::string>{"Alpha", kLoadingProjects}));
  EXPECT_TRUE(panel->projectNameField()->isHidden());

  // Same resource name, different title: the match goes by resource name, so a renamed project is
  // still found and shown under its new title.
  auto listedAlpha = project("projects/alpha", "Alpha (listed)");
  panel->setProjects(projectList({beta_, listedAlpha}));
  EXPECT_EQ(panel->projectsPopUpButton()->itemTitles(),
            (std::vector<std::string>{"New Project", "Beta", "Alpha (listed)"}));
  // Item 0 is "New Project", so a project at list position 1 is item 2.
  EXPECT_EQ(panel->projectsPopUpButton()->indexOfSelectedItem(), 2);
  EXPECT_TRUE(panel->projectNameField()->isHidden());
  ASSERT_EQ(delegate_->requests.size(), 1u);
  EXPECT_EQ(delegate_->requests[0].project->name(), "projects/alpha");
  // The panel holds on to the ticket of its pending request, which is what lets it cancel that
  // request later.
  EXPECT_EQ(panel->collectionListRequest(), delegate_->requests[0].ticket);
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(),
            (std::vector<std::string>{"New Collection", kLoadingCollections}));
  EXPECT_FALSE(panel->collectionPopUpButton()->isItemEnabled(1));

  delegate_->answer(0, collectionList({screens_, icons_}));
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(),
            (std::vector<std::string>{"New Collection", "Screens", "Icons"}));
  // No collection was remembered, so the arrival of the list selects nothing on the user's behalf.
  EXPECT_EQ(panel->collectionPopUpButton()->indexOfSelectedItem(), 0);
  EXPECT_EQ(panel->currentCollection(), nullptr);
}

TEST_F(KARUploadPanelTest, RememberedProjectMissingFromTheListIsForgottenWithItsCollection) {
  remember(alpha_, screens_);
  auto panel = makePanel();
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"Screens", kLoadingCollections}));
  EXPECT_FALSE(panel->iterationOptions()->isHidden());

  // The list arrives without alpha. The collection is dropped along with its project, since it has
  // no meaning without it.
  panel->setProjects(projectList({beta_}));
  EXPECT_EQ(panel->projectsPopUpButton()->indexOfSelectedItem(), 0);
  EXPECT_EQ(panel->currentProject(), nullptr);
  EXPECT_EQ(panel->currentCollection(), nullptr);
  EXPECT_FALSE(panel->projectNameField()->isHidden());
  EXPECT_FALSE(panel->collectionNameField()->isHidden());
  EXPECT_TRUE(panel->iterationOptions()->isHidden());
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"New Collection"}));
  // Forgetting reaches the stored memory as well, so the next panel for this document starts
  // fresh.
  EXPECT_EQ(memory_->projectForDocumentID(kDocument), nullptr);
  EXPECT_EQ(memory_->collectionForDocumentID(kDocument), nullptr);
  // No project ends up selected, so there is nothing to ask collections for.
  EXPECT_TRUE(delegate_->requests.empty());
}

TEST_F(KARUploadPanelTest, RememberedCollectionIsReselectedAsTheListedRecordOrForgotten) {
  remember(alpha_, screens_);
  {
    auto panel = makePanel();
    panel->setProjects(projectList({alpha_}));
    EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"Screens", kLoadingCollections}))
        << "the remembered collection stays while its project's list loads";
    auto listedScreens = collection("projects/alpha/files/screens", "Screens v2");
    delegate_->answer(0, collectionList({icons_, listedScreens}));
    // Screens is at list position 1, one further down in the pop-up because of "New Collection".
    EXPECT_EQ(panel->collectionPopUpButton()->indexOfSelectedItem(), 2);
    // Compares pointers: the current collection is now the object from the list, not the
    // remembered copy, so later steps work with the up-to-date record.
    EXPECT_EQ(panel->currentCollection(), listedScreens);
    EXPECT_TRUE(panel->collectionNameField()->isHidden());
    EXPECT_FALSE(panel->iterationOptions()->isHidden());
    EXPECT_NE(memory_->collectionForDocumentID(kDocument), nullptr);
  }
  {
    auto panel = makePanel();
    panel->setProjects(projectList({alpha_}));
    // Index 1, because the first panel's request is still entry 0 in the shared delegate.
    delegate_->answer(1, collectionList({icons_}));
    EXPECT_EQ(panel->collectionPopUpButton()->indexOfSelectedItem(), 0);
    EXPECT_EQ(panel->currentCollection(), nullptr);
    EXPECT_FALSE(panel->collectionNameField()->isHidden());
    EXPECT_TRUE(panel->iterationOptions()->isHidden());
    EXPECT_EQ(memory_->collectionForDocumentID(kDocument), nullptr);
    EXPECT_NE(memory_->projectForDocumentID(kDocument), nullptr) << "the project is still listed";
  }
}

TEST_F(KARUploadPanelTest, DuplicateAndUntitledNamesMapItemsToListPositions) {
  auto second = project("projects/second", "Same");
  auto untitled = project("projects/untitled", std::nullopt);
  auto panel = makePanel();
  panel->setProjects(projectList({project("projects/first", "Same"), second, untitled}));
  EXPECT_EQ(panel->projectsPopUpButton()->itemTitles(),
            (std::vector<std::string>{"New Project", "Same", "Same", "Untitled"}));
  // The title "Same" occurs twice, so it cannot identify a project. Item 2 stands for list
  // position 1, which is the second one.
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(2));
  EXPECT_EQ(panel->currentProject(), second);
  ASSERT_EQ(delegate_->requests.size(), 1u);

  auto unnamed = collection("projects/second/files/x", std::nullopt);
  delegate_->answer(0, collectionList({unnamed}));
  // A project without a name is shown as "Untitled", but a collection without one gets an empty
  // title. It can still be chosen by its position.
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"New Collection", ""}));
  ASSERT_TRUE(panel->collectionPopUpButton()->chooseItem(1));
  EXPECT_EQ(panel->currentCollection(), unnamed);
  EXPECT_FALSE(panel->iterationOptions()->isHidden());

  ASSERT_TRUE(panel->collectionPopUpButton()->chooseItem(0));
  EXPECT_EQ(panel->currentCollection(), nullptr);
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(0));
  EXPECT_EQ(panel->currentProject(), nullptr);
  EXPECT_EQ(delegate_->requests.size(), 1u) << "a new project asks for nothing";
  EXPECT_FALSE(delegate_->requests[0].ticket->isCancelled()) << "choosing item 0 cancels nothing";
}

TEST_F(KARUploadPanelTest, ChoosingAnotherProjectCancelsThePendingRequestAndOnlyTheLatestListFills) {
  auto panel = makePanel();
  panel->setProjects(projectList({alpha_, beta_}));
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(1));
  // The first request is still unanswered at this point, so moving to beta has to cancel it.
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(2));
  ASSERT_EQ(delegate_->requests.size(), 2u);
  EXPECT_TRUE(delegate_->requests[0].ticket->isCancelled());
  EXPECT_FALSE(delegate_->requests[1].ticket->isCancelled());
  EXPECT_EQ(delegate_->requests[1].project, beta_);

  // Even a late answer to the first request (which a cancelled ticket never
  // gives) would not reach the pop-up.
  delegate_->requests[0].handler(collectionList({screens_}));
  // The handler was called directly, past the ticket, so the panel itself must recognise the
  // answer as outdated. Alpha's collections would otherwise be listed under beta.
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(),
            (std::vector<std::string>{"New Collection", kLoadingCollections}));
  delegate_->answer(1, collectionList({icons_}));
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"New Collection", "Icons"}));
}

TEST_F(KARUploadPanelTest, AListAskedForBeforeANewProjectWasChosenNeverFillsThePopUp) {
  auto panel = makePanel();
  panel->setProjects(projectList({alpha_, beta_}));
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(1));
  ASSERT_EQ(delegate_->requests.size(), 1u);
  // Alpha's request is still open while the user returns to "New Project".
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(0));
  ASSERT_EQ(panel->currentProject(), nullptr);

  // The answer does arrive, and the panel must drop it because no project is current any more.
  delegate_->answer(0, collectionList({screens_, icons_}));
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(), (std::vector<std::string>{"New Collection"}));
  EXPECT_EQ(panel->currentCollection(), nullptr);
  EXPECT_TRUE(panel->iterationOptions()->isHidden());
  ASSERT_TRUE(panel->uploadButton()->performClick());
  ASSERT_EQ(delegate_->tasks.size(), 1u);
  // The task shows why this matters: a collection of alpha picked up here would be combined with a
  // project that does not exist yet.
  EXPECT_TRUE(delegate_->tasks[0]->requiresNewProject());
  EXPECT_TRUE(delegate_->tasks[0]->requiresNewCollection());
}

TEST_F(KARUploadPanelTest, TheVeryListAlreadyHeldChangesNothing) {
  auto panel = makePanel();
  // Null means that no list has arrived, so the loading item remains. An empty list would be a
  // different thing.
  panel->setProjects(nullptr);
  EXPECT_EQ(panel->projectsPopUpButton()->itemTitles(), (std::vector<std::string>{"New Project", kLoadingProjects}));
  auto list = projectList({alpha_});
  panel->setProjects(list);
  ASSERT_TRUE(panel->projectsPopUpButton()->chooseItem(1));
  ASSERT_EQ(delegate_->requests.size(), 1u);
  // The same list object is ignored. Filling the pop-up again would lose the user's choice and
  // send a second request.
  panel->setProjects(list);
  EXPECT_EQ(panel->projectsPopUpButton()->indexOfSelectedItem(), 1);
  EXPECT_EQ(delegate_->requests.size(), 1u);

  delegate_->answer(0, nullptr);
  EXPECT_EQ(panel->collectionPopUpButton()->itemTitles(),
            (std::vector<std::string>{"New Collection", kLoadingCollections}))
      << "no list yet: the loading item stays";
}

TEST_F(KARUploadPanelTest, ArtboardAndIterationOptionsFollowTheSelection) {
  remember(alpha_, screens_);
  {
    auto panel = makePanel(4, 0);
    const auto& options = panel->artboardOptions();
    EXPECT_EQ(options->cellAtRow(0)->title(), "All artboards (4)");
    EXPECT_EQ(options->cellAtRow(1)->title(), "Selected artboards (0)");
    EXPECT_FALSE(options->cellAtRow(1)->isEnabled());
    // With nothing selected in the document, the form proposes all artboards and, in the iteration
    // options, a new iteration.
    EXPECT_EQ(options->selectedRow(), 0);
    EXPECT_EQ(panel->iterationOptions()->selectedRow(), 0);
    EXPECT_FALSE(panel->iterationDescriptionField()->isHidden());

    panel->setSubviewsEnabled(false);
    panel->setSubviewsEnabled(true);
    EXPECT_TRUE(options->cellAtRow(1)->isEnabled()) << "enabling the group enables every row";
    // Has to follow every re-enabling of the form, or the row for zero selected artboards could be
    // chosen.
    panel->refreshArtboardOptions();
    EXPECT_FALSE(options->cellAtRow(1)->isEnabled());
  }
  {
    auto panel = makePanel(4, 2);
    const auto& options = panel->artboardOptions();
    EXPECT_EQ(options->cellAtRow(1)->title(), "Selected artboards (2)");
    EXPECT_TRUE(options->cellAtRow(1)->isEnabled());
    EXPECT_EQ(options->selectedRow(), 1);
    // Two selected artboards turn both defaults round: only the selection is uploaded, and it
    // updates the existing iteration, so the description field is hidden.
    EXPECT_EQ(panel->iterationOptions()->selectedRow(), 1);
    EXPECT_TRUE(panel->iterationDescriptionField()->isHidden());

    // Moves away from the default first, so that the refresh has a choice to override.
    ASSERT_TRUE(options->chooseRow(0));
    panel->setSubviewsEnabled(true);
    panel->refreshArtboardOptions();
    EXPECT_EQ(options->selectedRow(), 1) << "selected again whatever the user chose";

    ASSERT_TRUE(panel->iterationOptions()->chooseRow(0));
    EXPECT_FALSE(panel->iterationDescriptionField()->isHidden());
    ASSERT_TRUE(panel->iterationOptions()->chooseRow(1));
    EXPECT_TRUE(panel->iterationDescriptionField()->isHidden());
  }
}

// One combination of choices and the task it should give. The name becomes part of the test's
// name, so it may hold only characters that GoogleTest allows there.
struct UploadCase {
  const char* name;
  bool collectionCurrent;
  // Used only when a collection is current, since the iteration options are hidden otherwise.
  long iterationRow;
  // The number of selected artboards; above zero it makes "selected only" the initial choice
  // without any click.
  std::int32_t selected;
  bool expectNewIteration;
  bool expectOnlySelected;
};

// Adds the parameter to the form's fixture, so the helpers and the sample records remain
// available.
class KARUploadPanelUploadTest : public KARUploadPanelTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(KARUploadPanelUploadTest, UploadBuildsTheTaskFromTheChoices) {
  const UploadCase& c = GetParam();
  // The project is remembered in every case, which is why none of the tasks asks for a new one.
  remember(alpha_, c.collectionCurrent ? screens_ : nullptr);
  auto panel = makePanel(6, c.selected);
  panel->projectNameField()->setStringValue("Typed project");
  panel->collectionNameField()->setStringValue("Typed collection");
  panel->iterationDescriptionField()->setStringValue("Second pass");
  if (c.collectionCurrent) {
    ASSERT_TRUE(panel->iterationOptions()->chooseRow(c.iterationRow));
  }

  ASSERT_TRUE(panel->uploadButton()->performClick());
  ASSERT_EQ(delegate_->tasks.size(), 1u);
  const auto& task = delegate_->tasks[0];
  EXPECT_EQ(task, panel->uploadTask());
  EXPECT_EQ(task->project(), panel->currentProject());
  // Holds without a collection too: both sides are then null.
  EXPECT_EQ(task->collection(), panel->currentCollection());
  EXPECT_FALSE(task->requiresNewProject());
  EXPECT_EQ(task->requiresNewCollection(), !c.collectionCurrent);
  EXPECT_EQ(task->requiresNewIteration(), c.expectNewIteration);
  EXPECT_EQ(task->uploadOnlySelectedArtboards(), c.expectOnlySelected);
  EXPECT_EQ(task->projectDisplayName(), "Typed project") << "passed also while the field is hidden";
  EXPECT_EQ(task->collectionDisplayName(), "Typed collection");
  EXPECT_EQ(task->iterationDescription(), "Second pass");
  // The task leaves the panel with choices but no artboards.
  EXPECT_TRUE(task->artboardsToUpload().empty());

  // Nothing is reused from the first press, and uploadTask() now gives the newer task.
  ASSERT_TRUE(panel->uploadButton()->performClick());
  ASSERT_EQ(delegate_->tasks.size(), 2u);
  EXPECT_NE(delegate_->tasks[1], delegate_->tasks[0]) << "each press builds a new task";
  EXPECT_EQ(panel->uploadTask(), delegate_->tasks[1]);
}

// In the first case no collection forces a new iteration, and 3 selected artboards preselect
// "selected only". In the last, row 1 keeps the existing iteration while 2 selected artboards
// still limit the upload.
INSTANTIATE_TEST_SUITE_P(Choices, KARUploadPanelUploadTest,
                         ::testing::Values(UploadCase{"NoCollectionAlwaysNewIteration", false, 0, 3, true, true},
                                           UploadCase{"CreateNewIteration", true, 0, 0, true, false},
                                           UploadCase{"UpdateExistingIteration", true, 1, 0, false, false},
                                           UploadCase{"SelectedArtboardsUpdate", true, 1, 2, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KARUploadPanelTest, NewProjectAndCollectionTaskAndTheOtherButtons) {
  auto panel = makePanel();
  ASSERT_TRUE(panel->uploadButton()->performClick());
  ASSERT_EQ(delegate_->tasks.size(), 1u);
  EXPECT_TRUE(delegate_->tasks[0]->requiresNewProject());
  EXPECT_TRUE(delegate_->tasks[0]->requiresNewCollection());
  EXPECT_TRUE(delegate_->tasks[0]->requiresNewIteration());
  // The prefilled names are passed on as they are when the user types nothing.
  EXPECT_EQ(delegate_->tasks[0]->projectDisplayName(), "Untitled project");

  ASSERT_TRUE(panel->cancelButton()->performClick());
  EXPECT_EQ(delegate_->cancels, 1);

  // The order is reported as the index in the pop-up: 0 for the position, 1 for the name.
  EXPECT_EQ(panel->orderByMethod(), 0u);
  ASSERT_TRUE(panel->orderByPopUpButton()->chooseItem(1));
  EXPECT_EQ(panel->orderByMethod(), 1u);
  ASSERT_TRUE(panel->orderByPopUpButton()->chooseItem(0));
  EXPECT_EQ(panel->orderByMethod(), 0u);
}

TEST_F(KARUploadPanelTest, ReturnPressesUploadAndADisabledFormTakesNoInput) {
  auto panel = makePanel();
  auto window = windowWith(panel);
  // The window finds Upload as its default button, which is what makes the Return key reach it.
  EXPECT_EQ(window->defaultButton(), panel->uploadButton());
  EXPECT_TRUE(kar_test::pressReturn(*window));
  EXPECT_EQ(delegate_->tasks.size(), 1u);

  panel->setSubviewsEnabled(false);
  EXPECT_FALSE(panel->projectsPopUpButton()->isEnabled());
  EXPECT_FALSE(panel->cancelButton()->isEnabled());
  EXPECT_DOUBLE_EQ(panel->projectListHeader()->alphaValue(), 0.54);
  EXPECT_DOUBLE_EQ(panel->projectNameField()->alphaValue(), 0.54);
  // The disabled button no longer takes the key, so the window reports the press as unhandled and
  // the task count stays at 1.
  EXPECT_FALSE(kar_test::pressReturn(*window));
  EXPECT_FALSE(panel->projectsPopUpButton()->chooseItem(0));
  EXPECT_EQ(delegate_->tasks.size(), 1u);
}

TEST_F(KARUploadPanelTest, NoFieldIsFocusedWhenTheFormFirstShows) {
  auto panel = makePanel();
  auto window = windowWith(panel);
  // Focuses a field on purpose, so that the empty first responder below must come from the panel.
  ASSERT_TRUE(window->makeFirstResponder(panel->projectNameField()));
  // The focus is cleared by work waiting on the main queue rather than straight away, so the queue
  // has to run before the check.
  drainMainQueue();
  EXPECT_EQ(window->firstResponder(), nullptr);
}

// Layout at the width the upload screen gives the form.
class KARUploadPanelLayoutTest : public KARUploadPanelTest {
 protected:
  // Pins the panel's top, left and width and gives the root the same width. No height is set, so
  // the panel's content decides it. The returned window is needed to run further layout passes.
  std::shared_ptr<Window> layOut(const std::shared_ptr<KARUploadPanel>& panel, double width) {
    auto root = View::create();
    root->addSubview(panel);
    ConstraintMaker::make(panel, [&](ConstraintMaker& m) {
      m.top().equalTo(root);
      m.left().equalTo(root);
      m.width().equalTo(width);
    });
    ConstraintMaker::make(root, [&](ConstraintMaker& m) { m.width().equalTo(width); });
    return windowWith(root);
  }
};

TEST_F(KARUploadPanelLayoutTest, EveryRowTakesThePanelsWidthAndTheButtonsSitAtTheTrailingEnd) {
  // The second width proves that the rows follow the panel instead of being fixed at 278.
  for (double width : {278.0, 400.0}) {
    // A current collection makes the iteration options visible, so that row can be measured with
    // the others.
    remember(alpha_, screens_);
    auto panel = makePanel();
    auto window = layOut(panel, width);
    SCOPED_TRACE(width);
    for (const std::shared_ptr<View>& row :
         {std::shared_ptr<View>(panel->projectListHeader()), std::shared_ptr<View>(panel->projectsPopUpButton()),
          std::shared_ptr<View>(panel->collectionNameHeaderField()),
          std::shared_ptr<View>(panel->collectionPopUpButton()), panel->artboardOptionsSpacing(),
          std::shared_ptr<View>(panel->artboardOptions()), std::shared_ptr<View>(panel->orderByHeader()),
          std::shared_ptr<View>(panel->orderByPopUpButton()), std::shared_ptr<View>(panel->iterationOptions()),
          std::shared_ptr<View>(panel->iterationDescriptionField()), std::shared_ptr<View>(panel->actionsView())}) {
      EXPECT_DOUBLE_EQ(row->frameInRoot().width, width);
      EXPECT_DOUBLE_EQ(row->frameInRoot().x, 0);
    }
    EXPECT_DOUBLE_EQ(panel->artboardOptionsSpacing()->frame().height, 1);
    const Rect cancel = panel->cancelButton()->frameInRoot();
    const Rect upload = panel->uploadButton()->frameInRoot();
    EXPECT_DOUBLE_EQ(cancel.width, 80);
    EXPECT_DOUBLE_EQ(upload.width, 80);
    EXPECT_DOUBLE_EQ(upload.maxX(), width) << "Upload rightmost";
    // At width 278 Upload starts at 198 and Cancel runs from 110 to 190, which leaves the gap of
    // 8.
    EXPECT_DOUBLE_EQ(cancel.maxX() + 8, upload.x);
    // Section spacing: 16 after the artboard options, 8 between rows.
    EXPECT_DOUBLE_EQ(panel->orderByHeader()->frameInRoot().y, panel->artboardOptions()->frameInRoot().maxY() + 16);
    EXPECT_DOUBLE_EQ(panel->projectsPopUpButton()->frameInRoot().y,
                     panel->projectListHeader()->frameInRoot().maxY() + 8);
    // The panel sits at the top of the root, so the bottom edge of the buttons equals its height;
    // the hidden success view adds nothing.
    EXPECT_DOUBLE_EQ(panel->frame().height, panel->actionsView()->frameInRoot().maxY()) << "hugs its visible views";
  }
}

TEST_F(KARUploadPanelLayoutTest, HiddenRowsCloseTheirGapsAndRepeatedPassesKeepOneConstraintEach) {
  auto panel = makePanel();
  auto window = layOut(panel, 278);
  // No collection: no iteration options; the description follows the order pop-up.
  EXPECT_DOUBLE_EQ(panel->iterationDescriptionField()->frameInRoot().y,
                   panel->orderByPopUpButton()->frameInRoot().maxY() + 8);
  const double formHeight = panel->uploadView()->frame().height;
  // Hiding the row has to remove its own height and one gap of 8, not just leave it blank.
  panel->projectNameField()->setHidden(true);
  window->layout();
  EXPECT_DOUBLE_EQ(panel->uploadView()->frame().height,
                   formHeight - panel->projectNameField()->frame().height - 8);

  // Counts the constraints in a fixed order: the stack, the spacing view, the Cancel button and
  // the success image.
  const auto counts = [&] {
    std::vector<std::size_t> n;
    for (const std::shared_ptr<View>& v : {std::shared_ptr<View>(panel->stackView()), panel->artboardOptionsSpacing(),
                                           std::shared_ptr<View>(panel->cancelButton()),
                                           std::shared_ptr<View>(panel->successImage())}) {
      n.push_back(v->constraints().size());
    }
    return n;
  };
  const auto before = counts();
  EXPECT_EQ(before, (std::vector<std::size_t>{4, 2, 1, 1}));
  window->layout();
  window->layout();
  // Two more passes leave every count as it was, so layout updates its constraints instead of
  // adding to them.
  EXPECT_EQ(counts(), before);
}

TEST_F(KARUploadPanelLayoutTest, SuccessViewShowsOnlyTheImageAndTheMessage) {
  auto panel = makePanel();
  auto window = layOut(panel, 278);
  panel->setSuccessViewVisible(true);
  window->layout();
  EXPECT_TRUE(panel->uploadView()->isHidden());
  EXPECT_TRUE(panel->actionsView()->isHidden());
  EXPECT_FALSE(panel->successView()->isHidden());
  const Rect image = panel->successImage()->frameInRoot();
  EXPECT_DOUBLE_EQ(image.height, 96);
  EXPECT_DOUBLE_EQ(image.y, 0);
  // Exactly the image and then the message; the index used below relies on that order.
  ASSERT_EQ(panel->successView()->arrangedSubviews().size(), 2u);
  auto message = std::dynamic_pointer_cast<TextField>(panel->successView()->arrangedSubviews()[1]);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->stringValue(), "Upload complete");
  EXPECT_EQ(message->textColor(), Color::white(1.0));
  EXPECT_DOUBLE_EQ(message->frameInRoot().y, image.maxY()) << "directly below the image";
  // The form and its buttons are hidden and take no room, so the panel shrinks to the success
  // view.
  EXPECT_DOUBLE_EQ(panel->frame().height, message->frameInRoot().maxY());
  EXPECT_DOUBLE_EQ(panel->successImage()->alphaValue(), 0.12);

  // The switch works both ways: the form comes back and the success view is hidden again.
  panel->setSuccessViewVisible(false);
  EXPECT_FALSE(panel->uploadView()->isHidden());
  EXPECT_TRUE(panel->successView()->isHidden());
}

}  // namespace
