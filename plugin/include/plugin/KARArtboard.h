#pragma once
// One exported artboard of the host document. The host's bridge creates one
// per artboard during an export and fills it through the setters; the upload
// workflow later records the existing file that the artboard replaces.
//
// Threads: no lock. The record is filled and changed on the main thread; the
// per-file upload operations only read it while nothing writes it.

#include <memory>
#include <optional>
#include <string>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "plugin/KARGeometry.h"

class KARArtboard {
 public:
  KARArtboard() = default;
  [[nodiscard]] static std::shared_ptr<KARArtboard> create() { return std::make_shared<KARArtboard>(); }

  // The artboard's identifier in the host document: the uploaded file's
  // source identifier, matched against existing files' source identifiers.
  [[nodiscard]] const std::string& artboardID() const { return artboardID_; }
  void setArtboardID(std::string value) { artboardID_ = std::move(value); }

  // Position on the canvas; a smaller y is higher.
  [[nodiscard]] KARPoint origin() const { return origin_; }
  void setOrigin(KARPoint value) { origin_ = value; }

  // Size on the canvas. The ordering by position reads the height only.
  [[nodiscard]] KARSize size() const { return size_; }
  void setSize(KARSize value) { size_ = value; }

  // Path of the exported PNG file; empty when the export gave none, which
  // the upload reports as a missing file.
  [[nodiscard]] const std::string& filePath() const { return filePath_; }
  void setFilePath(std::string value) { filePath_ = std::move(value); }

  // The artboard's name, which becomes the file's display name.
  [[nodiscard]] const std::string& name() const { return name_; }
  void setName(std::string value) { name_ = std::move(value); }

  // The existing file of the iteration that this artboard replaces, or none.
  // The setter stores a deep copy, so later changes to the caller's record
  // (or to this one) do not reach the other; none clears it.
  [[nodiscard]] const std::shared_ptr<BNXCobrinLumora_File>& replacementFile() const { return replacementFile_; }
  void setReplacementFile(const std::shared_ptr<const BNXCobrinLumora_File>& file);

  // Metadata text uploaded with the file, or none.
  [[nodiscard]] const std::optional<std::string>& metadata() const { return metadata_; }
  void setMetadata(std::optional<std::string> value) { metadata_ = std::move(value); }

 private:
  std::string artboardID_;
  KARPoint origin_;
  KARSize size_;
  std::string filePath_;
  std::string name_;
  std::shared_ptr<BNXCobrinLumora_File> replacementFile_;
  std::optional<std::string> metadata_;
};
