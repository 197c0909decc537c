#pragma once
// A document of the host as the demo host program plays it: an identifier,
// a name and the artboards of its current page, read from a small JSON file:
//   {"id": "...", "name": "...", "artboards": [
//     {"id": "...", "name": "...", "x": 0, "y": 0, "width": 375, "height": 667,
//      "metadata": "...", "selected": true}, ...]}
// "metadata" and "selected" are optional; numbers may be integers or reals.

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lumora_host {

struct HostArtboard {
  std::string id;
  std::string name;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::string> metadata;
  bool selected = false;
};

struct HostDocument {
  std::string id;
  std::string name;
  std::vector<HostArtboard> artboards;

  [[nodiscard]] int selectedCount() const;
  // Reads and checks the file (ids present and unique, sizes positive).
  [[nodiscard]] static platform::Result<HostDocument> load(const std::string& path);
};

}  // namespace lumora_host
