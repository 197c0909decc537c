#pragma once
// The host's side of the artboard export: draws the artboards of the
// document (ArtboardDrawing.h, on all cores) into PNG files of the export
// folder and hands the records, in document order, to the window controller
// before it returns, as the bridge contract asks.
//
// Main thread only (the controller calls it there). Holds the controller
// weakly: the controller holds the bridge.

#include <memory>
#include <string>

#include "HostDocument.h"
#include "plugin/KARBridge.h"

class KARLumoraSketchWindowController;

namespace lumora_host {

class HostBridge final : public KARBridge {
 public:
  HostBridge(HostDocument document, std::string exportDirectory);

  void setController(const std::shared_ptr<KARLumoraSketchWindowController>& controller) { controller_ = controller; }

  void generateSelectedArtboards() override { exportArtboards(true); }
  void generateAllArtboards() override { exportArtboards(false); }

  // How many exports ran (each one draws its artboards anew).
  [[nodiscard]] int exportCount() const { return exports_; }

 private:
  void exportArtboards(bool onlySelected);

  const HostDocument document_;
  const std::string exportDirectory_;
  std::weak_ptr<KARLumoraSketchWindowController> controller_;
  int exports_ = 0;
};

}  // namespace lumora_host
