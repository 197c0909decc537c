// Background-session identifiers as stored by an earlier run. The parts an
// identifier scans to make an identifier that scans to the same parts; the
// UUID part agrees with the scan.
#include "FuzzSupport.h"
#include "session_fetcher/PKFSessionIdentifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view identifier = pk_fuzz::text(data, size);
  const auto uuid = PKFSessionIdentifierUUID(identifier);
  const auto parts = PKFSessionIdentifierScan(identifier);
  if (!parts) return 0;
  PK_FUZZ_CHECK(uuid && *uuid == parts->uuid, "the UUID part disagrees with the scan");
  (void)PKFSessionUserInfoFromMetadata(parts->metadata);
  if (!parts->metadata || parts->metadata->empty()) return 0;
  const std::string made = PKFSessionIdentifierMake(parts->uuid, parts->metadata);
  const auto again = PKFSessionIdentifierScan(made);
  PK_FUZZ_CHECK(again && again->uuid == parts->uuid, "a made identifier scans to another UUID");
  PK_FUZZ_CHECK(again->metadata == parts->metadata, "a made identifier scans to other metadata");
  return 0;
}
