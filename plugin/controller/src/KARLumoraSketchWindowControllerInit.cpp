// The plain initializer: the real collaborators, made from the settings.
#include <cstdlib>
#include <stdexcept>

#include "platform/foundation/url.h"
#include "plugin_controller/KARLumoraSketchWindowController.h"
#include "plugin/KARServiceManagerMacOSAuthorizer.h"
#include "plugin/KARSettings.h"
#include "session_fetcher/PKFSessionFetcherService.h"

namespace {

// An API root from the environment: https and ending in "/", else the
// build's value stays (a misconfigured variable is an error, not ignored).
void overrideRootURL(std::string& root, const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return;
  const std::string text = value;
  const auto url = platform::URL::parse(text);
  if (!url || url->scheme() != "https" || url->host().empty() || text.back() != '/') {
    throw std::runtime_error(std::string(variable) + " must be an https URL ending in \"/\"");
  }
  root = text;
}

}  // namespace

std::shared_ptr<KARLumoraSketchWindowController> KARLumoraSketchWindowController::init() {
  auto settings = KARSettings::fromEnvironment();
  if (!settings.ok()) throw std::runtime_error(settings.error()->localizedDescription());
  const auto successURL = settings.value().signInSuccessURL();
  if (!successURL) throw std::runtime_error("the public web host is no web host");
  settings.value().applyIdentityProviderHosts();

  KARServiceManager::Settings serviceSettings = KARServiceManager::Settings::defaults();
  overrideRootURL(serviceSettings.productionRootURLString, "KAR_API_ROOT_URL");
  overrideRootURL(serviceSettings.canaryRootURLString, "KAR_CANARY_API_ROOT_URL");

  Collaborators collaborators;
  auto adapter = KARServiceManagerMacOSAuthorizer::initWithClientID(settings.value().oauthClientID, *successURL);
  collaborators.serviceManagerAuthorizer = adapter;
  // The façade keeps the fetcher service; the controller does not.
  collaborators.serviceManager =
      KARServiceManager::initWithAuthorizer(adapter, PKFSessionFetcherService::create(), std::move(serviceSettings));
  collaborators.uploadManager = KARUploadManager::initWithServiceManager(collaborators.serviceManager);
  collaborators.userDefaultsManager = KARUserDefaultsManager::create();
  auto controller = initWithCollaborators(std::move(collaborators));
  controller->setWebHosts(settings.value().webHosts());
  return controller;
}
