// base64 and base64url on any text and any bytes. What decodes encodes to
// text that decodes to the same bytes (the decoders accept non-zero bits
// after the last byte, as RFC 4648 §3.5 allows), and any bytes encode to
// text that decodes to them.
#include "FuzzSupport.h"
#include "platform/foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pk_fuzz::text(data, size);
  const platform::Bytes bytes(data, data + size);

  if (const auto decoded = platform::base64Decode(text)) {
    const auto again = platform::base64Decode(platform::base64Encode(*decoded));
    PK_FUZZ_CHECK(again && *again == *decoded, "decoded base64 encodes to other bytes");
  }
  if (const auto decoded = platform::base64URLDecode(text)) {
    const auto again = platform::base64URLDecode(platform::base64URLEncode(*decoded));
    PK_FUZZ_CHECK(again && *again == *decoded, "decoded base64url encodes to other bytes");
  }

  const auto standard = platform::base64Decode(platform::base64Encode(bytes));
  PK_FUZZ_CHECK(standard && *standard == bytes, "encoded bytes do not decode back");
  for (bool padding : {false, true}) {
    const auto url = platform::base64URLDecode(platform::base64URLEncode(bytes, padding));
    PK_FUZZ_CHECK(url && *url == bytes, "base64url-encoded bytes do not decode back");
  }
  return 0;
}
