/*
 * Copies the format to the output in one pass, swapping each recognised conversion for the next
 * unused argument. Inserted arguments are not scanned again.
 */
#include "KARTextFormat.h"

namespace kar_ui {

std::string fillFormat(std::string_view format, std::initializer_list<std::string> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    if (format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    while (j < format.size() && format[j] == 'l') ++j;
    if (j < format.size() && (format[j] == 'd' || format[j] == '@' || format[j] == 'i')) {
      if (next != arguments.end()) out += *next++;
      i = j;
    } else {
      // Not a known conversion: only the '%' is copied and scanning resumes after it, so "%x"
      // comes out unchanged.
      out += format[i];
    }
  }
  return out;
}

}  // namespace kar_ui
