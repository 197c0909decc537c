// Byte searches of the multipart reader: contiguous, and over regions with
// matches that straddle region borders.

#include <algorithm>
#include <cstring>

#include <limits>

#include "PKFMIMESearchInternal.h"
#include "session_fetcher/PKFMIMEDocument.h"

std::size_t FindBytes(const std::uint8_t* needle, std::size_t needleLength, const std::uint8_t* haystack,
                      std::size_t haystackLength, std::size_t* foundOffset) {
  if (needleLength > 0) {
    const std::uint8_t* const end = haystack + haystackLength;
    const std::uint8_t* at = haystack;
    while (at < end) {
      at = static_cast<const std::uint8_t*>(std::memchr(at, needle[0], static_cast<std::size_t>(end - at)));
      if (!at) break;
      const std::size_t compared = std::min(needleLength, static_cast<std::size_t>(end - at));
      if (std::memcmp(at, needle, compared) == 0) {
        if (foundOffset) *foundOffset = static_cast<std::size_t>(at - haystack);
        return compared;
      }
      ++at;
    }
  }
  if (foundOffset) *foundOffset = 0;
  return 0;
}

void SearchDataForBytes(const PKFDispatchData& data, const std::uint8_t* targetBytes, std::size_t targetLength,
                        std::vector<std::uint64_t>& offsets, std::vector<std::int64_t>* blockNumbers) {
  PKFSearchDataForBytesUpTo(data, targetBytes, targetLength, std::numeric_limits<std::size_t>::max(), offsets,
                            blockNumbers);
}

void PKFSearchDataForBytesUpTo(const PKFDispatchData& data, const std::uint8_t* targetBytes, std::size_t targetLength,
                               std::size_t maxMatches, std::vector<std::uint64_t>& offsets,
                               std::vector<std::int64_t>* blockNumbers) {
  if (targetLength == 0 || maxMatches == 0) return;
  std::size_t found = 0;
  auto record = [&](std::uint64_t offset, std::int64_t block) {
    offsets.push_back(offset);
    if (blockNumbers) blockNumbers->push_back(block);
    return ++found == maxMatches;
  };
  // The last targetLength - 1 bytes before the current region, with the
  // region number of each: a match that straddles region borders starts there.
  // Testing every start in it (not only the first partial match) keeps a
  // false start from hiding a real match that begins a byte later.
  const std::size_t keep = targetLength - 1;
  platform::Bytes tail;
  std::vector<std::int64_t> tailBlocks;
  std::uint64_t regionStart = 0;
  std::uint64_t nextAllowed = 0;  // matches do not overlap
  std::int64_t blockNumber = -1;
  platform::Bytes window;
  for (const PKFDispatchData::Region& region : data.regions()) {
    ++blockNumber;
    const std::uint8_t* bytes = region.data();
    const std::size_t length = region.length;
    const std::uint64_t tailStart = regionStart - tail.size();
    if (!tail.empty()) {
      window.assign(tail.begin(), tail.end());
      window.insert(window.end(), bytes, bytes + std::min(keep, length));
      for (std::size_t p = 0; p < tail.size() && p + targetLength <= window.size(); ++p) {
        // Matches inside the tail were found before; this one reaches into the region.
        if (tailStart + p < nextAllowed || p + targetLength <= tail.size()) continue;
        if (std::memcmp(window.data() + p, targetBytes, targetLength) == 0) {
          if (record(tailStart + p, tailBlocks[p])) return;
          nextAllowed = tailStart + p + targetLength;
        }
      }
    }
    std::size_t position = nextAllowed > regionStart ? static_cast<std::size_t>(nextAllowed - regionStart) : 0;
    while (position < length) {
      std::size_t at = 0;
      const std::size_t matched = FindBytes(targetBytes, targetLength, bytes + position, length - position, &at);
      if (matched < targetLength) break;  // none, or only a partial match at the end
      if (record(regionStart + position + at, blockNumber)) return;
      position += at + targetLength;
      nextAllowed = regionStart + position;
    }
    // The new tail: the last `keep` bytes of the old tail and this region.
    const std::size_t fromRegion = std::min(keep, length);
    const std::size_t fromTail = std::min(tail.size(), keep - fromRegion);
    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(fromTail));
    tailBlocks.erase(tailBlocks.begin(), tailBlocks.end() - static_cast<std::ptrdiff_t>(fromTail));
    tail.insert(tail.end(), bytes + length - fromRegion, bytes + length);
    tailBlocks.insert(tailBlocks.end(), fromRegion, blockNumber);
    regionStart += length;
  }
}
