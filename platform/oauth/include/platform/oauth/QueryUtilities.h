#pragma once
// The form-query encoder: ordered name/value pairs written as
// application/x-www-form-urlencoded text (RFC 6749 appendix B), and read
// back from a query or a form body.
//
// Writing percent-encodes every byte outside ALPHA / DIGIT / "-" "." "_" "~"
// (so a space is "%20"); reading also takes "+" as a space, as form
// encoding allows. Plain value; not shared between threads.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/url.h"

namespace platform::oauth {

// Extra parameters of requests: name -> value, written in name order.
using Parameters = std::map<std::string, std::string>;

class QueryUtilities {
 public:
  QueryUtilities() = default;
  // Parses a query or form body; none when an escape does not decode to UTF-8.
  [[nodiscard]] static std::optional<QueryUtilities> fromQueryString(std::string_view query);
  // The URL's query (an empty one when it has none).
  [[nodiscard]] static std::optional<QueryUtilities> fromURL(const URL& url);

  void addParameter(std::string name, std::string value);
  void addParameters(const Parameters& parameters);
  // Replaces every pair of that name with one pair at the end.
  void setParameter(std::string name, std::string value);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  // The first value of that name.
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
  // Name -> value; for repeated names the last one wins.
  [[nodiscard]] Parameters dictionaryValue() const;

  // "a=1&b=2"; empty when there are no pairs.
  [[nodiscard]] std::string URLEncodedParameters() const;
  // The URL with these pairs appended to its query.
  [[nodiscard]] URL URLByAppendingToQuery(const URL& url) const;

  [[nodiscard]] static std::string encode(std::string_view text);

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace platform::oauth
