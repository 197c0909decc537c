/*
 * Parses and writes form-encoded parameters, as used in URL queries and form bodies. The pairs
 * stay in a list in the order they were added, so repeated names survive parsing and encoding; the
 * two lookups settle repeats each in its own way.
 */
#include "platform/oauth/QueryUtilities.h"

#include "platform/foundation/percent_encoding.h"

namespace platform::oauth {
namespace {

std::optional<std::string> decodeFormText(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    // Plus signs must become spaces before percent decoding, or an encoded plus would turn into a
    // space too: "a%2Bb+c" gives "a+b c".
    if (c == '+') c = ' ';
  }
  return percentDecode(spaced);
}

}  // namespace

std::string QueryUtilities::encode(std::string_view text) { return percentEncode(text, CharacterSet::Unreserved); }

// One name or value with faulty percent encoding makes the whole query fail, so callers do not
// work with half of it. An empty query gives an empty result, not a failure.
std::optional<QueryUtilities> QueryUtilities::fromQueryString(std::string_view query) {
  QueryUtilities out;
  std::size_t start = 0;
  // For "a=1&b" the pieces end at 3 and 5, and start becomes 6, past the size, which ends the
  // loop. A trailing "&" yields one last empty piece, which is skipped.
  while (start <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      // The split is at the first "=", so "a=b=c" has the value "b=c". A piece without one is a
      // name with an empty value.
      auto name = decodeFormText(piece.substr(0, equals));
      auto value = decodeFormText(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
      if (!name || !value) return std::nullopt;
      out.pairs_.emplace_back(std::move(*name), std::move(*value));
    }
    start = end + 1;
  }
  return out;
}

// A URL without a query is treated like one with an empty query.
std::optional<QueryUtilities> QueryUtilities::fromURL(const URL& url) {
  return fromQueryString(url.query().value_or(std::string()));
}

void QueryUtilities::addParameter(std::string name, std::string value) {
  pairs_.emplace_back(std::move(name), std::move(value));
}

void QueryUtilities::addParameters(const Parameters& parameters) {
  for (const auto& [name, value] : parameters) addParameter(name, value);
}

// Replaces each earlier pair of that name; the new pair goes to the end, so its position may
// change.
void QueryUtilities::setParameter(std::string name, std::string value) {
  std::erase_if(pairs_, [&](const auto& pair) { return pair.first == name; });
  addParameter(std::move(name), std::move(value));
}

// Returns the first match if a name is repeated, and nothing if it is absent; an empty value is
// still a value.
std::optional<std::string> QueryUtilities::value(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A map holds one value per name, so the last of several wins here.
Parameters QueryUtilities::dictionaryValue() const {
  Parameters out;
  for (const auto& [key, value] : pairs_) out[key] = value;
  return out;
}

// Spaces are written as %20 and not as "+"; decodeFormText reads both.
std::string QueryUtilities::URLEncodedParameters() const {
  std::string out;
  for (const auto& [name, value] : pairs_) {
    if (!out.empty()) out += '&';
    out += encode(name);
    out += '=';
    out += encode(value);
  }
  return out;
}

URL QueryUtilities::URLByAppendingToQuery(const URL& url) const {
  if (pairs_.empty()) return url;
  const std::string existing = url.query().value_or(std::string());
  // The existing query is kept byte for byte and not encoded again, so "x=1" plus the pair y, 2
  // gives "x=1&y=2".
  const std::string query = existing.empty() ? URLEncodedParameters() : existing + "&" + URLEncodedParameters();
  // The encoded pairs hold only unreserved characters, "=" and "&": always a valid query.
  return *url.withQuery(query);
}

}  // namespace platform::oauth
