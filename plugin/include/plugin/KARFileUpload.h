#pragma once
// One file of an upload as it travels through the façade's upload chain
// (start upload, storage POST, record): what to send, and where the record
// goes. A plain value; the chain copies it into its callbacks.

#include <memory>
#include <optional>
#include <string>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "platform/foundation/url.h"
#include "platform/value.h"
#include "plugin/KARTransferGroup.h"

struct KARFileUpload {
  std::optional<platform::URL> fileURL;  // none: nothing to send (KARErrorNoFileURL)
  std::string displayName;
  std::optional<std::string> metadata;  // sent base64-encoded
  std::string mimeType;
  // A new file: its source identifier and rank, under the parent folder.
  std::string sourceID;
  platform::Value rank;
  std::optional<std::string> parentName;
  // Else new content for this existing record, which keeps every other field.
  std::shared_ptr<BNXCobrinLumora_File> replacedFile;
  // The storage POST's group (none: it cannot be stopped).
  std::shared_ptr<KARTransferGroup> transfers;

  // The parent's name before its first "/files", else the replaced record's
  // (should the parent be gone); none without either.
  [[nodiscard]] std::optional<std::string> projectName() const;
};
