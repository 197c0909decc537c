#pragma once
// Per-document memory: the project and collection of a document's last
// successful upload and the time it finished, kept in the host application's
// user defaults (platform::UserDefaults::standard()) so the upload form can
// preselect them next time. One entry per value, under the keys
//   document:<document identifier>:project
//   document:<document identifier>:collection
//   document:<document identifier>:lastUploadDate
// each holding a keyed archive of the record (its class and JSON) or of the
// date. A document without an identifier has no memory: nothing is stored
// for it and everything reads as none.
//
// Reading is secure: an entry is read back only as the expected class (a
// project record, a file record, a date); an entry that is not such an
// archive (bytes of something else, another kind of value) reads as none and
// is left in place.
//
// The instance holds no state. Meant for the main thread; the user defaults
// underneath are safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "platform/value.h"

class KARUserDefaultsManager {
 public:
  KARUserDefaultsManager() = default;
  [[nodiscard]] static std::shared_ptr<KARUserDefaultsManager> create() {
    return std::make_shared<KARUserDefaultsManager>();
  }

  // Storing a value archives it and writes the defaults to disk at once;
  // storing none removes the entry (written in the defaults' own time).
  // Failures are logged, never reported.
  void storeProject(const std::shared_ptr<BNXCobrinLumora_Project>& project, std::string_view documentID) const;
  [[nodiscard]] std::shared_ptr<BNXCobrinLumora_Project> projectForDocumentID(std::string_view documentID) const;

  void storeCollection(const std::shared_ptr<BNXCobrinLumora_File>& collection, std::string_view documentID) const;
  [[nodiscard]] std::shared_ptr<BNXCobrinLumora_File> collectionForDocumentID(std::string_view documentID) const;

  void storeLastUploadDate(std::optional<platform::Date> date, std::string_view documentID) const;
  [[nodiscard]] std::optional<platform::Date> lastUploadDateForDocumentID(std::string_view documentID) const;

  // None for an empty document identifier.
  [[nodiscard]] static std::optional<std::string> projectKeyForDocumentID(std::string_view documentID);
  [[nodiscard]] static std::optional<std::string> collectionKeyForDocumentID(std::string_view documentID);
  [[nodiscard]] static std::optional<std::string> lastUploadDateKeyForDocumentID(std::string_view documentID);

  // The keyed archive of a value: an archivable object in an object slot, a
  // date or another plain value. None (and a log line) when it cannot be
  // archived.
  [[nodiscard]] static std::optional<platform::Bytes> encodeObject(const platform::Value& object);
  // The value stored under a key in the host application's user defaults;
  // absent when the key is absent or none is given.
  [[nodiscard]] static platform::Value objectForKey(std::optional<std::string_view> key);
  // With both an object and a key: archives the object, stores the bytes
  // under the key and writes the defaults to disk at once. Otherwise, or when
  // the object cannot be archived, changes nothing.
  static void storeObjectAtKey(const platform::Value& object, std::optional<std::string_view> key);

 private:
  // Stores a value (absent: removes the entry) under a key, if any.
  static void storeValue(const platform::Value& object, const std::optional<std::string>& key);
  // The bytes stored under a key, or none.
  [[nodiscard]] static platform::BytesRef archiveForKey(const std::optional<std::string>& key);
};
