#pragma once
// What the upload form asks of its owner (the window controller), which
// implements it. The form holds its delegate weakly. Every call comes on the
// main thread.

#include <functional>
#include <memory>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"

class BNXServiceTicket;
class KARUploadTask;

// The lists the form shows. A list is compared by identity: handing in the
// very object already held changes nothing. nullptr: no list (yet).
using KARProjectList = std::shared_ptr<const std::vector<std::shared_ptr<BNXCobrinLumora_Project>>>;
using KARCollectionList = std::shared_ptr<const std::vector<std::shared_ptr<BNXCobrinLumora_File>>>;

class KARUploadPanelDelegate {
 public:
  using CollectionsHandler = std::function<void(const KARCollectionList& collections)>;

  virtual ~KARUploadPanelDelegate() = default;

  // Upload was pressed: the task was just built and kept by the form (no
  // artboards yet). Called once per press.
  virtual void startUpload(const std::shared_ptr<KARUploadTask>& task) = 0;
  // Cancel was pressed.
  virtual void cancelUpload() = 0;
  // Lists the project's collections and answers the list request's ticket at
  // once. The handler runs later on the main thread, only when the list was
  // obtained, and never after the ticket was cancelled.
  virtual std::shared_ptr<BNXServiceTicket> requestCollectionsForProject(
      const std::shared_ptr<BNXCobrinLumora_Project>& project, CollectionsHandler completionHandler) = 0;
};
