// Parses a 1 MB list response (a thousand records of twenty fields) into our
// values and, in the same run, with nlohmann::json::parse; prints the ratio of
// the best times (ours / nlohmann) as "json_parse_ratio <r>".

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/json/JSONReader.h"

namespace {

std::string makeListResponse() {
  std::string text = "{\"kind\":\"lumora#fileList\",\"nextPageToken\":\"CgwI2p2ZBhDAlZ6jAQ\",\"files\":[";
  for (int i = 0; i < 1000; ++i) {
    if (i) text += ',';
    std::string n = std::to_string(i);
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

double secondsOf(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string text = makeListResponse();
  const int rounds = 40;
  // Rounds alternate between the two parsers so that load from elsewhere on
  // the machine hits both alike; the best time of each counts. Freeing the
  // previous tree is not timed for either.
  platform::Value ours;
  nlohmann::json theirs;
  double oursTime = 1e9, theirsTime = 1e9;
  for (int i = 0; i < rounds; ++i) {
    ours = platform::Value();
    oursTime = std::min(oursTime, secondsOf([&] {
      auto r = platform::json::parse(text);
      if (!r.ok()) std::abort();
      ours = std::move(*r);
    }));
    theirs = nlohmann::json();
    theirsTime = std::min(theirsTime, secondsOf([&] { theirs = nlohmann::json::parse(text); }));
  }
  std::printf("json_bytes %zu\n", text.size());
  std::printf("json_records %zu\n", ours["files"].size());
  std::printf("json_parse_ours_ms %.3f\n", oursTime * 1e3);
  std::printf("json_parse_nlohmann_ms %.3f\n", theirsTime * 1e3);
  std::printf("json_parse_ratio %.3f\n", oursTime / theirsTime);
  return 0;
}
