// Percent-decoding on any text. What decodes is UTF-8 and, encoded with
// every character kept but "%", decodes back to itself; any UTF-8 text
// encoded with any named set decodes back to the text.
#include "FuzzSupport.h"
#include "platform/foundation/bytes.h"
#include "platform/foundation/percent_encoding.h"

using platform::CharacterSet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pk_fuzz::text(data, size);
  if (const auto decoded = platform::percentDecode(text)) {
    PK_FUZZ_CHECK(platform::isValidUTF8(*decoded), "decoded text that is not UTF-8");
    PK_FUZZ_CHECK(decoded->size() <= text.size(), "decoding made the text longer");
    const auto again = platform::percentDecode(platform::percentEncode(*decoded, CharacterSet::Unreserved));
    PK_FUZZ_CHECK(again && *again == *decoded, "encoded text does not decode back");
  }
  if (!platform::isValidUTF8(text)) return 0;
  for (CharacterSet set : {CharacterSet::URLQueryAllowed, CharacterSet::URLPathAllowed, CharacterSet::URLHostAllowed,
                           CharacterSet::URLFragmentAllowed, CharacterSet::URLUserAllowed,
                           CharacterSet::URLPasswordAllowed, CharacterSet::Unreserved}) {
    const std::string encoded = platform::percentEncode(text, set);
    for (char c : encoded) PK_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "encoded text that is not ASCII");
    const auto decoded = platform::percentDecode(encoded);
    PK_FUZZ_CHECK(decoded && *decoded == text, "percent-encoded text does not decode back");
  }
  return 0;
}
