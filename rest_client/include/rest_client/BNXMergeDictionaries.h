#pragma once
// MergeDictionaries(a, b): a when b is absent, b when a is absent, else a
// copy of a with b's entries added (b wins for a key in both).

#include <optional>

#include "platform/value.h"

[[nodiscard]] inline std::optional<platform::Dictionary> MergeDictionaries(
    const std::optional<platform::Dictionary>& first, const std::optional<platform::Dictionary>& second) {
  if (!second) return first;
  if (!first) return second;
  platform::Dictionary merged = *first;
  for (const auto& [key, value] : *second) merged[key] = value;
  return merged;
}
