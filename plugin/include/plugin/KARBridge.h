#pragma once
// The host side of the artboard export, as the window controller sees it: the
// object standing for the host's bridge class, which answers the two class
// operations below. Each exports the artboards (the selected ones, or all of
// the page) to PNG files and, before it returns, hands one KARArtboard per
// exported artboard to the window controller's setArtboardsToUpload. An
// export that sets no list leaves the controller's previous list in place.
//
// Threads: called on the main thread only, synchronously; the host's export
// blocks the main thread while it runs. Results are not looked at.

inline constexpr const char* kKARBridgeGenerateSelectedArtboards = "generateSelectedArtboards";
inline constexpr const char* kKARBridgeGenerateAllArtboards = "generateAllArtboards";

class KARBridge {
 public:
  virtual ~KARBridge() = default;
  virtual void generateSelectedArtboards() = 0;
  virtual void generateAllArtboards() = 0;
};
