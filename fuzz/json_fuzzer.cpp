// The JSON reader on any bytes. Text with a NUL, or with anything but
// whitespace after the value, is refused (RFC 8259 §2). What it reads must be
// writable, and the text written must read back to the very same tree (kinds
// included) and write again to the same text. The input's first eight bytes
// are also taken as a double: the writer gives it in the fewest characters
// of its shortest round-trip digits, and that text reads back to the same double.
#include <charconv>
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "ValueCompare.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

using namespace platform;

namespace {

constexpr json::ReadOptions kFragments{.allowFragments = true};

void checkDouble(const std::uint8_t* data, std::size_t size) {
  double number;
  if (size < sizeof number) return;
  std::memcpy(&number, data, sizeof number);
  if (!std::isfinite(number)) return;
  const auto written = json::write(Value(number), json::WriteOptions{.allowFragments = true});
  PK_FUZZ_CHECK(written.ok(), "a finite double cannot be written");
  char shortest[48];
  const auto end = std::to_chars(shortest, shortest + sizeof shortest, number, std::chars_format::scientific).ptr;
  PK_FUZZ_CHECK(written->size() <= static_cast<std::size_t>(end - shortest), "a double written longer than it needs");
  const auto reread = json::parse(*written, kFragments);
  PK_FUZZ_CHECK(reread.ok() && pk_fuzz::sameTree(*reread, Value(number)), "a written double reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkDouble(data, size);
  const std::string_view input = pk_fuzz::text(data, size);
  const auto strict = json::parse(input);
  const auto lenient = json::parse(input, kFragments);
  if (strict.ok()) {
    PK_FUZZ_CHECK(lenient.ok() && pk_fuzz::sameTree(*strict, *lenient), "fragments allowed read a document differently");
  }
  PK_FUZZ_CHECK(!lenient.ok() || input.find('\0') == std::string_view::npos, "JSON text with a NUL is read");
  if (!lenient.ok()) return 0;
  const std::string text(input);
  PK_FUZZ_CHECK(json::parse(text + " \t\r\n", kFragments).ok(), "whitespace after the value is refused");
  PK_FUZZ_CHECK(!json::parse(text + "]", kFragments).ok(), "JSON text with more after the value is read");
  PK_FUZZ_CHECK(!json::parse(text + std::string(" \0", 2), kFragments).ok(), "JSON text with a NUL after the value is read");

  for (bool pretty : {false, true}) {
    const json::WriteOptions options{.pretty = pretty, .allowFragments = true};
    const auto written = json::write(*lenient, options);
    PK_FUZZ_CHECK(written.ok(), "a value read from JSON cannot be written");
    PK_FUZZ_CHECK(json::isWritable(*lenient, true), "isWritable disagrees with write");
    const auto reread = json::parse(*written, kFragments);
    PK_FUZZ_CHECK(reread.ok(), "written JSON does not read back");
    PK_FUZZ_CHECK(pk_fuzz::sameTree(*lenient, *reread), "written JSON reads back as another value");
    const auto again = json::write(*reread, options);
    PK_FUZZ_CHECK(again.ok() && *again == *written, "writing is not deterministic");
  }
  return 0;
}
