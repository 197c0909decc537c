// The host's export of 100 artboards of phone and desktop sizes: drawn and
// encoded one at a time ("plain") and on all cores as the host does it.
//
// Prints host_export_ms (all cores), host_export_one_core_ms and
// host_export_speedup <one core / all cores>, medians of paired rounds;
// host_export_threads, the most threads that ran at once during the
// all-cores export (this one included), against host_cores;
// host_export_cores_busy, its CPU time over its wall time; and the speed-up
// as a figure of the table, whose goal is an export on all cores: cores busy
// (CPU time over wall time) of at least 90 % of the cores, since threads that
// merely ran say nothing of how much of the machine they used.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ArtboardDrawing.h"
#include "bench/Figure.h"

namespace {

// The share of the cores an export "on all cores" keeps busy.
constexpr double kAllCores = 0.9;

std::size_t threadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Runs `work` while another thread samples how many threads the process
// has; answers the most that `work` had at once (the sampler not counted).
template <class Work>
std::size_t mostThreadsDuring(Work&& work) {
  const std::size_t before = threadsNow();  // this thread, which `work` runs on
  std::atomic<bool> running{true};
  std::size_t most = 0;
  std::thread sampler([&] {
    while (running.load()) {
      most = std::max(most, threadsNow());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  running = false;
  sampler.join();
  // The sampler stands in for this thread: most - before = helpers + 1.
  return most > before ? most - before : 1;
}

}  // namespace

int main() {
  using lumora_host::ArtboardFile;
  using lumora_host::HostArtboard;
  const auto folder = std::filesystem::temp_directory_path() / ("bench-host-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::vector<HostArtboard> artboards(100);
  std::vector<ArtboardFile> files;
  for (std::size_t i = 0; i < artboards.size(); ++i) {
    artboards[i].id = "artboard-" + std::to_string(i);
    artboards[i].name = "Artboard " + std::to_string(i);
    artboards[i].width = i % 2 ? 375 : 1440;
    artboards[i].height = i % 2 ? 812 : 900;
    files.push_back({&artboards[i], (folder / (artboards[i].id + ".png")).string()});
  }
  std::size_t threads = 0;
  auto pairs = bench::pairedRounds(
      5,
      [&] {
        bool good = true;
        threads = std::max(threads, mostThreadsDuring([&] {
                             for (char w : lumora_host::drawArtboardPNGs(files)) good = good && w;
                           }));
        return good;
      },
      [&] {
        for (const auto& f : files) {
          if (!lumora_host::drawArtboardPNG(*f.artboard, f.path)) return false;
        }
        return true;
      });
  std::filesystem::remove_all(folder);
  if (!pairs.complete) {
    std::fprintf(stderr, "bench_host_export: a file could not be written\n");
    return 1;
  }
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const auto allCores = bench::Pairs::of(pairs.ours, &bench::Sample::seconds).scaled(1e3);
  const auto oneCore = bench::Pairs::of(pairs.plain, &bench::Sample::seconds).scaled(1e3);
  const auto speedup = pairs.ratio(&bench::Sample::seconds, false);
  std::vector<double> busy;
  for (const auto& s : pairs.ours) busy.push_back(s.cpuSeconds / s.seconds);
  const auto coresBusy = bench::spreadOf(std::move(busy));
  bench::print("host_export_ms", allCores, "%.1f");
  bench::print("host_export_one_core_ms", oneCore, "%.1f");
  bench::print("host_export_speedup", speedup, "%.2f");
  std::printf("host_export_threads %zu\nhost_cores %zu\n", threads, cores);
  bench::print("host_export_cores_busy", coresBusy, "%.1f");
  bench::printFigure({.name = "host export of 100 artboards, speed-up over one core",
                      .ours = bench::amount(allCores.median, "%.0f", "ms") + " on " + std::to_string(threads) +
                              " threads, " + bench::amount(coresBusy.median, "%.1f") + " cores busy",
                      .baseline = bench::amount(oneCore.median, "%.0f", "ms"),
                      .ratio = speedup,
                      .goal = {"all " + std::to_string(cores) + " cores busy (>= " +
                                   bench::amount(kAllCores * static_cast<double>(cores), "%.1f") + ")",
                               coresBusy.median >= kAllCores * static_cast<double>(cores)},
                      .format = "%.2f"});
  return 0;
}
