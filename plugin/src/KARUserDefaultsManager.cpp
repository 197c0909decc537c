/*
 * Remembers a project, a collection and a last upload date for each document in the user defaults.
 * Each store call builds a key from the document's identifier, archives the value to bytes and
 * writes them under that key; passing nothing erases the entry instead. Each read call fetches the
 * bytes by the same key and decodes them, giving nothing when there is no entry. A document
 * without an identifier has no key, so its stores and reads do nothing.
 */
#include "plugin/KARUserDefaultsManager.h"

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log.h"

namespace {

// None without an identifier: such documents would otherwise share one
// memory ("document::project").
std::optional<std::string> documentKey(std::string_view documentID, std::string_view name) {
  // For the identifier "42" and the name "project" the key is "document:42:project". Changing this
  // format would orphan entries already saved.
  if (documentID.empty()) return std::nullopt;
  std::string key = "document:";
  key.append(documentID).append(":").append(name);
  return key;
}

// A record held as an object value (absent for none).
template <class Record>
platform::Value objectValue(const std::shared_ptr<Record>& record) {
  // The explicit test turns a null record into an absent value, which storeValue takes as a
  // request to erase.
  return record ? platform::Value(record) : platform::Value();
}

}  // namespace

std::optional<std::string> KARUserDefaultsManager::projectKeyForDocumentID(std::string_view documentID) {
  return documentKey(documentID, "project");
}

std::optional<std::string> KARUserDefaultsManager::collectionKeyForDocumentID(std::string_view documentID) {
  return documentKey(documentID, "collection");
}

std::optional<std::string> KARUserDefaultsManager::lastUploadDateKeyForDocumentID(std::string_view documentID) {
  return documentKey(documentID, "lastUploadDate");
}

// Turns a value into archive bytes. A failure is logged and returned as nullopt, so callers can
// give up without handling an error themselves.
std::optional<platform::Bytes> KARUserDefaultsManager::encodeObject(const platform::Value& object) {
  auto archive = platform::archive::KeyedArchiver::archivedDataWithValue(object);
  if (!archive) {
    platform::log::warning("Per-document memory: value not archived: " + archive.error()->localizedDescription());
    return std::nullopt;
  }
  return std::move(*archive);
}

// Returns the entry as it is stored, still archived: unlike storeObjectAtKey, which encodes, this
// does not decode. The typed readers do that.
platform::Value KARUserDefaultsManager::objectForKey(std::optional<std::string_view> key) {
  if (!key) return {};
  return platform::UserDefaults::standard()->valueForKey(*key);
}

// Writes only, never erases: an absent value or key is ignored here. When archiving fails, the
// entry already under the key stays as it was.
void KARUserDefaultsManager::storeObjectAtKey(const platform::Value& object, std::optional<std::string_view> key) {
  if (!object || !key) return;
  auto bytes = encodeObject(object);
  if (!bytes) return;
  auto defaults = platform::UserDefaults::standard();
  // A refused value changes nothing, so there is nothing to write to disk.
  if (!defaults->setValue(platform::Value(std::move(*bytes)), *key)) return;
  // Writing to disk at once keeps the memory across a host that quits
  // abnormally; a failure leaves the change pending for the next write.
  if (auto status = defaults->synchronize(); !status) {
    platform::log::warning("Per-document memory: defaults not written: " + status.error()->localizedDescription());
  }
}

// Absence has to be handled here, because storeObjectAtKey would ignore it and leave the old entry
// to be read back later.
void KARUserDefaultsManager::storeValue(const platform::Value& object, const std::optional<std::string>& key) {
  if (object) {
    storeObjectAtKey(object, key);
  } else if (key) {
    platform::UserDefaults::standard()->removeValueForKey(*key);
  }
}

// Gives null when the key is absent or the entry holds no bytes, so the readers need just one
// check before decoding.
platform::BytesRef KARUserDefaultsManager::archiveForKey(const std::optional<std::string>& key) {
  return objectForKey(key).bytes();
}

void KARUserDefaultsManager::storeProject(const std::shared_ptr<BNXCobrinLumora_Project>& project,
                                          std::string_view documentID) const {
  storeValue(objectValue(project), projectKeyForDocumentID(documentID));
}

std::shared_ptr<BNXCobrinLumora_Project> KARUserDefaultsManager::projectForDocumentID(
    std::string_view documentID) const {
  auto bytes = archiveForKey(projectKeyForDocumentID(documentID));
  return bytes ? BNXCobrinLumora_Project::objectFromArchive(*bytes) : nullptr;
}

void KARUserDefaultsManager::storeCollection(const std::shared_ptr<BNXCobrinLumora_File>& collection,
                                             std::string_view documentID) const {
  storeValue(objectValue(collection), collectionKeyForDocumentID(documentID));
}

std::shared_ptr<BNXCobrinLumora_File> KARUserDefaultsManager::collectionForDocumentID(
    std::string_view documentID) const {
  auto bytes = archiveForKey(collectionKeyForDocumentID(documentID));
  return bytes ? BNXCobrinLumora_File::objectFromArchive(*bytes) : nullptr;
}

// The date goes through the same archiving as the records, so it too is stored as bytes and not as
// a plain date.
void KARUserDefaultsManager::storeLastUploadDate(std::optional<platform::Date> date,
                                                 std::string_view documentID) const {
  storeValue(date ? platform::Value(*date) : platform::Value(), lastUploadDateKeyForDocumentID(documentID));
}

std::optional<platform::Date> KARUserDefaultsManager::lastUploadDateForDocumentID(std::string_view documentID) const {
  auto bytes = archiveForKey(lastUploadDateKeyForDocumentID(documentID));
  if (!bytes) return std::nullopt;
  // A date has no record class to decode it, so the general unarchiver restores the value and the
  // date is taken from that.
  return platform::archive::KeyedUnarchiver::unarchivedValue(*bytes).date();
}
