// The host's export of 100 artboards of phone and desktop sizes: drawn and
// encoded one at a time ("plain") and on all cores as the host does it.
//
// Prints host_export_ms (all cores), host_export_one_core_ms and
// host_export_speedup <one core / all cores>, medians of paired rounds.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ArtboardDrawing.h"
#include "bench/PairedRounds.h"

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
  auto pairs = bench::pairedRounds(
      5,
      [&] {
        for (char w : lumora_host::drawArtboardPNGs(files)) {
          if (!w) return false;
        }
        return true;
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
  bench::print("host_export_ms", bench::Pairs::of(pairs.ours, &bench::Sample::seconds).scaled(1e3), "%.1f");
  bench::print("host_export_one_core_ms", bench::Pairs::of(pairs.plain, &bench::Sample::seconds).scaled(1e3), "%.1f");
  bench::print("host_export_speedup", pairs.ratio(&bench::Sample::seconds, false), "%.2f");
  return 0;
}
