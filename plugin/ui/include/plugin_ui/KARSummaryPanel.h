#pragma once
// Replaces the progress panel after a successful upload: when the upload
// finished, who can see the project, a link to the project's permissions
// page (the visibility line and its icon) and the View button that opens the
// collection's page and then tells the delegate.
//
// The pages are on the service's public web host, or on the staff web host
// for staff accounts: the plug-in's settings, which the window controller
// hands over with setWebHosts before a summary is filled (without hosts
// there are no pages). Only https pages, or http pages on a loopback host,
// are opened, through platform::ui::Workspace (tests inject an opener).
//
// Main thread only. Made by initWithFrame (always through shared_ptr); holds
// its delegate weakly; the buttons' actions hold the panel weakly.

#include <memory>
#include <optional>
#include <string>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/value.h"
#include "plugin/KARWebHosts.h"
#include "plugin_ui/KARSummaryPanelDelegate.h"

class KARSummaryPanel : public platform::ui::View {
 public:
  using Sender = std::shared_ptr<platform::ui::Control>;

  [[nodiscard]] static std::shared_ptr<KARSummaryPanel> initWithFrame(platform::ui::Rect frame);

  // The hosts of the pages (see above); the next summary uses them.
  [[nodiscard]] const KARWebHosts& webHosts() const { return webHosts_; }
  void setWebHosts(KARWebHosts hosts) { webHosts_ = std::move(hosts); }

  // Fills the upload-time and visibility lines and computes both addresses
  // on the staff host (quandorer) or the public one. A missing date leaves
  // the time empty. The panel does not show itself.
  void updateSummary(const std::shared_ptr<BNXCobrinLumora_Project>& project,
                     const std::shared_ptr<BNXCobrinLumora_File>& collection,
                     const std::optional<platform::Date>& lastUploadDate, bool quandorer);
  // Gives (true) or takes (false) the View button the Return key.
  void setDefaultViewButton(bool isDefault);

  // Actions: open the permissions page; open the collection page, then tell
  // the delegate (also when there is no page yet).
  void permissionsClick(const Sender& sender);
  void view(const Sender& sender);

  void updateConstraints() override;

  [[nodiscard]] std::shared_ptr<KARSummaryPanelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KARSummaryPanelDelegate>& delegate) { delegate_ = delegate; }
  [[nodiscard]] const std::optional<std::string>& viewCollectionURL() const { return viewCollectionURL_; }
  void setViewCollectionURL(std::optional<std::string> url) { viewCollectionURL_ = std::move(url); }
  [[nodiscard]] const std::optional<std::string>& viewProjectPermissionsURL() const { return viewProjectPermissionsURL_; }
  void setViewProjectPermissionsURL(std::optional<std::string> url) { viewProjectPermissionsURL_ = std::move(url); }

  [[nodiscard]] const std::shared_ptr<platform::ui::ImageView>& timeImage() const { return timeImage_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::TextField>& uploadMessage() const { return uploadMessage_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& buildingImageButton() const { return buildingImageButton_; }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& permissionsSummaryButton() const {
    return permissionsSummaryButton_;
  }
  [[nodiscard]] const std::shared_ptr<platform::ui::Button>& viewCollectionButton() const { return viewCollectionButton_; }

  // Only initWithFrame can make the token, so no half-built panel escapes.
  class Token {
    friend class KARSummaryPanel;
    Token() = default;
  };
  KARSummaryPanel(Token, platform::ui::Rect frame) : View(frame) {}

 private:
  void build();

  std::weak_ptr<KARSummaryPanelDelegate> delegate_;
  KARWebHosts webHosts_;
  std::optional<std::string> viewCollectionURL_;
  std::optional<std::string> viewProjectPermissionsURL_;

  std::shared_ptr<platform::ui::ImageView> timeImage_;
  std::shared_ptr<platform::ui::TextField> uploadMessage_;
  std::shared_ptr<platform::ui::Button> buildingImageButton_;
  std::shared_ptr<platform::ui::Button> permissionsSummaryButton_;
  std::shared_ptr<platform::ui::Button> viewCollectionButton_;
};
