#pragma once
// The region search with a bound on the matches wanted (the parser needs
// only the first header separator of a part).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "session_fetcher/PKFDispatchData.h"

void PKFSearchDataForBytesUpTo(const PKFDispatchData& data, const std::uint8_t* targetBytes, std::size_t targetLength,
                               std::size_t maxMatches, std::vector<std::uint64_t>& offsets,
                               std::vector<std::int64_t>* blockNumbers);
