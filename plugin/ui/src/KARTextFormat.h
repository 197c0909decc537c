#pragma once
// Fills the panels' printf-style texts ("%d/%d artboards uploaded %@"): each
// conversion (%d, %ld, %lld, %@) takes the next argument as it stands, "%%"
// is a percent sign. A translated format may use fewer conversions than
// there are arguments; missing arguments leave the rest empty. Nothing is
// ever read past the arguments given, whatever the format holds.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kar_ui {

[[nodiscard]] std::string fillFormat(std::string_view format, std::initializer_list<std::string> arguments);

}  // namespace kar_ui
