#pragma once
// The host application's string table: the translations of the windows'
// texts, keyed by their English wording.
//
// Main thread only. The host program fills it (entries or a .strings file);
// without an entry a lookup answers the key itself.

#include <map>
#include <string>

#include "platform/result.h"

namespace platform::ui {

class StringTable {
 public:
  // The host application's default table.
  [[nodiscard]] static StringTable& host();

  // The entry for the key; without one (or with an empty one) the default
  // value when it is not empty, else the key.
  [[nodiscard]] std::string localizedString(const std::string& key, const std::string& defaultValue = {}) const;

  void setEntry(std::string key, std::string value) { entries_[std::move(key)] = std::move(value); }
  void setEntries(std::map<std::string, std::string> entries) { entries_ = std::move(entries); }
  void removeAllEntries() { entries_.clear(); }
  // Adds the entries of a UTF-8 .strings file: lines of "key" = "value";
  // with \" \\ \n escapes and // or /* */ comments.
  Status loadStringsFile(const std::string& path);
  // The same from text already read.
  Status loadStrings(const std::string& text);

 private:
  std::map<std::string, std::string> entries_;
};

// The host's translation of an English text, or the text itself.
[[nodiscard]] inline std::string localized(const std::string& englishText) {
  return StringTable::host().localizedString(englishText, "");
}

}  // namespace platform::ui
