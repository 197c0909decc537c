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

std::string& publicHost() {
  static std::string host = KAR_PUBLIC_WEB_URL;
  return host;
}
std::string& staffHost() {
  static std::string host = KAR_STAFF_WEB_URL;
  return host;
}

std::string kExternalCollectionURLString() { return publicHost() + kCollectionURLPath; }
std::string kInternalCollectionURLString() { return staffHost() + kCollectionURLPath; }
std::string kExternalPermissionsURLString() { return publicHost() + kPermissionsURLPath; }
std::string kInternalPermissionsURLString() { return staffHost() + kPermissionsURLPath; }

// The address for a resource; none without a resource name.
std::optional<std::string> pageURL(const std::string& format, const std::optional<std::string>& resourceName) {
  if (!resourceName) return std::nullopt;
  return kar_ui::fillFormat(format, {*resourceName});
}

void openPage(const std::optional<std::string>& url) {
  if (url) (void)Workspace::shared().openURL(*url);
}

}  // namespace

std::string KARSummaryPanel::publicWebURL() { return publicHost(); }
std::string KARSummaryPanel::staffWebURL() { return staffHost(); }
void KARSummaryPanel::setWebHosts(std::string publicWebURL, std::string staffWebURL) {
  publicHost() = std::move(publicWebURL);
  staffHost() = std::move(staffWebURL);
}

std::shared_ptr<KARSummaryPanel> KARSummaryPanel::initWithFrame(Rect frame) {
  auto panel = std::make_shared<KARSummaryPanel>(Token(), frame);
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
  buildingImageButton_->setTarget(self, &KARSummaryPanel::permissionsClick);
  addSubview(buildingImageButton_);

  permissionsSummaryButton_ = KARUIUtils::buttonWithTitle("");
  permissionsSummaryButton_->setAlignment(TextAlignment::Left);
  permissionsSummaryButton_->setBordered(false);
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
  const DateFormatter formatter(kUploadDateFormat);
  uploadMessage_->setStringValue(
      lastUploadDate ? kar_ui::fillFormat(kUploadedLabel, {formatter.stringFromDate(*lastUploadDate)}) : "");

  const auto permission = project ? project->organizationPermission() : std::nullopt;
  if (permission && *permission == kViewerPermissions) {
    permissionsSummaryButton_->setTitle(
        kar_ui::fillFormat(localized(kAllAccessMessage), {project->organizationDomain().value_or("")}));
  } else {
    permissionsSummaryButton_->setTitle(localized(kRestrictedAccessMessage));
  }

  viewProjectPermissionsURL_ =
      pageURL(quandorer ? kInternalPermissionsURLString() : kExternalPermissionsURLString(),
              project ? project->name() : std::nullopt);
  viewCollectionURL_ = pageURL(quandorer ? kInternalCollectionURLString() : kExternalCollectionURLString(),
                               collection ? collection->name() : std::nullopt);
}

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
    m.bottom().equalTo(panel).offset(-21);
    m.left().equalTo(panel);
  });
  ConstraintMaker::update(uploadMessage_, [&](ConstraintMaker& m) {
    m.left().equalTo(panel).offset(kLineInset);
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
