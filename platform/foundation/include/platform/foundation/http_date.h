#pragma once
// HTTP dates (RFC 9110 §5.6.7).

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace platform {

// Any of the three forms: IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the
// obsolete RFC 850 form "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year
// that puts the instant more than 50 years after now is taken in the
// previous century) and the
// asctime form "Sun Nov  6 08:49:37 1994". Names are matched exactly (English,
// case-sensitive, as the grammar says); the weekday is not cross-checked;
// leading and trailing blanks are ignored. None for anything else.
[[nodiscard]] std::optional<Date> parseHTTPDate(std::string_view text);
// The same, with `now` for the two-digit years of the RFC 850 form.
[[nodiscard]] std::optional<Date> parseHTTPDate(std::string_view text, Date now);
// Only the IMF-fixdate form.
[[nodiscard]] std::optional<Date> parseIMFFixdate(std::string_view text);
// IMF-fixdate of the date (whole seconds, rounded down).
[[nodiscard]] std::string formatHTTPDate(Date date);

}  // namespace platform
