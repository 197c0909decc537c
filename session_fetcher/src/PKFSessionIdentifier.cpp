/*
 * Builds session identifier strings from a uuid and a metadata dictionary, and takes such strings
 * apart again. The text is a prefix, the uuid and the metadata as JSON, joined by underscores.
 * Metadata mixes client user info with file URLs stored under reserved keys, so the reading side
 * has one function for each half. No state is kept between calls: each function works on its
 * arguments alone, and the scanned metadata is what the two splitting functions expect as input.
 */
#include "session_fetcher/PKFSessionIdentifier.h"

#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"

std::string PKFSessionIdentifierMake(const std::string& uuid, const std::optional<platform::Dictionary>& metadata) {
  std::string identifier = std::string(kPKFSessionIdentifierPrefix) + "_" + uuid;
  if (!metadata || metadata->empty()) return identifier;
  auto json = platform::json::write(platform::Value(*metadata));
  // Metadata that cannot be written costs the metadata, not the identifier: the short form
  // "prefix_uuid" is returned, from which PKFSessionIdentifierUUID can still read the uuid.
  if (!json.ok()) {
    platform::log::warning("Session identifier user info failed to convert to JSON");
    return identifier;
  }
  if (!json.value().empty()) identifier += "_" + json.value();
  return identifier;
}

platform::Dictionary PKFSessionIdentifierMergeMetadata(const std::optional<platform::Dictionary>& sessionUserInfo,
                                                       const std::optional<platform::Dictionary>& given,
                                                       const std::optional<platform::Dictionary>& defaults) {
  platform::Dictionary merged = sessionUserInfo.value_or(platform::Dictionary{});
  // Later layers overwrite earlier ones, so defaults win over given, and given wins over the
  // session's user info. With key "a" as 1, 2 and 3 in the three arguments, the result holds 3.
  for (const auto* layer : {&given, &defaults}) {
    if (!*layer) continue;
    for (const auto& [key, value] : **layer) merged.insert_or_assign(key, value);
  }
  return merged;
}

std::optional<platform::Dictionary> PKFSessionIdentifierDefaultMetadata(
    const std::optional<platform::URL>& destinationFileURL, const std::optional<platform::URL>& bodyFileURL) {
  if (!destinationFileURL && !bodyFileURL) return std::nullopt;
  platform::Dictionary metadata;
  if (destinationFileURL) {
    metadata[kPKFSessionIdentifierDestinationFileURLMetadataKey] = destinationFileURL->absoluteString();
  }
  if (bodyFileURL) metadata[kPKFSessionIdentifierBodyFileURLMetadataKey] = bodyFileURL->absoluteString();
  return metadata;
}

std::optional<PKFSessionIdentifierParts> PKFSessionIdentifierScan(std::string_view identifier) {
  // prefix "_" uuid "_" json (up to a line feed); each piece non-empty.
  const std::size_t first = identifier.find('_');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = identifier.find('_', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  // The split uses the first two underscores, so the JSON may contain more of them, but prefix and
  // uuid may not. "p_u1_{"a_b":1}" gives uuid "u1" and JSON {"a_b":1}.
  std::string_view json = identifier.substr(second + 1);
  json = json.substr(0, json.find('\n'));
  if (json.empty()) return std::nullopt;
  PKFSessionIdentifierParts parts;
  parts.uuid = std::string(identifier.substr(first + 1, second - first - 1));
  auto parsed = platform::json::parseDictionary(json);
  // JSON that does not parse still yields parts with the uuid; the metadata is then left unset
  // here.
  if (parsed.ok() && parsed.value()) parts.metadata = *parsed.value();
  return parts;
}

// More lenient than PKFSessionIdentifierScan: the JSON may be missing and the prefix may be empty.
// "p_u1" gives "u1" here but nullopt there.
std::optional<std::string> PKFSessionIdentifierUUID(std::string_view identifier) {
  const std::size_t first = identifier.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view uuid = identifier.substr(first + 1);
  uuid = uuid.substr(0, uuid.find('_'));
  if (uuid.empty()) return std::nullopt;
  return std::string(uuid);
}

std::optional<platform::Dictionary> PKFSessionUserInfoFromMetadata(const std::optional<platform::Dictionary>& metadata) {
  if (!metadata) return std::nullopt;
  platform::Dictionary userInfo;
  for (const auto& [key, value] : *metadata) {
    // Keys with a leading underscore are kept out of the user info. If no other key remains, the
    // result is nullopt, not an empty dictionary.
    if (!key.starts_with("_")) userInfo.emplace(key, value);
  }
  if (userInfo.empty()) return std::nullopt;
  return userInfo;
}

PKFSessionIdentifierFileURLs PKFSessionIdentifierFileURLsFromMetadata(
    const std::optional<platform::Dictionary>& metadata) {
  PKFSessionIdentifierFileURLs urls;
  if (!metadata) return urls;
  // A missing key is normal and silent; a value that is present but does not parse as a file URL
  // is logged and dropped.
  auto fileURL = [&](const char* key) -> std::optional<platform::URL> {
    auto entry = metadata->find(key);
    if (entry == metadata->end()) return std::nullopt;
    auto url = platform::URL::parse(entry->second.string());
    if (url && url->isFileURL()) return url;
    platform::log::warning(std::string("Session identifier metadata ") + key + " is no file URL");
    return std::nullopt;
  };
  urls.destinationFileURL = fileURL(kPKFSessionIdentifierDestinationFileURLMetadataKey);
  urls.bodyFileURL = fileURL(kPKFSessionIdentifierBodyFileURLMetadataKey);
  return urls;
}
