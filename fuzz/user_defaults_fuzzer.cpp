// A user-defaults file with any bytes in it. Whatever the domain reads from
// it, a change can be written back (a file that opens must never leave every
// later synchronize failing), and a fresh reader of the written file sees
// what was read plus the change. A nested value (its depth around the
// archive's one nesting limit, taken from the input's size) is either refused
// when set or written with the rest.
#include <cstdlib>

#include "FuzzSupport.h"
#include "ValueCompare.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/files.h"

using namespace platform;

namespace {

constexpr const char* kDomain = "com.quandor.fuzz";
constexpr const char* kChangedKey = "fuzz:changed";
constexpr const char* kNestedKey = "fuzz:nested";

const std::string& configurationFolder() {
  static const std::string folder = [] {
    auto made = files::makeTemporaryDirectory("pk-fuzz-defaults");
    if (!made.ok()) std::abort();
    return made.value();
  }();
  return folder;
}

Value nestedArrays(std::size_t depth) {
  Value value("x");
  for (std::size_t i = 0; i < depth; ++i) value = Value(Array{value});
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string domainFolder = files::joinPath(configurationFolder(), kDomain);
  if (files::exists(domainFolder)) (void)files::removeItem(domainFolder);
  if (!files::createDirectories(domainFolder).ok() ||
      !files::writeFile(files::joinPath(domainFolder, "defaults.pka"), pk_fuzz::text(data, size)).ok()) {
    std::abort();
  }
  const UserDefaults::Options options{.directory = configurationFolder(), .beforeReplaceForTesting = {}};

  Dictionary expected;
  {
    const auto defaults = UserDefaults::create(kDomain, options);
    expected = defaults->dictionaryRepresentation();
    PK_FUZZ_CHECK(defaults->setValue(Value("x"), kChangedKey), "a plain value is refused");
    const Value nested = nestedArrays(archive::kMaxNesting - 8 + size % 16);
    if (defaults->setValue(nested, kNestedKey)) expected[kNestedKey] = nested;
    PK_FUZZ_CHECK(defaults->synchronize().ok(), "the defaults read cannot be written back");
  }
  expected[kChangedKey] = Value("x");
  const auto reread = UserDefaults::create(kDomain, options)->dictionaryRepresentation();
  PK_FUZZ_CHECK(pk_fuzz::sameTree(Value(reread), Value(expected)), "the written defaults read back as others");
  return 0;
}
