/*
 * Reads a document from JSON and checks it field by field. load stops at the first problem and
 * returns an error that names the file, so a caller gets either a complete document or none.
 * Artboards keep their order in the file.
 */
#include "HostDocument.h"

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

namespace lumora_host {
namespace {

platform::ErrorRef documentError(const std::string& path, const std::string& problem) {
  return platform::Error::withDescription("lumora-host.document", 1, path + ": " + problem);
}

}  // namespace

int HostDocument::selectedCount() const {
  int count = 0;
  for (const auto& artboard : artboards) count += artboard.selected ? 1 : 0;
  return count;
}

platform::Result<HostDocument> HostDocument::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return documentError(path, "cannot be read");
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return documentError(path, "is not a JSON object");
  if (!json.contains("id") || !json["id"].is_string() || json["id"].get<std::string>().empty()) {
    return documentError(path, "needs a non-empty \"id\"");
  }
  HostDocument document;
  document.id = json["id"].get<std::string>();
  // A document without a name is shown by its identifier; artboards do the same below.
  document.name = json.value("name", document.id);
  if (!json.contains("artboards") || !json["artboards"].is_array()) return documentError(path, "needs \"artboards\"");

  std::set<std::string> ids;
  for (const auto& item : json["artboards"]) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) {
      return documentError(path, "every artboard needs a text \"id\"");
    }
    HostArtboard artboard;
    artboard.id = item["id"].get<std::string>();
    // insert answers false in `second` when the id was seen before, so one set lookup finds
    // duplicates.
    if (artboard.id.empty() || !ids.insert(artboard.id).second) {
      return documentError(path, "artboard ids must be non-empty and unique");
    }
    artboard.name = item.value("name", artboard.id);
    // Pairs each key with the member it fills, so all four numbers are required and go through the
    // same check; an integer such as 375 is converted to double.
    for (auto [key, field] : {std::pair{"x", &artboard.x}, std::pair{"y", &artboard.y},
                              std::pair{"width", &artboard.width}, std::pair{"height", &artboard.height}}) {
      if (!item.contains(key) || !item[key].is_number()) return documentError(path, std::string("artboard needs \"") + key + "\"");
      *field = item[key].get<double>();
    }
    if (artboard.width <= 0 || artboard.height <= 0 || artboard.width > 10000 || artboard.height > 10000) {
      return documentError(path, "artboard sizes must be between 1 and 10000");
    }
    // Metadata that is not text is left unset rather than refused.
    if (item.contains("metadata") && item["metadata"].is_string()) artboard.metadata = item["metadata"].get<std::string>();
    artboard.selected = item.value("selected", false);
    document.artboards.push_back(std::move(artboard));
  }
  return document;
}

}  // namespace lumora_host
