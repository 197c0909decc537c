// The plain initializer: the real collaborators, made from the settings.
#include <stdexcept>

#include "plugin_controller/KARLumoraSketchWindowController.h"
#include "plugin/KARServiceManagerMacOSAuthorizer.h"
#include "plugin/KARSettings.h"
#include "session_fetcher/PKFSessionFetcherService.h"

std::shared_ptr<KARLumoraSketchWindowController> KARLumoraSketchWindowController::init() {
  auto settings = KARSettings::fromEnvironment();
  if (!settings.ok()) throw std::runtime_error(settings.error()->localizedDescription());
  const auto successURL = settings.value().signInSuccessURL();
  if (!successURL) throw std::runtime_error("the public web host is no web host");
  settings.value().applyIdentityProviderHosts();

  Collaborators collaborators;
  auto adapter = KARServiceManagerMacOSAuthorizer::initWithClientID(settings.value().oauthClientID, *successURL);
  collaborators.serviceManagerAuthorizer = adapter;
  // The façade keeps the fetcher service; the controller does not.
  collaborators.serviceManager =
      KARServiceManager::initWithAuthorizer(adapter, PKFSessionFetcherService::create(), settings.value().serviceSettings());
  collaborators.uploadManager = KARUploadManager::initWithServiceManager(collaborators.serviceManager);
  collaborators.userDefaultsManager = KARUserDefaultsManager::create();
  auto controller = initWithCollaborators(std::move(collaborators));
  controller->setWebHosts(settings.value().webHosts());
  return controller;
}
