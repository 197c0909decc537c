// lumora-host: plays the Sketch host for the Lumora plug-in. It loads a
// document description, sets the host application's information, string
// table and the plug-in's resource folder, creates the plug-in's window
// controller for the document and asks for its window, which runs modally.
// The bridge exports the artboards to PNG files when the plug-in asks.
//
// With a display the windows show on screen (a person uses them); with
// --headless, or without a display, a scripted run drives the screens through
// the model and writes screenshots.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "BrowserCommand.h"
#include "BrowserStandIn.h"
#include "HostBridge.h"
#include "HostDocument.h"
#include "HostSettings.h"
#include "OrderlyEnd.h"
#include "ScriptedRun.h"
#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/host_info.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "session_fetcher/PKFSessionFetcherBackgroundSessions.h"
#include "plugin_controller/KARLumoraSketchWindowController.h"
#include "plugin/KARServiceManagerMacOSAuthorizer.h"
#include "plugin/KARUploadManager.h"

namespace {

const char* kUsage =
    "usage: lumora-host --document FILE [options]\n"
    "  --settings FILE       where the plug-in talks to (JSON; see tools/host/src/HostSettings.h)\n"
    "  --strings FILE        the host's string table (.strings)\n"
    "  --resources DIR       the plug-in's image folder (default: the build's)\n"
    "  --export-dir DIR      where artboards are exported (default: a temporary folder)\n"
    "  --memory-keychain     keep the sign-in in memory only (default: the user's keychain)\n"
    "  --headless            no real windows; a scripted run drives the screens\n"
    "  --screenshots DIR     (headless) a PNG of every screen the run passes\n"
    "  --project NAME --collection NAME --description TEXT   (headless) the choices\n"
    "  --selected-only --update-iteration --order-by-name      (headless) the choices\n"
    "  --browser-stand-in    sign in by following the pages without a browser (automatic identity pages)\n"
    "  --time-limit S        (headless) give up after S seconds (default 60)\n"
    "  --close-after-files N (headless) close the window once N files are counted\n"
    "  --close-after-seconds S (headless) close the window S seconds after the Upload press\n"
    "  --retries N           (headless) press the retry button after a failed upload, up to N times\n"
    "  --sign-out            run the plug-in's sign-out command instead of opening the window\n"
    "  --print-scope-prefix  print the prefix of the sign-in scopes and exit\n"
    "  --write-settings URLS OUT  write a settings file (0600) for a local stand-in from its URL file and exit\n";

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "lumora-host: " << problem << "\n" << kUsage;
  std::exit(2);
}

int integer(const std::string& text, const std::string& flag) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    usage("bad value for " + flag);
  }
}

struct Options {
  std::string document;
  std::string settings;
  std::string strings;
  std::string resources = KAR_RESOURCE_DIR;
  std::string exportDirectory;
  bool memoryKeychain = false;
  bool headless = false;
  bool browserStandIn = false;
  bool signOut = false;
  lumora_host::ScriptOptions script;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--document") o.document = value();
    else if (flag == "--settings") o.settings = value();
    else if (flag == "--strings") o.strings = value();
    else if (flag == "--resources") o.resources = value();
    else if (flag == "--export-dir") o.exportDirectory = value();
    else if (flag == "--memory-keychain") o.memoryKeychain = true;
    else if (flag == "--headless") o.headless = true;
    else if (flag == "--screenshots") o.script.screenshotDirectory = value();
    else if (flag == "--project") o.script.projectName = value();
    else if (flag == "--collection") o.script.collectionName = value();
    else if (flag == "--description") o.script.description = value();
    else if (flag == "--selected-only") o.script.onlySelected = true;
    else if (flag == "--update-iteration") o.script.updateIteration = true;
    else if (flag == "--order-by-name") o.script.orderByName = true;
    else if (flag == "--browser-stand-in") o.browserStandIn = true;
    else if (flag == "--sign-out") o.signOut = true;
    else if (flag == "--time-limit") {
      try {
        o.script.timeLimitSeconds = std::stod(value());
      } catch (const std::exception&) {
        usage("bad value for --time-limit");
      }
    } else if (flag == "--close-after-files") {
      o.script.closeAfterFiles = integer(value(), flag);
    } else if (flag == "--close-after-seconds") {
      try {
        o.script.closeAfterSeconds = std::stod(value());
      } catch (const std::exception&) {
        usage("bad value for --close-after-seconds");
      }
    } else if (flag == "--retries") {
      o.script.retries = integer(value(), flag);
    } else if (flag == "--print-scope-prefix") {
      std::string scope = kBNXAuthScopeCobrinLumoraUserinfoEmail;
      std::cout << scope.substr(0, scope.rfind("/auth/")) << '\n';
      std::exit(0);
    } else if (flag == "--write-settings") {
      const std::string urls = value();
      const std::string out = value();
      if (auto status = lumora_host::HostSettings::writeForStandin(urls, out); !status.ok()) {
        std::cerr << "lumora-host: " << status.error()->localizedDescription() << '\n';
        std::exit(1);
      }
      std::exit(0);
    } else if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      usage("unknown option " + flag);
    }
  }
  if (o.document.empty()) usage("--document is required");
  return o;
}

void setUpHostApplication(const Options& options) {
  auto& host = platform::HostInfo::current();
  host.setBundleIdentifier("com.quandor.lumora-host");
  host.setShortVersion("1.0");
  host.setVersion("100");
  host.setProcessName("lumora-host");
  host.setPluginResourceDirectory(options.resources);
  if (!options.strings.empty()) {
    if (auto status = platform::ui::StringTable::host().loadStringsFile(options.strings); !status.ok()) {
      std::cerr << "lumora-host: " << status.error()->localizedDescription() << '\n';
      std::exit(1);
    }
  }
  if (options.memoryKeychain) platform::keychain::Keychain::setDefaultKeychain(platform::keychain::MemoryKeychain::create());
  // Background transfers that an earlier run left listed in the defaults are
  // picked up before the plug-in makes its first fetch.
  (void)PKFSessionFetcherRestoreBackgroundSessions();
}

std::string temporaryExportDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-host-export-XXXXXX").string();
  if (!mkdtemp(pattern.data())) usage("cannot make a temporary export folder");
  return pattern;
}

// ---- Termination signals
// SIGINT and SIGTERM close the plug-in's window, as its close button does, so
// a run under way is cancelled and cleaned up before the program ends. The
// handler may only write to a pipe; a thread of its own turns each byte into
// a main-queue turn. A second signal ends the program at once.
int terminationPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
  const char byte = 1;
  (void)!write(terminationPipe[1], &byte, 1);
}

void closeWindowOnTerminationSignals(const std::shared_ptr<KARLumoraSketchWindowController>& controller) {
  if (pipe2(terminationPipe, O_CLOEXEC) != 0) return;
  std::weak_ptr<KARLumoraSketchWindowController> weak = controller;
  std::thread([weak] {
    char byte;
    while (read(terminationPipe[0], &byte, 1) == 1) {
      platform::DispatchQueue::main()->async([weak] {
        std::cout << "lumora-host: stopping on a signal; closing the window" << std::endl;
        if (auto c = weak.lock()) c->cancelUpload();  // the form's Cancel: closes the window
      });
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A cancel sends its deletes without waiting; the main run loop keeps going
// until they (and the steps still under way) have been answered, so nothing
// the run made stays on the service. Bounded: an unanswered call gives up.
constexpr double kCancelSettleSeconds = 10;

void waitForCancelledUploads(const std::shared_ptr<KARLumoraSketchWindowController>& controller) {
  const auto& uploads = controller->uploadManager();
  if (!uploads || !uploads->hasUnsettledCancels()) return;
  std::cout << "lumora-host: waiting for the cancelled upload's deletes" << std::endl;
  if (!platform::RunLoop::main().runUntil([&] { return !uploads->hasUnsettledCancels(); }, kCancelSettleSeconds)) {
    std::cerr << "lumora-host: the cancelled upload's deletes were not all answered in time\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto document = lumora_host::HostDocument::load(options.document);
  if (!document.ok()) {
    std::cerr << "lumora-host: " << document.error()->localizedDescription() << '\n';
    return 1;
  }
  lumora_host::HostSettings settings;
  if (!options.settings.empty()) {
    auto loaded = lumora_host::HostSettings::load(options.settings);
    if (!loaded.ok()) {
      std::cerr << "lumora-host: " << loaded.error()->localizedDescription() << '\n';
      return 1;
    }
    settings = loaded.value();
    settings.apply();
  }
  setUpHostApplication(options);
  // A folder the host made for itself goes when it ends; one it was given stays.
  bool ownExportDirectory = false;
  if (options.exportDirectory.empty()) {
    options.exportDirectory = temporaryExportDirectory();
    ownExportDirectory = true;
  }
  struct RemoveOnExit {
    const std::string& path;
    const bool& owned;
    ~RemoveOnExit() {
      std::error_code ignored;
      if (owned) std::filesystem::remove_all(path, ignored);
    }
  } removeOnExit{options.exportDirectory, ownExportDirectory};
  // Before everything the plug-in makes, so it ends once all of that is released.
  const lumora_host::OrderlyEnd orderlyEnd;

  std::shared_ptr<KARLumoraSketchWindowController> controller;
  try {
    controller = KARLumoraSketchWindowController::init();
  } catch (const std::exception& error) {
    std::cerr << "lumora-host: the plug-in cannot start: " << error.what() << '\n';
    return 1;
  }
  const auto& doc = document.value();
  auto bridge = std::make_shared<lumora_host::HostBridge>(doc, options.exportDirectory);
  bridge->setController(controller);
  controller->setDocumentID(doc.id);
  controller->setArtboardsCount(static_cast<std::int32_t>(doc.artboards.size()));
  controller->setSelectedArtboardsCount(doc.selectedCount());
  controller->setBridge(bridge);
  closeWindowOnTerminationSignals(controller);

  if (auto adapter = std::dynamic_pointer_cast<KARServiceManagerMacOSAuthorizer>(controller->serviceManagerAuthorizer())) {
    if (options.browserStandIn) {
      adapter->setURLOpener(lumora_host::browserStandIn(settings.caFile));
    } else if (!settings.browserAuthorizationURL.empty() || !settings.browserCommand.empty()) {
      // A browser gets the plain-http doubles of the sign-in pages (it does
      // not trust the stand-in's CA), with the settings' browser command or xdg-open.
      const platform::oauth::URLOpener open = settings.browserCommand.empty()
                                                  ? platform::oauth::defaultURLOpener()
                                                  : lumora_host::browserCommand(settings.browserCommand);
      adapter->setURLOpener([settings, open](const platform::URL& url) -> platform::Status {
        const auto page = platform::URL::parse(settings.browserAddress(url.absoluteString()));
        if (!page) return platform::Error::withDescription("lumora-host.browser", 2, "no sign-in page address");
        return open(*page);
      });
      if (auto success = platform::URL::parse(settings.browserSignInSuccessURL)) adapter->setAuthorizationSuccessURL(*success);
    }
  }

  std::shared_ptr<platform::ui::Presenter> presenter;
  if (!options.headless) presenter = platform::ui::Presenter::start();
  if (presenter) std::cout << "lumora-host: showing the plug-in's windows on the display\n";
  std::shared_ptr<lumora_host::ScriptedRun> script;
  if (!presenter) {
    if (!options.headless) std::cout << "lumora-host: no display; running the scripted run headless\n";
    script = std::make_shared<lumora_host::ScriptedRun>(controller, options.script);
    // The summary's pages are recorded, not opened, without a person.
    std::weak_ptr<lumora_host::ScriptedRun> weak = script;
    platform::ui::Workspace::shared().setOpener([weak](const std::string& url) {
      if (auto run = weak.lock()) run->pageOpened(url);
      return true;
    });
    script->start();
  }

  std::cout << "lumora-host: document \"" << doc.name << "\" (" << doc.id << "), " << doc.artboards.size()
            << " artboards, " << doc.selectedCount() << " selected; exports in " << options.exportDirectory << '\n';
  if (options.signOut) {
    controller->signOut();
    std::cout << "lumora-host: sign-out done\n";
    return 0;
  }
  const auto window = controller->window();  // runs modally until the window closes
  waitForCancelledUploads(controller);
  if (presenter) presenter->stop();
  lumora_host::endBrowserCommands(10);
  if (!script) return 0;
  script->stop();
  if (!window) {
    // No artboards: the plug-in only warned, as it should.
    std::cout << "lumora-host: the plug-in made no window\n";
    return doc.artboards.empty() ? 0 : 1;
  }
  std::cout << "lumora-host: " << bridge->exportCount() << " export(s); "
            << (script->succeeded() ? "the run succeeded" : "the run FAILED") << '\n';
  if (script->openedPage()) std::cout << "lumora-host: opened " << *script->openedPage() << '\n';
  return script->succeeded() ? 0 : 1;
}
