// Parses a 1 MB list response (a thousand records of twenty fields) into our
// values and, in the same run, with nlohmann::json::parse building its own
// DOM; prints the median of paired rounds (ours / nlohmann) with its spread
// as "json_parse_ratio <r> (spread ...)", and as a figure of the table.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "bench/Figure.h"
#include "platform/json/JSONReader.h"

namespace {

// The text depends on the index alone, so every run parses the same bytes. Record 3, for example,
// is starred, has version "317", size 1048576 + 111 = 1048687, width 1443 and aspect 1.603000, as
// to_string writes six decimals.
std::string makeListResponse() {
  std::string text = "{\"kind\":\"lumora#fileList\",\"nextPageToken\":\"CgwI2p2ZBhDAlZ6jAQ\",\"files\":[";
  for (int i = 0; i < 1000; ++i) {
    // The comma goes before each record but the first, because JSON allows none after the last.
    if (i) text += ',';
    std::string n = std::to_string(i);
    // The dash in the name is not ASCII, so every record also takes the parsers through multi-byte
    // UTF-8.
    text += "{\"kind\":\"lumora#file\",\"id\":\"1a2B3c4D5e6F7g8H9i0J" + n +
            "\",\"name\":\"Artboard " + n + " — Home screen (dark).png\"" +
            ",\"mimeType\":\"image/png\",\"description\":\"Exported from the design host with all layers "
            "flattened; scale 2x; colour profile sRGB IEC61966-2.1; exported slices and hotspots kept as "
            "separate layers for the review team, see the shared notes of the sprint for the hand-off "
            "checklist, the naming rules and the accessibility review comments\"" +
            ",\"starred\":" + (i % 2 ? "true" : "false") + ",\"version\":\"" + n + "17\"" +
            ",\"size\":" + std::to_string(1048576 + i * 37) + ",\"quotaBytesUsed\":" + std::to_string(i * 4096) +
            ",\"createdTime\":\"2026-12-18T10:22:31.123Z\",\"modifiedTime\":\"2026-12-19T00:12:01.999Z\"" +
            ",\"width\":" + std::to_string(1440 + i % 7) + ",\"height\":900,\"aspect\":" +
            std::to_string(1.6 + i / 1000.0) + ",\"parents\":[\"0AEXa-root\",\"1folder" + n + "\"]" +
            ",\"owners\":[{\"displayName\":\"Dana Designer\",\"emailAddress\":\"dana@example.com\",\"me\":true}]" +
            ",\"capabilities\":{\"canEdit\":true,\"canShare\":false,\"canDownload\":true}" +
            ",\"webViewLink\":\"https://lumora.example.com/file/d/1a2B3c4D5e6F7g8H9i0J" + n + "/view?usp=drivesdk\"" +
            ",\"md5Checksum\":\"9e107d9d372bb6826bd81d3542a419d6\",\"thumbnailVersion\":null}";
  }
  text += "]}";
  return text;
}

}  // namespace

int main() {
  const std::string text = makeListResponse();
  // Freeing the previous trees is not timed for either side.
  platform::Value ours;
  nlohmann::json theirs;
  std::size_t records = 0;
  // The first two callbacks are the sides compared; the third empties both results. They live
  // outside the callbacks so that a tree outlasts the parse that built it.
  auto pairs = bench::pairedRounds(
      41,
      [&] {
        auto r = platform::json::parse(text);
        // A failed parse is answered as false and ends in the message below, with exit status 1.
        if (!r.ok()) return false;
        ours = std::move(*r);
        records = ours["files"].size();
        return true;
      },
      [&] {
        // This form of parse throws on malformed text; the check after it covers a document whose
        // top level is no object.
        theirs = nlohmann::json::parse(text);
        return theirs.is_object();
      },
      [&] {
        // Assigning empty values destroys the old trees here, which leaves the next parse nothing
        // to free when it stores its result.
        ours = platform::Value();
        theirs = nlohmann::json();
      });
  if (!pairs.complete) {
    std::fprintf(stderr, "bench_json: the text did not parse\n");
    return 1;
  }
  std::printf("json_bytes %zu\n", text.size());
  std::printf("json_records %zu\n", records);
  // Samples are in seconds; the factor 1e3 turns them into milliseconds.
  const auto oursMs = bench::Pairs::of(pairs.ours, &bench::Sample::seconds).scaled(1e3);
  const auto nlohmannMs = bench::Pairs::of(pairs.plain, &bench::Sample::seconds).scaled(1e3);
  // With true the ratio is our time over nlohmann's, so lower is better: 4 ms against 8 ms gives
  // 0.5, which meets the goal of at most 0.8.
  const auto ratio = pairs.ratio(&bench::Sample::seconds, true);
  bench::print("json_parse_ours_ms", oursMs);
  bench::print("json_parse_nlohmann_ms", nlohmannMs);
  bench::print("json_parse_ratio", ratio);
  // The shift by 10 divides by 1024 and drops the remainder.
  bench::printFigure({.name = "JSON text -> values, ours / nlohmann DOM (time, " + std::to_string(text.size() >> 10) +
                              " KB)",
                      .ours = bench::amount(oursMs.median, "%.2f", "ms"),
                      .baseline = bench::amount(nlohmannMs.median, "%.2f", "ms"),
                      .ratio = ratio,
                      .goal = bench::atMost(0.8, ratio)});
  return 0;
}
