// Writes and splits a 64 MB multipart document of 64 parts and compares
// each with memcpy of the same bytes. Prints MB/s and the two ratios.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "session_fetcher/PKFMIMEDocument.h"

namespace {

// The bodies add up to 64 * 1048576 = 67108864 bytes; boundaries and headers come on top.
constexpr std::size_t kParts = 64;
constexpr std::size_t kPartSize = 1024 * 1024;
constexpr int kRounds = 5;

double seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of the rounds, to keep out the machine's noise.
template <class Work>
double best(Work work) {
  // Starts above any real round, so the first one replaces it.
  double fastest = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    fastest = std::min(fastest, seconds(start));
  }
  return fastest;
}

}  // namespace

int main() {
  // The fixed seed gives the same bodies in every run.
  std::mt19937 random(42);
  std::vector<platform::BytesRef> bodies;
  for (std::size_t i = 0; i < kParts; ++i) {
    platform::Bytes body(kPartSize);
    for (auto& byte : body) byte = static_cast<std::uint8_t>(random());
    // The bodies are made once, outside the timing, and shared with each round's document.
    bodies.push_back(std::make_shared<const platform::Bytes>(std::move(body)));
  }

  std::uint64_t length = 0;
  PKFDispatchData written;
  // Every round builds a new document, so adding the parts is timed too. The last round's output
  // stays in written and length for the steps below.
  const double writeTime = best([&] {
    auto doc = PKFMIMEDocument::MIMEDocument();
    for (std::size_t i = 0; i < kParts; ++i) {
      doc->addPartWithHeaders(PKFMIMEHeaders{{"Content-Type", "application/octet-stream"},
                                             {"Content-Disposition", "attachment; name=\"part" + std::to_string(i) + "\""}},
                              bodies[i]);
    }
    std::string boundary;
    doc->generateDispatchData(&written, &length, &boundary);
  });

  // The parser reads what arrived over the network: one contiguous buffer.
  const PKFDispatchData received(std::make_shared<const platform::Bytes>(written.copyBytes()));
  std::size_t partCount = 0;
  const double parseTime = best([&] {
    // The literal has to be the boundary the writer put between the parts, or the count would not
    // come to kParts.
    auto parts = PKFMIMEDocument::MIMEPartsWithBoundary("END_OF_PART", received);
    // A null result counts as no parts, which makes the exit status 1.
    partCount = parts ? parts->size() : 0;
  });

  // Filling the vector with zeros touches its memory before the copy is timed.
  std::vector<std::uint8_t> target(length);
  // Taking the front region is enough because received was made from a single buffer.
  const auto& source = *received.regions().front().buffer;
  const double copyTime = best([&] {
    std::memcpy(target.data(), source.data(), length);
    // Emits no instruction, but makes the compiler assume that the target is read, so it cannot
    // drop the memcpy.
    asm volatile("" : : "r"(target.data()) : "memory");
  });

  const double megabytes = static_cast<double>(length) / (1024.0 * 1024.0);
  std::printf("document: %.1f MB in %zu parts (parsed %zu)\n", megabytes, kParts, partCount);
  std::printf("mime_write_MBps %.0f\n", megabytes / writeTime);
  std::printf("mime_parse_MBps %.0f\n", megabytes / parseTime);
  std::printf("memcpy_MBps %.0f\n", megabytes / copyTime);
  // The same bytes are moved on both sides, so the inverse ratio of times is the ratio of speeds:
  // a copy of 10 ms against a write of 20 ms gives 0.50, half of memcpy's speed.
  std::printf("mime_write_vs_memcpy %.2f\n", copyTime / writeTime);
  std::printf("mime_parse_vs_memcpy %.2f\n", copyTime / parseTime);
  return partCount == kParts ? 0 : 1;
}
