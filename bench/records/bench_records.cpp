// Prints "records_vs_nlohmann <ratio> (spread ...)": the time to parse a list
// of 1,000 Lumora files into BNXCobrinLumora_ListFilesResponse and read every
// declared field of every file through the typed accessors, divided by the
// time nlohmann-json takes to parse the same bytes and read the same keys
// (median of paired rounds), and that ratio as a figure of the table.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "bench/Figure.h"
#include "platform/json/JSONReader.h"

namespace {

// The keys written here are the ones both readers ask for; a key dropped here would turn its reads
// into cheap misses. The index varies the values: file 7 gets contentSize 1007, rank 7 and the
// name "projects/p/files/7".
std::string makeListJSON(int count) {
  std::string text = R"({"nextPageToken":"token-2","files":[)";
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    std::string n = std::to_string(i);
    text += R"({"commentCount":{"total":)" + n + R"(,"unresolved":1},"contentSize":)" + std::to_string(1000 + i) +
            R"(,"contentUrl":"https://storage.example/c/)" + n + R"(","description":"Iteration )" + n +
            R"(","dimensions":{"width":1440,"height":900},"displayName":"Artboard )" + n +
            R"(","dominantColor":{"red":0.5,"green":0.25,"blue":1,"alpha":1},)"
            R"("endframeThumbnailUrl":"https://img.example/e/)" + n +
            R"(","fileDataRef":{"resourceName":"blobs/)" + n + R"("},"hasMetadata":true,"isDraft":false,)"
            R"("isFolder":false,"metadata":"eyJrIjoidiJ9","midframeThumbnailUrl":"https://img.example/m/)" + n +
            R"(","mimeType":"image/png","name":"projects/p/files/)" + n + R"(","nextVersion":"projects/p/files/n)" + n +
            R"(","parentName":"projects/p/files/root","previousVersion":"projects/p/files/v)" + n +
            R"(","progenitor":"projects/p/files/g)" + n + R"(","rank":)" + n +
            R"(,"sourceDisplayName":"Page 1","sourceFolderId":"folder-1","sourceId":"A1B2C3-)" + n +
            R"(","sourceType":"KARVO","thumbnailUrl":"https://img.example/t/)" + n +
            R"(","updatedBy":{"name":"people/1","displayName":"Ada","email":"ada@example.com"},)"
            R"("updateTime":"2019-01-02T10:20:30.123Z","versionNumber":3,"videoDuration":"12.5s",)"
            R"("viewSettings":{"scale":2,"zoom":"FIT","isDeviceRotated":false}})";
  }
  return text + "]}";
}

// Keeps the optimiser from dropping reads.
std::size_t gSink = 0;
// Adds the length, not just 1, so the string itself has to be produced; an absent one adds
// nothing.
void use(const std::optional<std::string>& s) { gSink += s ? s->size() : 0; }
void use(const platform::Value& v) { gSink += v.isAbsent() ? 0 : 1; }
// Tests a nested record for presence only; its own fields are not read, just as useObject does on
// the other side.
template <class T>
void use(const std::shared_ptr<T>& p) {
  gSink += p ? 1 : 0;
}

// Does the whole job on each call: text to values, values to a typed list, then every field of
// every file. The text must parse and hold a "files" list, since both results are used directly.
// All trees are locals, so freeing them is part of the measured time, as in readPlain.
void readOurs(const std::string& text) {
  auto parsed = platform::json::parse(text);
  auto list = BNXCobrinLumora_ListFilesResponse::objectForJSON(parsed.value());
  use(list->nextPageToken());
  // The local keeps the vector alive for the loop; dereferencing the temporary in the loop head
  // could leave the range dangling.
  auto files = list->files();
  for (const auto& f : *files) {
    // These 31 reads match those of readPlain one for one and in the same order. A field added to
    // one side must be added to the other, or the ratio compares unequal work.
    use(f->commentCount()); use(f->contentSize()); use(f->contentUrl()); use(f->descriptionProperty());
    use(f->dimensions()); use(f->displayName()); use(f->dominantColor()); use(f->endframeThumbnailUrl());
    use(f->fileDataRef()); use(f->hasMetadata()); use(f->isDraft()); use(f->isFolder()); use(f->metadata());
    use(f->midframeThumbnailUrl()); use(f->mimeType()); use(f->name()); use(f->nextVersion());
    use(f->parentName()); use(f->previousVersion()); use(f->progenitor()); use(f->rank());
    use(f->sourceDisplayName()); use(f->sourceFolderId()); use(f->sourceId()); use(f->sourceType());
    use(f->thumbnailUrl()); use(f->updatedBy()); use(f->updateTime()); use(f->versionNumber());
    use(f->videoDuration()); use(f->viewSettings());
  }
}

using nlohmann::json;

// Uses find because operator[] on a const object requires the key to exist. The type test comes
// before get, which would throw on a null or a number. The get makes a string of its own, so the
// cost of the copy is counted.
void useString(const json& o, const char* key) {
  auto it = o.find(key);
  if (it != o.end() && it->is_string()) gSink += it->get<std::string>().size();
}
// Booleans are a type apart from numbers in nlohmann, so both are tested; isDraft and rank come
// through here alike.
void useNumber(const json& o, const char* key) {
  auto it = o.find(key);
  if (it != o.end() && (it->is_number() || it->is_boolean())) gSink += 1;
}
void useObject(const json& o, const char* key) {
  auto it = o.find(key);
  if (it != o.end() && it->is_object()) gSink += 1;
}

// Parses afresh on each call, so parsing and reading are timed together. A missing "files" key
// makes at throw, while a missing field of a file is just skipped.
void readPlain(const std::string& text) {
  json root = json::parse(text);
  useString(root, "nextPageToken");
  for (const auto& f : root.at("files")) {
    useObject(f, "commentCount"); useNumber(f, "contentSize"); useString(f, "contentUrl");
    useString(f, "description"); useObject(f, "dimensions"); useString(f, "displayName");
    useObject(f, "dominantColor"); useString(f, "endframeThumbnailUrl"); useObject(f, "fileDataRef");
    useNumber(f, "hasMetadata"); useNumber(f, "isDraft"); useNumber(f, "isFolder"); useString(f, "metadata");
    useString(f, "midframeThumbnailUrl"); useString(f, "mimeType"); useString(f, "name");
    useString(f, "nextVersion"); useString(f, "parentName"); useString(f, "previousVersion");
    useString(f, "progenitor"); useNumber(f, "rank"); useString(f, "sourceDisplayName");
    useString(f, "sourceFolderId"); useString(f, "sourceId"); useString(f, "sourceType");
    useString(f, "thumbnailUrl"); useObject(f, "updatedBy"); useString(f, "updateTime");
    useNumber(f, "versionNumber"); useString(f, "videoDuration"); useObject(f, "viewSettings");
  }
}

}  // namespace

int main() {
  // Made once, before the timing, so both sides get identical bytes.
  const std::string text = makeListJSON(1000);
  auto pairs = bench::pairedRounds(
      21,
      [&] {
        readOurs(text);
        return true;
      },
      [&] {
        readPlain(text);
        return true;
      });
  const auto oursMs = bench::Pairs::of(pairs.ours, &bench::Sample::seconds).scaled(1e3);
  const auto nlohmannMs = bench::Pairs::of(pairs.plain, &bench::Sample::seconds).scaled(1e3);
  // Our time over nlohmann's: 6 ms against 8 ms gives 0.75, and the goal is met up to 1.0.
  const auto ratio = pairs.ratio(&bench::Sample::seconds, true);
  bench::print("records_ms", oursMs);
  bench::print("nlohmann_ms", nlohmannMs);
  bench::print("records_vs_nlohmann", ratio, "%.2f");
  bench::printFigure({.name = "1000 Lumora records parsed, every field read, ours / nlohmann (time)",
                      .ours = bench::amount(oursMs.median, "%.2f", "ms"),
                      .baseline = bench::amount(nlohmannMs.median, "%.2f", "ms"),
                      .ratio = ratio,
                      .goal = bench::atMost(1.0, ratio)});
  // Using the sum in the exit status makes the additions to it observable; zero would mean that
  // nothing was read.
  return gSink == 0 ? 1 : 0;
}
