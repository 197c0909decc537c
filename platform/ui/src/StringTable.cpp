/*
 * Reads texts written as "key" = "value"; entries with comments between them, and looks them up by
 * key. A file is read whole and passed to loadStrings, where a parser walks over it once and adds
 * its entries to the table. Several loads add up, with later values replacing earlier ones for the
 * same key.
 */
#include "platform/ui/StringTable.h"

#include <fstream>
#include <sstream>

namespace platform::ui {

namespace {

constexpr const char* kDomain = "platform.ui.StringTable";

ErrorRef parseError(std::size_t offset) {
  return Error::withDescription(kDomain, 1, "malformed strings text at byte " + std::to_string(offset));
}

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // Entries are gathered apart and merged only once the whole text has parsed, so malformed text
  // leaves the table as it was. Within one text the last of several equal keys wins.
  Status parse(std::map<std::string, std::string>& out) {
    std::map<std::string, std::string> parsed;
    for (;;) {
      skipSpaceAndComments();
      if (pos_ >= text_.size()) break;
      std::string key;
      std::string value;
      if (!quoted(key)) return parseError(pos_);
      skipSpaceAndComments();
      // A failed expect does not move on, so the offset names the offending byte: in "a" "b"; the
      // missing equals sign is reported at byte 4.
      if (!expect('=')) return parseError(pos_);
      skipSpaceAndComments();
      if (!quoted(value)) return parseError(pos_);
      skipSpaceAndComments();
      if (!expect(';')) return parseError(pos_);
      parsed[std::move(key)] = std::move(value);
    }
    for (auto& [k, v] : parsed) out[k] = std::move(v);
    return {};
  }

 private:
  bool expect(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void skipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        // The length given to compare is cut at the end of the text, so a lone slash as the last
        // byte is handled too.
        ++pos_;
      } else if (text_.compare(pos_, 2, "//") == 0) {
        pos_ = text_.find('\n', pos_);
        if (pos_ == std::string::npos) pos_ = text_.size();
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        std::size_t end = text_.find("*/", pos_ + 2);
        // A block comment without an end takes up the rest of the text.
        pos_ = end == std::string::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  bool quoted(std::string& out) {
    if (!expect('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      // After a backslash, n and t become a newline and a tab; any other character stands for
      // itself, which is how quotes and backslashes are written.
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    }
    return false;
  }

  // Only a reference, so the text must outlive the parser.
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

StringTable& StringTable::host() {
  static StringTable table;
  return table;
}

std::string StringTable::localizedString(const std::string& key, const std::string& defaultValue) const {
  auto it = entries_.find(key);
  // An entry with an empty value counts as missing, so the default is used, or the key itself when
  // that is empty too.
  if (it != entries_.end() && !it->second.empty()) return it->second;
  return defaultValue.empty() ? key : defaultValue;
}

Status StringTable::loadStrings(const std::string& text) { return Parser(text).parse(entries_); }

Status StringTable::loadStringsFile(const std::string& path) {
  // Binary mode keeps line ends as they are, so reported offsets match the bytes of the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::withDescription(kDomain, 2, "cannot read the strings file");
  std::ostringstream text;
  text << in.rdbuf();
  return loadStrings(text.str());
}

}  // namespace platform::ui
