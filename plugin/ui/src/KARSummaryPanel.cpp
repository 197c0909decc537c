/*
 * Shows when the last upload took place and who can see the project, and opens the matching web
 * pages in the browser. updateSummary sets both texts and stores two optional addresses; the
 * clicks only read those, so an address that could not be formed makes its click open nothing.
 * openPage checks each address just before handing it to the browser. The view click also tells
 * the weakly held delegate, whether or not a page was opened.
 */
#include "plugin_ui/KARSummaryPanel.h"

#include "KARTextFormat.h"
#include "platform/ui/ConstraintMaker.h"
#include "platform/ui/DateFormatter.h"
#include "platform/ui/Font.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "plugin_ui/KARUIUtils.h"

using namespace platform::ui;

namespace {

constexpr float kImageAlphaColor = 0.54f;
constexpr const char* kTimeImageName = "time";
constexpr const char* kPermissionsImageName = "permissions";
// Used as it stands.
constexpr const char* kUploadedLabel = "Uploaded: %@";
// The organization permission that makes the project visible to everyone
// of the organization's domain.
constexpr const char* kViewerPermissions = "VIEWER";
// Looked up in the host's string table.
constexpr const char* kViewButtonLabel = "View";
constexpr const char* kAllAccessMessage = "Visible in %@";
constexpr const char* kRestrictedAccessMessage = "Project visible to some users";
// Appended to a web host: a collection's page and a project's permissions
// page, each filled with the resource name (slashes kept).
constexpr const char* kCollectionURLPath = "/%@";
constexpr const char* kPermissionsURLPath = "/%@?open-permissions=true";
constexpr const char* kUploadDateFormat = "MMM dd hh:mma";

constexpr double kLineFontSize = 11;
constexpr double kViewButtonWidth = 80;
constexpr double kLineInset = 25;
constexpr double kLineEndInset = 85;

// The address for a resource on a host; none without a resource name or a host.
std::optional<std::string> pageURL(const std::string& host, const char* path,
                                   const std::optional<std::string>& resourceName) {
  // Both paths begin with a slash, so the host must come without a trailing one. Host H, name
  // "a/b" and the permissions path give H followed by "/a/b?open-permissions=true".
  if (!resourceName || host.empty()) return std::nullopt;
  return host + kar_ui::fillFormat(path, {*resourceName});
}

// Only pages the plug-in may send the browser to: https, or http on loopback.
void openPage(const std::optional<std::string>& url) {
  if (!url) return;
  const auto parsed = platform::URL::parse(*url);
  // An address that fails to parse or is not allowed is dropped silently, and the result of
  // opening is ignored too: the user just sees no page.
  if (parsed && KARIsWebPageURL(*parsed)) (void)Workspace::shared().openURL(*url);
}

}  // namespace

std::shared_ptr<KARSummaryPanel> KARSummaryPanel::initWithFrame(Rect frame) {
  auto panel = std::make_shared<KARSummaryPanel>(Token(), frame);
  // The button targets set in build need shared_from_this, so the panel must already be held by a
  // shared_ptr.
  panel->build();
  return panel;
}

void KARSummaryPanel::build() {
  auto self = std::static_pointer_cast<KARSummaryPanel>(shared_from_this());

  timeImage_ = KARUIUtils::imageViewWithImageNamed(kTimeImageName);
  timeImage_->setAlphaValue(kImageAlphaColor);
  addSubview(timeImage_);

  uploadMessage_ = KARUIUtils::textFieldWithText("");
  uploadMessage_->setFont(Font::system(kLineFontSize));
  addSubview(uploadMessage_);

  buildingImageButton_ = KARUIUtils::buttonWithImageNamed(kPermissionsImageName);
  buildingImageButton_->setAlphaValue(kImageAlphaColor);
  // Same action as the text button beside it, so icon and text behave as one control.
  buildingImageButton_->setTarget(self, &KARSummaryPanel::permissionsClick);
  addSubview(buildingImageButton_);

  permissionsSummaryButton_ = KARUIUtils::buttonWithTitle("");
  permissionsSummaryButton_->setAlignment(TextAlignment::Left);
  permissionsSummaryButton_->setBordered(false);
  // The title can hold a domain of any length, while the layout gives this button a height of only
  // 13.
  permissionsSummaryButton_->setUsesSingleLineMode(true);
  permissionsSummaryButton_->setFont(Font::system(kLineFontSize));
  permissionsSummaryButton_->setTarget(self, &KARSummaryPanel::permissionsClick);
  addSubview(permissionsSummaryButton_);

  viewCollectionButton_ = KARUIUtils::buttonWithTitle(localized(kViewButtonLabel));
  viewCollectionButton_->setTarget(self, &KARSummaryPanel::view);
  addSubview(viewCollectionButton_);
}

void KARSummaryPanel::updateSummary(const std::shared_ptr<BNXCobrinLumora_Project>& project,
                                    const std::shared_ptr<BNXCobrinLumora_File>& collection,
                                    const std::optional<platform::Date>& lastUploadDate, bool quandorer) {
  // Each call sets both texts and both addresses anew, so nothing of an earlier project or
  // collection stays behind. Without a date the upload line becomes empty.
  const DateFormatter formatter(kUploadDateFormat);
  uploadMessage_->setStringValue(
      lastUploadDate ? kar_ui::fillFormat(kUploadedLabel, {formatter.stringFromDate(*lastUploadDate)}) : "");

  // A null project, a missing permission and any value other than VIEWER all lead to the
  // restricted text, so unknown access is not shown as open to the whole domain.
  const auto permission = project ? project->organizationPermission() : std::nullopt;
  if (permission && *permission == kViewerPermissions) {
    permissionsSummaryButton_->setTitle(
        kar_ui::fillFormat(localized(kAllAccessMessage), {project->organizationDomain().value_or("")}));
  } else {
    permissionsSummaryButton_->setTitle(localized(kRestrictedAccessMessage));
  }

  // One choice of host serves both addresses. If the chosen host is empty, neither address is
  // formed and both clicks open nothing.
  const std::string& host = quandorer ? webHosts_.staffWebURL : webHosts_.publicWebURL;
  viewProjectPermissionsURL_ = pageURL(host, kPermissionsURLPath, project ? project->name() : std::nullopt);
  viewCollectionURL_ = pageURL(host, kCollectionURLPath, collection ? collection->name() : std::nullopt);
}

// Return presses the view button only while isDefault is true; passing false frees the key for
// another button.
void KARSummaryPanel::setDefaultViewButton(bool isDefault) { KARUIUtils::setButton(viewCollectionButton_, isDefault); }

void KARSummaryPanel::permissionsClick(const Sender&) { openPage(viewProjectPermissionsURL_); }

void KARSummaryPanel::view(const Sender&) {
  openPage(viewCollectionURL_);
  if (auto delegate = delegate_.lock()) {
    delegate->viewCollectionClick(std::static_pointer_cast<KARSummaryPanel>(shared_from_this()));
  }
}

void KARSummaryPanel::updateConstraints() {
  auto panel = shared_from_this();
  ConstraintMaker::update(timeImage_, [&](ConstraintMaker& m) {
    // Both rows hang from the panel's bottom edge, the time row about 21 above it and the
    // permissions row 2 above it, so extra height goes above them.
    m.bottom().equalTo(panel).offset(-21);
    m.left().equalTo(panel);
  });
  ConstraintMaker::update(uploadMessage_, [&](ConstraintMaker& m) {
    // A label draws its text inside its padding, the borderless button below
    // at its edge: both lines' texts start at the same inset.
    m.left().equalTo(panel).offset(kLineInset - uploadMessage_->horizontalPadding());
    // 85 is the view button's width of 80 plus 5, which keeps the text from running under it.
    m.right().equalTo(panel).offset(-kLineEndInset);
    m.bottom().equalTo(panel).offset(-22);
  });
  ConstraintMaker::update(buildingImageButton_, [&](ConstraintMaker& m) {
    m.bottom().equalTo(panel).offset(-2);
    m.height().equalTo(16);
    m.left().equalTo(panel);
  });
  ConstraintMaker::update(permissionsSummaryButton_, [&](ConstraintMaker& m) {
    m.left().equalTo(panel).offset(kLineInset);
    m.right().equalTo(panel).offset(-kLineEndInset);
    m.bottom().equalTo(panel).offset(-2);
    m.height().equalTo(13);
  });
  ConstraintMaker::update(viewCollectionButton_, [&](ConstraintMaker& m) {
    m.width().equalTo(kViewButtonWidth);
    m.bottom().equalTo(panel).offset(-8);
    m.right().equalTo(panel);
  });
  View::updateConstraints();
}
