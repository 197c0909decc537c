#pragma once
// Drawing artboards as PNG files: each one is its name on a rectangle of its
// size, in a colour that follows its identifier. Independent artboards are
// drawn and encoded on all cores; the files are the same as one by one.

#include <string>
#include <vector>

#include "HostDocument.h"

namespace lumora_host {

// Draws one artboard as a PNG file; false when the file cannot be written.
[[nodiscard]] bool drawArtboardPNG(const HostArtboard& artboard, const std::string& path);

struct ArtboardFile {
  const HostArtboard* artboard;
  std::string path;
};

// Draws every artboard into its file, several at a time (one thread per core
// at most, all joined before it returns). written[i] tells whether files[i]
// was written. Any thread may call it.
[[nodiscard]] std::vector<char> drawArtboardPNGs(const std::vector<ArtboardFile>& files);

}  // namespace lumora_host
