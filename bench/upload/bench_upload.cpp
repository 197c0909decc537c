// The upload path of the host (the plug-in's workflow through the service
// façade, the REST client and the storage POST; the export excluded) on N
// files of a given size, against the lumora-standin program, beside a plain
// libcurl + nlohmann-json client that makes the same requests (start upload,
// storage POST, file record, at most 10 files in flight, then the publish).
// Paired rounds, the order alternating; each side runs in a child process of
// its own, so the peak resident memory it reports is its own.
//
// usage: bench_upload [files=100] [megabytes=3] [rounds=7]
// Prints: upload_seconds_ours, upload_seconds_plain (medians),
//         upload_vs_plain <plain / ours> (median of the rounds' ratios, with
//         its spread) and upload_peak_rss_mb (ours, the largest of the
//         rounds); upload_vs_plain also as a figure of the table.
//         Prints only; asserts nothing.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestAuthorization.h"
#include "bench/Figure.h"
#include "bench_upload.h"
#include "platform/dispatch/RunLoop.h"
#include "plugin/KARUploadManager.h"
#include "rest_client/BNXSessionFetcherServiceAdapter.h"

// Times the upload of the same files through the plug-in's code and through a plain libcurl
// client, and prints both medians and their ratio. As parent, the program starts the server,
// writes the files and runs the rounds; for each side of a round it starts itself again with
// --child. The child gets a token and a project, runs one side and prints its time and peak
// memory, which the parent reads through a pipe. Both use one temporary folder with the server's
// URL file and the files to upload, which must be in place before the first child starts.
extern char** environ;

namespace bench_upload {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Index 7 becomes 0007.png. The parent writes the files and the child lists them through this one
// function, so the names agree.
fs::path filePath(const std::string& folder, int index) {
  char name[16];
  std::snprintf(name, sizeof name, "%04d.png", index);
  return fs::path(folder) / "files" / name;
}

// Reads the kernel's high-water mark of resident memory, given in kB, so 51200 becomes 50 MB. The
// mark only grows, so it is read after the work. Answers 0 when the line is absent.
double peakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// ---- Our side

bool runOurs(const Run& run) {
  const std::string anchors = readWholeFile(run.standin.caFile);
  auto trust = [anchors](const std::shared_ptr<PKFSessionFetcher>&, platform::URLSessionConfiguration& c) {
    c.setTrustAnchorsPEM(anchors);
  };
  auto authorization = plugin_test::TestAuthorization::create(kDesigner, run.accessToken);
  auto adapter = std::make_shared<plugin_test::FakeAuthorizerAdapter>(authorization);
  auto fetchers = PKFSessionFetcherService::create();
  fetchers->setConfigurationBlock(trust);
  auto manager = KARServiceManager::initWithAuthorizer(adapter, fetchers,
                                                       {run.standin.apiRoot, run.standin.apiRoot, "staff.test"});
  auto service = manager->lumoraService();
  auto restFetchers = service ? std::dynamic_pointer_cast<BNXSessionFetcherServiceAdapter>(service->fetcherService())
                              : nullptr;
  if (!restFetchers) return false;
  restFetchers->sessionFetcherService()->setConfigurationBlock(trust);

  KARUploadTask::Artboards artboards;
  for (std::size_t i = 0; i < run.files.size(); ++i) {
    auto artboard = KARArtboard::create();
    // Ids and names follow the pattern the plain client sends in its records: file 3 is a3 and
    // "Artboard 3" on both sides.
    artboard->setArtboardID("a" + std::to_string(i));
    artboard->setName("Artboard " + std::to_string(i));
    // Each artboard lies 10 further right than the last, so the order by position asked for below
    // has distinct x values to go by.
    artboard->setOrigin({static_cast<double>(i) * 10, 0});
    artboard->setSize({100, 100});
    artboard->setFilePath(run.files[i]);
    artboards.push_back(std::move(artboard));
  }
  auto project = BNXCobrinLumora_Project::object();
  project->setName(run.project);
  auto task = KARUploadTask::initWithProject(project, nullptr, true, "", "Bench", false, std::move(artboards), "bench");
  auto uploads = KARUploadManager::initWithServiceManager(manager);
  bool done = false;
  platform::ErrorRef failure;
  uploads->processUploadTask(task, KARUploadOrderByPosition, nullptr, [&](platform::ErrorRef error) {
    failure = std::move(error);
    done = true;
  });
  if (!platform::RunLoop::main().runUntil([&] { return done; }, 3600) || failure) {
    std::fprintf(stderr, "ours: %s\n", failure ? failure->description().c_str() : "did not finish");
    return false;
  }
  return true;
}

// ---- The parent: the stand-in, the files and the paired rounds

struct StandinProcess {
  // 0 until the spawn. The destructor must then do nothing, because kill with pid 0 signals the
  // caller's whole process group.
  pid_t pid = 0;
  ~StandinProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Waits up to about 20 seconds (2000 checks, 10 ms apart) for the server's URL file. On a timeout
// the pid is already set, so the caller's StandinProcess still stops the server.
bool startStandin(const fs::path& folder, StandinProcess& process) {
  std::vector<std::string> args{LUMORA_STANDIN_PROGRAM, "--cert-dir", (folder / "certs").string(), "--urls-file",
                                (folder / "urls.json").string()};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args is complete before the first is taken
  // and outlives the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const bool started = posix_spawn(&process.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  // The URL file appears once every listener serves.
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(folder / "urls.json")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The fixed seed gives the same bytes on every run, while the generator runs on from file to file
// so that their contents differ. A size of 3 makes 3,145,728 bytes, each the low 8 bits of one
// draw.
void writeFiles(const std::string& folder, int count, double megabytes) {
  fs::create_directories(fs::path(folder) / "files");
  std::mt19937_64 random(42);
  std::string bytes(static_cast<std::size_t>(megabytes * 1024 * 1024), '\0');
  for (int i = 0; i < count; ++i) {
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(filePath(folder, i), std::ios::binary) << bytes;
  }
}

// Runs one side in a child process; answers (seconds, peak MB) or none.
std::optional<std::pair<double, double>> runChild(const std::string& self, const char* side,
                                                  const std::string& folder, int files) {
  // Together with the program name these make the five arguments main checks for. Only standard
  // output goes into the pipe; the child's error messages go to the parent's standard error.
  const std::string command = "'" + self + "' --child " + side + " '" + folder + "' " + std::to_string(files);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  double seconds = 0, megabytes = 0;
  const int read = std::fscanf(pipe, "%lf %lf", &seconds, &megabytes);
  // pclose comes first in the test because it must run whatever was read: it waits for the child
  // and gives its exit status. A failed child, or one that printed fewer than two numbers, yields
  // none.
  if (pclose(pipe) != 0 || read != 2) return std::nullopt;
  return std::make_pair(seconds, megabytes);
}

// The token and the project are fetched before the clock starts, while building a side's own
// objects counts towards its time. A failed side prints no numbers and exits with 1, which
// runChild turns into none.
int child(const std::string& side, const std::string& folder, int files) {
  const Run run = prepareRun(folder, files);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = side == "ours" ? runOurs(run) : runPlain(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) return 1;
  std::printf("%f %f\n", seconds, peakResidentMegabytes());
  return 0;
}

}  // namespace

std::string control(const Standin& standin, const std::string& path, const std::string& json) {
  std::string response;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("X-Standin-Control: " + standin.controlToken).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, (standin.controlRoot + path).c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, standin.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Setting the fields makes this a POST. libcurl keeps only the pointer, so json has to stay
  // alive until the perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectInto);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

Standin readStandin(const std::string& folder) {
  const Json urls = Json::parse(readWholeFile((fs::path(folder) / "urls.json").string()), nullptr, false);
  return Standin{urls.value("apiRoot", ""), urls.value("controlRoot", ""), urls.value("controlToken", ""),
                 urls.value("caFile", "")};
}

// Each child calls this, so each side of each round uploads into a project of its own. Only the
// paths are built here; writeFiles must have run before they are opened.
Run prepareRun(const std::string& folder, int files) {
  Run run;
  run.standin = readStandin(folder);
  run.accessToken = Json::parse(control(run.standin, "tokens", Json{{"email", kDesigner}}.dump()), nullptr, false)
                        .value("access_token", "");
  run.project = Json::parse(control(run.standin, "projects", Json{{"displayName", "Bench"}, {"editor", kDesigner}}.dump()),
                            nullptr, false)
                    .value("name", "");
  for (int i = 0; i < files; ++i) run.files.push_back(filePath(folder, i).string());
  return run;
}

}  // namespace bench_upload

int main(int argc, char** argv) {
  using namespace bench_upload;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], std::stoi(argv[4]));

  const int files = argc > 1 ? std::stoi(argv[1]) : 100;
  const double megabytes = argc > 2 ? std::stod(argv[2]) : 3;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 7;
  char pattern[] = "/tmp/bench-upload-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  int status = 0;
  {
    // The enclosing block ends this object's life, and with it the server, before the folder
    // holding the server's files is removed.
    StandinProcess standin;
    if (!startStandin(folder, standin)) {
      std::fprintf(stderr, "bench_upload: the stand-in did not start\n");
      status = 1;
    } else {
      writeFiles(folder, files, megabytes);
      const Standin info = readStandin(folder);
      // Resolved here because /proc/self/exe names whichever process reads it, which in the
      // command run by popen would be another one.
      const std::string self = fs::canonical("/proc/self/exe").string();
      double peak = 0;
      auto side = [&](const char* name) {
        return [&, name]() -> std::optional<bench::Sample> {
          const auto result = runChild(self, name, folder, files);
          if (!result) {
            std::fprintf(stderr, "bench_upload: the %s side failed\n", name);
            return std::nullopt;
          }
          if (std::string(name) == "ours") peak = std::max(peak, result->second);
          // The child reports no CPU time, so cpuSeconds is 0 and only ratios of seconds mean
          // anything here.
          return bench::Sample{result->first, 0};
        };
      };
      // The reset runs in the parent before each child starts, so it is outside the timed span and
      // comes before that child creates its project.
      const auto pairs = bench::pairedSamples(rounds, side("ours"), side("plain"), [&] {
        control(info, "reset", "{}");  // the stand-in drops the last round's bytes
      });
      if (!pairs.complete) {
        status = 1;
      } else {
        const auto ours = bench::Pairs::of(pairs.ours, &bench::Sample::seconds);
        const auto plain = bench::Pairs::of(pairs.plain, &bench::Sample::seconds);
        const auto ratio = pairs.ratio(&bench::Sample::seconds, false);
        std::printf("upload_files %d\nupload_file_mb %.1f\n", files, megabytes);
        bench::print("upload_seconds_ours", ours);
        bench::print("upload_seconds_plain", plain);
        bench::print("upload_vs_plain", ratio);
        std::printf("upload_peak_rss_mb %.1f\n", peak);
        // The ratio is plain time over ours: 2.0 s against 2.5 s gives 0.80, below 0.85, so the
        // figure says missed. A missed goal leaves the exit status at 0.
        bench::printFigure({.name = "upload of " + std::to_string(files) + " artboards (" +
                                    bench::amount(megabytes, "%g") + " MB each), plain libcurl / ours (time)",
                            .ours = bench::amount(ours.median, "%.2f", "s"),
                            .baseline = bench::amount(plain.median, "%.2f", "s"),
                            .ratio = ratio,
                            .goal = bench::atLeast(0.85, ratio)});
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  curl_global_cleanup();
  return status;
}
