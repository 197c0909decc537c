#include "session_fetcher/PKFFetcherUserAgent.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>

#include "PKFSessionFetcherClassLock.h"
#include "platform/foundation/bundle_info.h"
#include "platform/foundation/host_info.h"

namespace {

// White space and new lines of the platform's set, control characters (C0,
// DEL, C1: a header may hold none), plus the separators.
bool isRemovedCodePoint(std::uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x202F: case 0x205F: case 0x3000: case 0x2028: case 0x2029:
      return true;
    default:
      break;
  }
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c < 0x80 && std::string_view("()<>@;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos;
}

// Length of the UTF-8 sequence at `i` and its code point; an invalid byte
// counts as a one-byte sequence of its own value so nothing is lost.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& c) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // Covers a stray continuation byte and a sequence cut off by the end of the text.
  if (n == 0 || i + n > s.size()) {
    c = b;
    return 1;
  }
  // Strips the length bits from the lead byte. For C3 A9 the mask is 0x1F, leaving 3; the loop
  // then gives (3 << 6) | 0x29 = 0xE9.
  c = n == 1 ? b : b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) {
      c = b;
      return 1;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  return n;
}

}  // namespace

std::string PKFFetcherCleanedUserAgentString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    std::size_t n = decode(text, i, c);
    // Tested before the removal set, which also holds the space. Each one becomes its own
    // underscore, so "My App, Pro" gives "My_App__Pro".
    if (c == ' ' || c == ',') {
      out += '_';
    } else if (!isRemovedCodePoint(c)) {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string PKFFetcherCleanedUserAgentString(const std::string* text) {
  return text ? PKFFetcherCleanedUserAgentString(*text) : std::string();
}

std::string PKFFetcherSystemVersionString() {
  static const std::string token = [] {
    auto v = platform::HostInfo::current().systemVersionComponents();
    char version[96];
    std::snprintf(version, sizeof version, "%ld.%ld.%ld", v.major, v.minor, v.patch);
    return std::string("MacOSX/") + version;
  }();
  return token;
}

std::string PKFFetcherApplicationIdentifier(const platform::BundleInfo* bundle) {
  const platform::BundleInfo info = bundle ? *bundle : platform::HostInfo::current().mainBundle();
  // Allocated once and not freed, so it stays usable during static destruction.
  static std::map<std::string, std::string, std::less<>>* cache = new std::map<std::string, std::string, std::less<>>;
  platform::RecursiveLock& lock = PKFSessionFetcherClassLock();
  lock.lock();
  std::string key = info.bundleIdentifier();
  std::string token;
  // Later changes to a bundle's info are not seen once its identifier has an entry.
  if (auto cached = cache->find(key); cached != cache->end()) {
    token = cached->second;
  } else {
    auto userAgentID = info.infoValue("PKFUserAgentID");
    // An explicit ID wins over the bundle identifier, and the process name is the last resort.
    if (userAgentID && !userAgentID->empty()) {
      token = *userAgentID;
    } else if (!key.empty()) {
      token = key;
    } else {
      token = "proc_" + platform::HostInfo::current().processName();
    }
    // Cleaning also removes any slash, so the one added before the version is the only one in the
    // token.
    token = PKFFetcherCleanedUserAgentString(token);
    std::string version = info.shortVersion();
    if (version.empty()) version = info.version();
    version = PKFFetcherCleanedUserAgentString(version);
    if (!version.empty()) token += "/" + version;
    (*cache)[key] = token;
  }
  lock.unlock();
  return token;
}

std::string PKFFetcherStandardUserAgentString(const platform::BundleInfo* bundle) {
  return PKFFetcherApplicationIdentifier(bundle) + " " + PKFFetcherSystemVersionString();
}

std::string PKFFetcherUserAgentWithUploadMarker(const std::string* userAgent) {
  std::string value = userAgent ? *userAgent : std::string();
  // A string that already carries the marker is returned as it is, so applying this twice adds it
  // once.
  if (value.find(kPKFSessionUploadFetcherUserAgentMarker) != std::string::npos) return value;
  if (value.empty()) value = PKFFetcherStandardUserAgentString(nullptr);
  return value + " " + kPKFSessionUploadFetcherUserAgentMarker;
}
