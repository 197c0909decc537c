// The upload path of the host (the plug-in's workflow through the service
// façade, the REST client and the storage POST; the export excluded) against
// the lumora-standin program, beside a plain libcurl + nlohmann-json client
// that makes the same requests (start upload, storage POST, file record, at
// most 10 files in flight, then the publish): 1000 files of 50 KB, then 100
// of 3 MB. Paired rounds, the order alternating; each side runs in a child
// process of its own, so the CPU, heap and peak resident memory it reports
// are its own.
//
// usage: bench_upload [rounds=7]            both runs
//        bench_upload FILES KILOBYTES [rounds=7]   one run
// Prints for each run, as lines and as figures of the table (median and
// spread of the rounds): plain / ours wall time, ours / plain client CPU
// (user + system of the side's process), heap bytes asked for per file, peak
// resident memory, and the share of the upload's wall time that our main
// thread (the window's thread) spent on the CPU; and, as lines only, each
// side's context switches per file. Prints only; asserts nothing.

#include "bench_upload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include "heap_count.h"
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
  auto restFetchers =
      service ? std::dynamic_pointer_cast<BNXSessionFetcherServiceAdapter>(service->fetcherService()) : nullptr;
  if (!restFetchers) return false;
  restFetchers->sessionFetcherService()->setConfigurationBlock(trust);

  KARUploadTask::Artboards artboards;
  for (std::size_t i = 0; i < run.files.size(); ++i) {
    auto artboard = KARArtboard::create();
    artboard->setArtboardID("a" + std::to_string(i));
    artboard->setName("Artboard " + std::to_string(i));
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

void writeFiles(const std::string& folder, int count, std::size_t size) {
  fs::remove_all(fs::path(folder) / "files");
  fs::create_directories(fs::path(folder) / "files");
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (int i = 0; i < count; ++i) {
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(filePath(folder, i), std::ios::binary) << bytes;
  }
}

// What one side's child process reports of its upload.
struct Side {
  double seconds = 0;
  double cpuSeconds = 0;         // user + system of the whole process
  double heapBytesPerFile = -1;  // negative: not counted
  double peakMegabytes = 0;
  double mainThreadShare = 0;  // main-thread CPU time over the wall time
  double switchesPerFile = 0;  // context switches of the process, voluntary or not
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double processCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

double threadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs one side in a child process; answers what it measured, or none.
std::optional<Side> runChild(const std::string& self, const char* side, const std::string& folder, int files) {
  const std::string command = "'" + self + "' --child " + side + " '" + folder + "' " + std::to_string(files);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  Side s;
  const int read = std::fscanf(pipe, "%lf %lf %lf %lf %lf %lf", &s.seconds, &s.cpuSeconds, &s.heapBytesPerFile,
                               &s.peakMegabytes, &s.mainThreadShare, &s.switchesPerFile);
  if (pclose(pipe) != 0 || read != 6) return std::nullopt;
  return s;
}

int child(const std::string& side, const std::string& folder, int files) {
  const Run run = prepareRun(folder, files);
  const auto heap0 = heapBytesAsked();
  const double cpu0 = processCPUSeconds();
  const long switches0 = contextSwitches();
  const double main0 = threadCPUSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = side == "ours" ? runOurs(run) : runPlain(run);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double mainCPU = threadCPUSeconds() - main0;
  const double cpu = processCPUSeconds() - cpu0;
  const long switches = contextSwitches() - switches0;
  const auto heap1 = heapBytesAsked();
  if (!ok) return 1;
  const double heapPerFile = heap0 && heap1 ? static_cast<double>(*heap1 - *heap0) / static_cast<double>(files) : -1;
  std::printf("%f %f %f %f %f %f\n", wall, cpu, heapPerFile, peakResidentMegabytes(), mainCPU / wall,
              static_cast<double>(switches) / static_cast<double>(files));
  return 0;
}

// The median and spread of one field of each side's rounds, and of the
// per-round ratio ours / plain (or plain / ours).
struct Compared {
  bench::Spread ours, plain, ratio;
};

Compared compare(const std::vector<Side>& ours, const std::vector<Side>& plain, double Side::*field,
                 bool oursOverPlain) {
  std::vector<double> a, b, r;
  for (std::size_t i = 0; i < ours.size() && i < plain.size(); ++i) {
    a.push_back(ours[i].*field);
    b.push_back(plain[i].*field);
    r.push_back(oursOverPlain ? ours[i].*field / plain[i].*field : plain[i].*field / ours[i].*field);
  }
  return {bench::spreadOf(a), bench::spreadOf(b), bench::spreadOf(r)};
}

// A goal on our side's median alone (a budget, not a ratio).
bench::Goal budget(double bound, const char* format, const char* unit, double value) {
  return {"ours <= " + bench::amount(bound, format, unit), value <= bound};
}

struct Goals {
  std::optional<double> time = {};           // plain / ours, at least
  std::optional<double> cpu = {};            // ours / plain, at most
  std::optional<double> heapMegabytes = {};  // ours per file, at most
  std::optional<double> peakMegabytes = {};  // ours, at most
  std::optional<double> mainThread = {};     // ours, at most
};

// One run of `files` files of `size` bytes: its paired rounds and figures.
bool measureRun(const std::string& folder, const std::string& self, int files, std::size_t size, int rounds,
                const Goals& goals) {
  writeFiles(folder, files, size);
  const Standin info = readStandin(folder);
  std::vector<Side> ours, plain;
  auto side = [&](const char* name, std::vector<Side>& into) {
    return [&, name]() -> std::optional<bench::Sample> {
      const auto result = runChild(self, name, folder, files);
      if (!result) {
        std::fprintf(stderr, "bench_upload: the %s side failed\n", name);
        return std::nullopt;
      }
      into.push_back(*result);
      return bench::Sample{result->seconds, result->cpuSeconds};
    };
  };
  const auto pairs = bench::pairedSamples(rounds, side("ours", ours), side("plain", plain), [&] {
    control(info, "reset",
            "{}");  // the stand-in drops the last round's bytes
  });
  if (!pairs.complete) return false;

  const std::string what = std::to_string(files) + " x " +
                           (size >= 1024 * 1024 ? bench::amount(static_cast<double>(size) / (1024 * 1024), "%g", "MB")
                                                : bench::amount(static_cast<double>(size) / 1024, "%g", "KB"));
  const std::string key = "upload_" + std::to_string(files) + "x" + std::to_string(size / 1024) + "k_";
  auto line = [&](const std::string& name, const bench::Spread& s, const char* format) {
    bench::print((key + name).c_str(), s, format);
  };
  auto optionalGoal = [](const std::optional<double>& bound, auto make) {
    return bound ? make(*bound) : bench::Goal{};
  };

  const auto time = compare(ours, plain, &Side::seconds, false);
  line("seconds_ours", time.ours, "%.2f");
  line("seconds_plain", time.plain, "%.2f");
  line("time_plain_over_ours", time.ratio, "%.3f");
  bench::printFigure({.name = "upload " + what + ", plain libcurl / ours (wall time)",
                      .ours = bench::amount(time.ours.median, "%.2f", "s"),
                      .baseline = bench::amount(time.plain.median, "%.2f", "s"),
                      .ratio = time.ratio,
                      .goal = optionalGoal(goals.time, [&](double b) { return bench::atLeast(b, time.ratio); })});

  const auto perFile = 1e3 / static_cast<double>(files);
  const auto cpu = compare(ours, plain, &Side::cpuSeconds, true);
  line("cpu_ms_per_file_ours", cpu.ours.scaled(perFile), "%.3f");
  line("cpu_ms_per_file_plain", cpu.plain.scaled(perFile), "%.3f");
  line("cpu_ours_over_plain", cpu.ratio, "%.3f");
  bench::printFigure({.name = "upload " + what + ", ours / plain libcurl (client CPU, user + system)",
                      .ours = bench::amount(cpu.ours.median * perFile, "%.3f", "ms/file"),
                      .baseline = bench::amount(cpu.plain.median * perFile, "%.3f", "ms/file"),
                      .ratio = cpu.ratio,
                      .goal = optionalGoal(goals.cpu, [&](double b) { return bench::atMost(b, cpu.ratio); })});

  if (ours.front().heapBytesPerFile >= 0) {
    const auto heap = compare(ours, plain, &Side::heapBytesPerFile, true);
    const double mb = 1.0 / (1024 * 1024);
    line("heap_mb_per_file_ours", heap.ours.scaled(mb), "%.3f");
    line("heap_mb_per_file_plain", heap.plain.scaled(mb), "%.3f");
    bench::printFigure({.name = "upload " + what + ", ours / plain libcurl (heap asked for per file)",
                        .ours = bench::amount(heap.ours.median * mb, "%.3f", "MB"),
                        .baseline = bench::amount(heap.plain.median * mb, "%.3f", "MB"),
                        .ratio = heap.ratio,
                        .goal = optionalGoal(goals.heapMegabytes,
                                             [&](double b) { return budget(b, "%g", "MB", heap.ours.median * mb); })});
  } else {
    std::printf("%sheap: not counted in this build\n", key.c_str());
  }

  const auto peak = compare(ours, plain, &Side::peakMegabytes, true);
  line("peak_rss_mb_ours", peak.ours, "%.1f");
  line("peak_rss_mb_plain", peak.plain, "%.1f");
  bench::printFigure(
      {.name = "upload " + what + ", ours / plain libcurl (peak resident memory)",
       .ours = bench::amount(peak.ours.median, "%.1f", "MB"),
       .baseline = bench::amount(peak.plain.median, "%.1f", "MB"),
       .ratio = peak.ratio,
       .goal = optionalGoal(goals.peakMegabytes, [&](double b) { return budget(b, "%g", "MB", peak.ours.median); })});

  const auto switches = compare(ours, plain, &Side::switchesPerFile, true);
  line("switches_per_file_ours", switches.ours, "%.1f");
  line("switches_per_file_plain", switches.plain, "%.1f");

  // The plain client has no window: its loop runs on its main thread, so its
  // share says only what the whole upload costs one thread.
  const auto main = compare(ours, plain, &Side::mainThreadShare, true);
  line("main_thread_share_ours", main.ours, "%.3f");
  line("main_thread_share_plain", main.plain, "%.3f");
  bench::printFigure({.name = "upload " + what + ", main thread's CPU time / the upload's wall time (ours)",
                      .ours = bench::amount(main.ours.median * 100, "%.1f", "%"),
                      .baseline = "-",
                      .ratio = main.ours,
                      .goal = optionalGoal(goals.mainThread, [&](double b) { return bench::atMost(b, main.ours); })});
  return true;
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

Run prepareRun(const std::string& folder, int files) {
  Run run;
  run.standin = readStandin(folder);
  run.accessToken = Json::parse(control(run.standin, "tokens", Json{{"email", kDesigner}}.dump()), nullptr, false)
                        .value("access_token", "");
  run.project =
      Json::parse(control(run.standin, "projects", Json{{"displayName", "Bench"}, {"editor", kDesigner}}.dump()),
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

  struct Plan {
    int files;
    std::size_t size;
    Goals goals;
  };
  std::vector<Plan> plans;
  int rounds = 7;
  if (argc >= 3) {
    plans.push_back({std::stoi(argv[1]), static_cast<std::size_t>(std::stod(argv[2]) * 1024), {}});
    if (argc > 3) rounds = std::stoi(argv[3]);
  } else {
    if (argc == 2) rounds = std::stoi(argv[1]);
    plans.push_back({1000, 50 * 1024, {.time = 0.85, .cpu = 1.5}});
    plans.push_back({100,
                     3 * 1024 * 1024,
                     {.time = 0.85, .cpu = 1.3, .heapMegabytes = 2, .peakMegabytes = 40, .mainThread = 0.10}});
  }
  // Under TMPDIR when set: the 3 MB run writes 300 MB of files.
  std::string pattern = (fs::temp_directory_path() / "bench-upload-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const std::string folder = pattern;
  int status = 0;
  {
    StandinProcess standin;
    if (!startStandin(folder, standin)) {
      std::fprintf(stderr, "bench_upload: the stand-in did not start\n");
      status = 1;
    } else {
      const std::string self = fs::canonical("/proc/self/exe").string();
      for (const Plan& plan : plans) {
        if (!measureRun(folder, self, plan.files, plan.size, rounds, plan.goals)) status = 1;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  curl_global_cleanup();
  return status;
}
