#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/log.h"

namespace pk_fuzz {

void fail(const char* condition, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %.*s (%s)\n", file, line, static_cast<int>(what.size()), what.data(),
               condition);
  std::abort();
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const auto end = text.find('\n');
    result.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

}  // namespace pk_fuzz

// The parsers log what they refuse; at fuzzing speed that would be nothing
// but noise on standard error (and most of the time spent).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const auto silence = std::make_unique<platform::log::Capture>([](platform::log::Level, std::string_view) {});
  return 0;
}
