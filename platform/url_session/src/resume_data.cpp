#include "resume_data.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform::url_session_detail {

namespace {
constexpr std::string_view kMagic = "PKURLSessionResumeData/1";

bool clean(std::string_view s) { return s.find_first_of("\t\r\n") == std::string_view::npos; }
}  // namespace

std::string downloadFilePrefix() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp) ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/pk-urlsession-download-";
}

Bytes encodeResumeData(const ResumeInfo& info) {
  std::string text(kMagic);
  auto line = [&](std::string_view key, std::string_view value) {
    if (!clean(value)) return;
    text += "\n";
    text += key;
    text += "\t";
    text += value;
  };
  line("url", info.url);
  line("file", info.filePath);
  line("offset", std::to_string(info.offset));
  line("validator", info.validator);
  // A header line holds a tab of its own after the name; the value runs to
  // the line's end and may hold tabs, as field values may.
  for (const auto& [name, value] : info.headers) {
    if (clean(name) && value.find_first_of("\r\n") == std::string::npos) text += "\nheader\t" + name + "\t" + value;
  }
  return Bytes(text.begin(), text.end());
}

std::optional<ResumeInfo> decodeResumeData(const Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (text.rfind(kMagic, 0) != 0) return std::nullopt;
  ResumeInfo info;
  bool haveOffset = false;
  std::size_t pos = kMagic.size();
  while (pos < text.size()) {
    if (text[pos] != '\n') return std::nullopt;
    std::size_t end = text.find('\n', pos + 1);
    std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    pos = end == std::string::npos ? text.size() : end;
    auto tab = line.find('\t');
    if (tab == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, tab), value = line.substr(tab + 1);
    // Only what encodeResumeData writes: no CR (a header value with one would
    // end its field early when sent), a tab inside a header value only.
    if (line.find('\r') != std::string::npos || (key != "header" && value.find('\t') != std::string::npos)) {
      return std::nullopt;
    }
    if (key == "url") {
      info.url = value;
    } else if (key == "file") {
      info.filePath = value;
    } else if (key == "offset") {
      char* endp = nullptr;
      info.offset = std::strtoll(value.c_str(), &endp, 10);
      haveOffset = endp && *endp == 0 && info.offset >= 0;
    } else if (key == "validator") {
      info.validator = value;
    } else if (key == "header") {
      auto t2 = value.find('\t');
      if (t2 == std::string::npos) return std::nullopt;
      info.headers.add(value.substr(0, t2), value.substr(t2 + 1));
    }
  }
  // Only our own partial files, and only when they still hold the bytes.
  std::string prefix = downloadFilePrefix();
  if (info.url.empty() || !haveOffset || info.validator.empty() || info.filePath.rfind(prefix, 0) != 0 ||
      info.filePath.find("/..") != std::string::npos) {
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(info.filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < info.offset) return std::nullopt;
  return info;
}

}  // namespace platform::url_session_detail
