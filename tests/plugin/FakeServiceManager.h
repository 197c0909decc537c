#pragma once
// A service façade that keeps a tiny Lumora in memory: projects, folders and
// files with parents, ranks and versions. Every answer comes back on the main
// queue in a later turn, as the real façade's do. Uploads can be held until
// the test releases them (on their way to storage, where a stop of their
// transfer group answers them as stopped, or at their record), and single
// operations can be made to fail.
//
// Thread-safe: the batch uploads call uploadFile from the upload manager's
// operation queue.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "plugin/KARServiceManager.h"
#include "plugin/KARStoragePOST.h"

namespace plugin_test {

using FileRef = KARServiceManager::FileRef;
using ProjectRef = KARServiceManager::ProjectRef;
using Files = KARServiceManager::Files;

inline platform::ErrorRef makeError(std::int64_t code, const char* domain = "test") {
  return platform::Error::make(domain, code, {});
}

// An empty parent puts the file at the top level: childrenLocked() reads a missing parent as the
// empty string, so both count the same.
inline FileRef makeFile(const std::string& name, const std::string& parent, bool folder,
                        std::optional<std::string> sourceId = std::nullopt, std::int64_t rank = 0) {
  auto file = BNXCobrinLumora_File::object();
  file->setName(name);
  file->setParentName(parent);
  file->setIsFolder(platform::Value(folder));
  file->setSourceId(std::move(sourceId));
  file->setRank(platform::Value(rank));
  return file;
}

inline ProjectRef makeProject(const std::string& name) {
  auto project = BNXCobrinLumora_Project::object();
  project->setName(name);
  return project;
}

class FakeServiceManager : public KARServiceManager {
 public:
  // With a sign-in adapter, the façade's sign-in runs through it.
  explicit FakeServiceManager(const std::shared_ptr<KARServiceManagerAuthorizer>& adapter = nullptr)
      : KARServiceManager(adapter, nullptr) {}

  // ---- Setup and inspection (any thread)
  void addFile(const FileRef& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(file);
  }
  // Operation name ("createProject", "upload:<displayName>", "latest", ...)
  // that answers with this error.
  void failOn(const std::string& operation, platform::ErrorRef error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[operation] = std::move(error);
  }
  // Uploads of that display name answer neither a file nor an error.
  void answerNothingOn(const std::string& displayName) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerNothing_.insert(displayName);
  }
  // The latest-iteration query answers a plain child first whenever the
  // collection holds one, as a service whose moves lag behind would.
  void setPlainFilesListedFirst(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    plainFirst_ = value;
  }
  // Uploads and replacements wait for release() while set, their record on
  // its way (an API call: a stop of their transfers leaves them waiting).
  void setHoldUploads(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  // Uploads and replacements wait for release() on their way to storage: a
  // stop of their transfer group answers them as stopped, storing nothing.
  void setHoldStorageTransfers(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdStorage_ = hold;
  }
  [[nodiscard]] std::size_t heldCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  // Answers the oldest held upload (on the main queue, later).
  void releaseOne() {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_.empty()) return;
      next = std::move(held_.front().deliver);
      held_.pop_front();
    }
    next();
  }
  // Forgets held uploads unanswered (they hold the workflow's callbacks).
  void dropHeld() {
    std::deque<Held> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(held_);
    }
  }
  [[nodiscard]] std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& call : calls()) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
  [[nodiscard]] Files childrenOf(const std::string& parent) {
    std::lock_guard<std::mutex> lock(mutex_);
    return childrenLocked(parent);
  }

  // ---- KARServiceManager
  void createProjectWithName(const std::string& displayName, const std::shared_ptr<KARCreateAttempt>&,
                             ProjectCompletion completion) override {
    auto error = record("createProject", "createProject:" + displayName);
    ProjectRef project;
    if (!error) project = makeProject("projects/p" + std::to_string(next()));
    answer([=] { completion(project, error); });
  }
  void createCollectionWithName(const std::string& displayName, const ProjectRef& project,
                                const std::shared_ptr<KARCreateAttempt>&, FileCompletion completion) override {
    auto error = record("createCollection", "createCollection:" + displayName + "@" + project->name().value_or(""));
    FileRef collection;
    if (!error) collection = newFile(project->name().value_or("") + "/files/c", "", true, std::nullopt, 0);
    answer([=] { completion(collection, error); });
  }
  void latestIterationInCollection(const FileRef& collection, const ProjectRef&,
                                   LatestIterationCompletion completion) override {
    auto error = record("latest", "latest:" + collection->name().value_or(""));
    FileRef latest;
    bool hasChildren = false;
    if (!error) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto children = childrenLocked(collection->name().value_or(""));
      // Highest version first: the most recently made child.
      if (!children.empty()) {
        hasChildren = true;
        const bool plainListed = std::any_of(children.begin(), children.end(),
                                             [](const FileRef& f) { return !f->isFolder().boolValue(false); });
        if (children.back()->isFolder().boolValue(false) && !(plainFirst_ && plainListed)) latest = children.back();
      }
    }
    answer([=] { completion(latest, hasChildren, error); });
  }
  void createIteration(const FileRef& collection, const ProjectRef& project, FileCompletion completion) override {
    auto error = record("createIteration", "createIteration:" + collection->name().value_or(""));
    FileRef iteration;
    if (!error) iteration = newFile(project->name().value_or("") + "/files/i", collection->name().value_or(""), true);
    answer([=] { completion(iteration, error); });
  }
  void versionFile(const FileRef& file, FileCompletion completion) override {
    auto error = record("version", "version:" + file->name().value_or(""));
    FileRef version;
    if (!error) {
      version = newFile(KARServiceManager::projectNameFromCollectionName(file->name()).value_or("") + "/files/v",
                        file->parentName().value_or(""), true);
    }
    answer([=] { completion(version, error); });
  }
  void publishIteration(const FileRef& iteration, const std::string& description, FileCompletion completion) override {
    auto error = record("publish", "publish:" + iteration->name().value_or("") + ":" + description);
    answer([=] { completion(error ? nullptr : iteration, error); });
  }
  void listFilesInResource(const FileRef& folder, const ProjectRef&, FilesCompletion completion) override {
    const std::string parent = folder ? folder->name().value_or("") : "";
    auto error = record("list", "list:" + parent);
    std::optional<Files> files;
    if (!error) files = childrenOf(parent);
    answer([=] { completion(files, error); });
  }
  void updateParentOfFile(const FileRef& file, const FileRef& newParent, ErrorCompletion completion) override {
    auto error = record("move", "move:" + file->name().value_or("") + "->" + newParent->name().value_or(""));
    if (!error) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& f : files_) {
        if (f->name() == file->name()) f->setParentName(newParent->name());
      }
    }
    answer([=] { completion(error); });
  }
  void deleteFile(const FileRef& file, ErrorCompletion completion) override {
    record("delete", "delete:" + file->name().value_or(""));
    answer([=] {
      if (completion) completion(nullptr);
    });
  }
  void deleteProject(const ProjectRef& project, ErrorCompletion completion) override {
    record("deleteProject", "deleteProject:" + project->name().value_or(""));
    answer([=] {
      if (completion) completion(nullptr);
    });
  }
  void uploadFile(KARFileUpload upload, FileCompletion completion) override {
    if (stoppedAlready(upload.transfers, completion)) return;
    if (const auto existing = upload.replacedFile) {
      auto error = record("replace:" + upload.displayName, "replace:" + existing->name().value_or(""));
      deliverUpload(upload.transfers, completion,
                    [=] { answer([=] { completion(error ? nullptr : existing, error); }); });
      return;
    }
    const auto rank = upload.rank.intValue();
    auto error = record("upload:" + upload.displayName, "upload:" + upload.displayName + ":" + std::to_string(rank));
    if (!upload.fileURL && !error) error = platform::Error::make(KARErrorDomain, KARErrorNoFileURL, {});
    const std::string parentName = upload.parentName.value_or("");
    const bool nothing = answersNothing(upload.displayName);
    deliverUpload(upload.transfers, completion, [=, this, sourceID = upload.sourceID] {
      FileRef file;
      if (!error && !nothing) {
        std::int64_t assigned = rank;
        if (assigned == -1) assigned = highestRank(parentName) + 1;
        file = newFile(KARServiceManager::projectNameFromCollectionName(parentName).value_or("") + "/files/a",
                       parentName, false, sourceID, assigned);
      }
      answer([=] { completion(file, error); });
    });
  }

 private:
  platform::ErrorRef record(const std::string& operation, std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    auto it = failures_.find(operation);
    return it == failures_.end() ? nullptr : it->second;
  }
  bool answersNothing(const std::string& displayName) {
    std::lock_guard<std::mutex> lock(mutex_);
    return answerNothing_.count(displayName) > 0;
  }
  int next() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++counter_;
  }
  FileRef newFile(const std::string& prefix, const std::string& parent, bool folder,
                  std::optional<std::string> sourceId = std::nullopt, std::int64_t rank = 0) {
    auto file = makeFile(prefix + std::to_string(next()), parent, folder, std::move(sourceId), rank);
    addFile(file);
    return file;
  }
  std::int64_t highestRank(const std::string& parent) {
    std::int64_t highest = 0;
    for (const auto& f : childrenOf(parent)) highest = std::max(highest, f->rank().intValue());
    return highest;
  }
  Files childrenLocked(const std::string& parent) {
    Files out;
    for (const auto& f : files_) {
      if (f->parentName().value_or("") == parent) out.push_back(f);
    }
    return out;
  }
  // A file whose transfers were stopped before it started sends nothing.
  static bool stoppedAlready(const std::shared_ptr<KARTransferGroup>& transfers, const FileCompletion& completion) {
    if (!transfers || !transfers->stopped()) return false;
    answer([=] { completion(nullptr, KARTransferStoppedError()); });
    return true;
  }
  void deliverUpload(const std::shared_ptr<KARTransferGroup>& transfers, const FileCompletion& completion,
                     std::function<void()> deliver) {
    std::uint64_t id = 0;
    bool stoppable = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hold_ || holdStorage_) {
        id = ++heldIds_;
        stoppable = holdStorage_ && transfers;
        held_.push_back({id, std::move(deliver)});
      }
    }
    if (!id) {
      deliver();
      return;
    }
    if (!stoppable) return;
    auto stop = [this, id, completion] {
      if (takeHeld(id)) answer([=] { completion(nullptr, KARTransferStoppedError()); });
    };
    if (!transfers->join(stop)) stop();
  }
  bool takeHeld(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(held_.begin(), held_.end(), [id](const Held& h) { return h.id == id; });
    if (it == held_.end()) return false;
    held_.erase(it);
    return true;
  }
  static void answer(std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); }

  std::mutex mutex_;
  Files files_;
  std::vector<std::string> calls_;
  std::map<std::string, platform::ErrorRef> failures_;
  struct Held {
    std::uint64_t id;
    std::function<void()> deliver;
  };
  std::deque<Held> held_;
  std::uint64_t heldIds_ = 0;
  bool holdStorage_ = false;
  std::set<std::string> answerNothing_;
  bool hold_ = false;
  bool plainFirst_ = false;
  int counter_ = 0;
};

// Runs the main run loop until the condition holds (bounded).
inline bool runUntil(const std::function<bool()>& done, double seconds = 60) {
  return platform::RunLoop::main().runUntil(done, seconds);
}

}  // namespace plugin_test
