// URI templates expanded against any values: the template on the first line,
// the values as a JSON object after it. Text without expressions expands to
// itself; a template made of URI characters expands to URI characters too,
// every "%" starting an escape (values never bring in a space, a quote or a
// line break).
#include "FuzzSupport.h"
#include "platform/json/JSONReader.h"
#include "rest_client/BNXURITemplate.h"

namespace {

bool isURICharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The template's own text (expressions too, which may be copied unchanged)
// is made of URI characters and braces, "%" aside.
bool isURITemplateText(std::string_view templateText) {
  for (char c : templateText) {
    if (c != '{' && c != '}' && !isURICharacter(c)) return false;
  }
  return true;
}

bool isURIText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isURICharacter(text[i]) && text[i] != '{' && text[i] != '}') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pk_fuzz::text(data, size);
  const auto lineEnd = input.find('\n');
  const std::string_view templateText = input.substr(0, lineEnd);
  platform::Dictionary values;
  if (lineEnd != std::string_view::npos) {
    const auto parsed = platform::json::parseDictionary(input.substr(lineEnd + 1));
    if (parsed.ok()) values = **parsed;
  }
  std::string expanded;
  try {
    expanded = BNXURITemplate::expandTemplate(templateText, values);
  } catch (const BNXURITemplateUnsupported&) {
    return 0;  // a template or value type no query class uses: refused, not expanded
  }
  if (templateText.find('{') == std::string_view::npos) {
    PK_FUZZ_CHECK(expanded == templateText, "text without expressions expanded to other text");
  }
  if (isURITemplateText(templateText)) {
    PK_FUZZ_CHECK(isURIText(expanded), "an expansion with characters no URI may hold: " + expanded);
  }
  return 0;
}
