// The JSON reader on any bytes. What it reads must be writable, and the text
// written must read back to the very same tree (kinds included) and write
// again to the same text.
#include "FuzzSupport.h"
#include "ValueCompare.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pk_fuzz::text(data, size);
  const auto strict = json::parse(input);
  const auto lenient = json::parse(input, json::ReadOptions{.allowFragments = true});
  if (strict.ok()) {
    PK_FUZZ_CHECK(lenient.ok() && pk_fuzz::sameTree(*strict, *lenient), "fragments allowed read a document differently");
  }
  if (!lenient.ok()) return 0;

  for (bool pretty : {false, true}) {
    const json::WriteOptions options{.pretty = pretty, .allowFragments = true};
    const auto written = json::write(*lenient, options);
    PK_FUZZ_CHECK(written.ok(), "a value read from JSON cannot be written");
    PK_FUZZ_CHECK(json::isWritable(*lenient, true), "isWritable disagrees with write");
    const auto reread = json::parse(*written, json::ReadOptions{.allowFragments = true});
    PK_FUZZ_CHECK(reread.ok(), "written JSON does not read back");
    PK_FUZZ_CHECK(pk_fuzz::sameTree(*lenient, *reread), "written JSON reads back as another value");
    const auto again = json::write(*reread, options);
    PK_FUZZ_CHECK(again.ok() && *again == *written, "writing is not deterministic");
  }
  return 0;
}
