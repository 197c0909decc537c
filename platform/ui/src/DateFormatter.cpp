/*
 * Formats a date in the local time zone from a letter pattern. stringFromDate() walks the pattern
 * once: a run of one letter becomes a field whose length picks the form, quoted text is copied
 * literally, and other characters pass through. Month names and the day-half marker come from the
 * user's LC_TIME locale.
 */
#include "platform/ui/DateFormatter.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <locale.h>

namespace platform::ui {

namespace {

std::string twoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// strftime of one field in the user's LC_TIME locale.
std::string localeField(const char* format, const std::tm& tm) {
  // A locale named in the environment may not be installed; newlocale then fails and the C locale
  // stands in.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  char buf[64] = {0};
  std::size_t n = strftime_l(buf, sizeof buf, format, &tm, loc);
  freelocale(loc);
  // Built from the returned length, which is 0 for an empty result, so a locale without the field
  // gives an empty string.
  return std::string(buf, n);
}

std::string field(char letter, std::size_t count, const std::tm& tm) {
  // Hours 0 and 12 both become 12, and 13 becomes 1.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  auto number = [&](int v) { return count >= 2 ? twoDigits(v) : std::to_string(v); };
  switch (letter) {
    // For 2005, two letters give "05" and any other count gives "2005".
    case 'y': return count == 2 ? twoDigits((tm.tm_year + 1900) % 100) : std::to_string(tm.tm_year + 1900);
    case 'M':
      if (count >= 4) return localeField("%B", tm);
      if (count == 3) return localeField("%b", tm);
      return number(tm.tm_mon + 1);
    case 'd': return number(tm.tm_mday);
    case 'H': return number(tm.tm_hour);
    case 'h': return number(hour12);
    case 'm': return number(tm.tm_min);
    case 's': return number(tm.tm_sec);
    case 'a': {
      std::string marker = localeField("%p", tm);
      // Locales without a marker still tell morning from afternoon.
      return marker.empty() ? (tm.tm_hour < 12 ? "AM" : "PM") : marker;
    }
    // Unsupported letters come out unchanged, in the same number.
    default: return std::string(count, letter);
  }
}

}  // namespace

std::string DateFormatter::stringFromDate(Date date) const {
  // localtime_r() need not read TZ itself, so this picks up the current zone.
  tzset();
  // Rounds down, not towards zero: -0.5 belongs to second -1, before the epoch.
  const auto seconds = static_cast<std::time_t>(std::floor(date.secondsSince1970));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  std::string out;
  const std::string& p = pattern_;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\'') {
      if (i + 1 < p.size() && p[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      std::size_t end = p.find('\'', i + 1);
      // An unclosed quote takes the rest of the pattern; i then passes the end and the loop stops.
      if (end == std::string::npos) end = p.size();
      out.append(p, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // The cast matters: a negative char, as in UTF-8 text, is undefined input for isalpha().
    if (std::isalpha(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      out += field(c, j - i, tm);
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace platform::ui
