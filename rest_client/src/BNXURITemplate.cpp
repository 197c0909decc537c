#include "rest_client/BNXURITemplate.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/foundation/percent_encoding.h"

using platform::Value;

namespace {

// Characters taken as an operator when they come first in an expression. The last three parse but
// have no case in expandVariables, which throws for them; a character not listed here becomes part
// of the variable name.
constexpr std::string_view kOperators = "+./;?|!@";
constexpr std::string_view kExplodeMarkers = "*+";
constexpr std::string_view kPartialMarkers = ":^";
constexpr std::string_view kReservedCharacters = ":/?#[]@!$&'()*+,;=";

// For ordinary expansion: reserved characters are taken out of the allowed set, so a "/" inside a
// value becomes "%2F" and cannot be mistaken for a path separator. Built once, on first use.
const platform::AllowedCharacters& unreservedSet() {
  static const platform::AllowedCharacters set =
      platform::AllowedCharacters::of(platform::CharacterSet::URLQueryAllowed).removing(kReservedCharacters);
  return set;
}

// For the "+" operator: reserved characters stay as they are, so the value "a/b" keeps its slash.
const platform::AllowedCharacters& reservedSet() {
  static const platform::AllowedCharacters set =
      platform::AllowedCharacters::of(platform::CharacterSet::URLQueryAllowed).adding(kReservedCharacters);
  return set;
}

// Reserved expansion of a path variable: what would end the path ("?", "#")
// or has no place in one ("[", "]") is escaped too.
const platform::AllowedCharacters& pathReservedSet() {
  static const platform::AllowedCharacters set = reservedSet().removing("?#[]");
  return set;
}

std::string escaped(std::string_view text, const BNXURITemplate::ExpansionInfo& info) {
  if (info.allowReservedInEscape && info.pathVariable) return platform::percentEncode(text, pathReservedSet());
  return EscapeString(text, info.allowReservedInEscape);
}

bool isEmptyContainer(const Value& v) { return (v.isArray() || v.isDictionary()) && v.size() == 0; }

std::string join(const std::vector<std::string>& pieces, std::string_view joiner) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += joiner;
    out += pieces[i];
  }
  return out;
}

// Leading optional sign and digits, like the platform's integer reading of text.
std::int64_t leadingInteger(std::string_view text) {
  std::int64_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // from_chars reads a minus sign but not a plus sign, so the plus is skipped by hand. Without
  // digits, or when the number does not fit, value stays 0; "12ab" gives 12.
  if (i < text.size() && text[i] == '+') ++i;
  std::from_chars(text.data() + i, text.data() + text.size(), value);
  return value;
}

const char* typeName(const Value& v) { return platform::kindName(v.kind()); }

// Array items can only be strings or numbers; a nested array or dictionary throws, with the whole
// array in the message.
std::string itemText(const Value& item, const std::string& name, const platform::Array& array) {
  if (item.isString()) return item.string();
  if (item.isNumber()) return StringFromNSNumber(item);
  throw BNXURITemplateUnsupported("Variable '" + name + "' returned NSArray with unsupported type (" +
                                  typeName(item) + "), array: " + Value(array).debugDescription());
}

}  // namespace

std::string EscapeString(std::string_view text, bool reserved) {
  return platform::percentEncode(text, reserved ? reservedSet() : unreservedSet());
}

std::optional<std::string> UnescapeString(std::string_view text) { return platform::percentDecode(text); }

std::string StringFromNSNumber(const Value& number) {
  // Booleans are tested first so that they come out as words and not as digits. Unsigned values
  // come before the general integer case because those above the signed 64-bit maximum would not
  // survive intValue.
  if (number.isBool()) return number.boolValue() ? "true" : "false";
  if (number.kind() == Value::Kind::UInt) return std::to_string(number.uintValue());
  if (number.isInteger()) return std::to_string(number.intValue());
  double d = number.doubleValue();
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same double, whatever the locale, so
  // 0.1 gives "0.1". Such text is far shorter than the buffer.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, r.ptr);
}

namespace {

// Walks the template as the expander reads it: literal text, and expressions
// (the text after a "{" up to its "}" or the end; `closed` says which).
template <class Literal, class Expression>
void walkTemplate(std::string_view t, Literal&& literal, Expression&& expression) {
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t brace = t.find('{', pos);
    if (brace == std::string_view::npos) {
      literal(t.substr(pos));
      break;
    }
    literal(t.substr(pos, brace - pos));
    pos = brace + 1;
    std::size_t close = t.find('}', pos);
    std::string_view text = t.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos);
    if (text.empty()) {
      // "{}" or a lone "{" at the end: the "}" comes along with the next literal text.
      if (pos < t.size()) literal("{");
      continue;
    }
    pos += text.size();
    bool closed = pos < t.size() && t[pos] == '}';
    if (closed) ++pos;
    expression(text, closed);
  }
}

}  // namespace

std::string BNXURITemplate::expandTemplate(std::string_view t, const platform::Dictionary& values,
                                           const PathVariables& pathVariables) {
  std::string result;
  result.reserve(t.size());
  DefaultValues defaults;
  walkTemplate(
      t, [&](std::string_view text) { result.append(text); },
      [&](std::string_view expression, bool closed) {
        char op = 0;
        std::vector<VariableDescription> variables;
        if (parseExpression(expression, op, variables, defaults)) {
          result += expandVariables(variables, op, values, defaults, pathVariables);
        } else {
          result += '{';
          result.append(expression);
          if (closed) result += '}';
        }
      });
  return result;
}

std::vector<std::string> BNXURITemplate::variableNames(std::string_view t) {
  std::vector<std::string> names;
  DefaultValues defaults;
  walkTemplate(
      t, [](std::string_view) {},
      [&](std::string_view expression, bool) {
        char op = 0;
        std::vector<VariableDescription> variables;
        if (!parseExpression(expression, op, variables, defaults)) return;
        for (auto& variable : variables) names.push_back(std::move(variable.variable));
      });
  return names;
}

// Reads "?a=5,b*" as operator "?", variable a with default "5" and variable b with explode marker
// "*". Unusable pieces are skipped one by one, and the result is false only when no variable is
// left.
bool BNXURITemplate::parseExpression(std::string_view expression, char& op, std::vector<VariableDescription>& variables,
                                     DefaultValues& defaults) {
  op = 0;
  if (expression.empty()) return false;
  if (kOperators.find(expression.front()) != std::string_view::npos) {
    op = expression.front();
    expression.remove_prefix(1);
    if (expression.empty()) return false;
  }
  std::size_t start = 0;
  while (start <= expression.size()) {
    std::size_t comma = expression.find(',', start);
    std::string_view piece =
        expression.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Going one past the end stops the loop after the last piece. A trailing comma leaves start
    // equal to the size, which gives one more, empty piece that is skipped.
    start = comma == std::string_view::npos ? expression.size() + 1 : comma + 1;
    if (piece.empty()) continue;

    std::optional<std::string> defaultValue;
    // The default is cut off before markers are looked for, so in "a=b*" the star belongs to the
    // default. Commas have already split the expression, so a comma in a default must be
    // percent-encoded.
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      defaultValue = UnescapeString(piece.substr(eq + 1));
      piece = piece.substr(0, eq);
      if (piece.empty()) continue;
    }
    VariableDescription description;
    if (kExplodeMarkers.find(piece.back()) != std::string_view::npos) {
      description.explode = piece.back();
      piece.remove_suffix(1);
      if (piece.empty()) continue;
    }
    // An exploded variable is not searched for a partial marker, so a ":" or "^" in it stays in
    // the name.
    if (!description.explode) {
      if (auto mark = piece.find_first_of(kPartialMarkers); mark != std::string_view::npos) {
        std::string_view length = piece.substr(mark + 1);
        if (!length.empty()) {
          description.partial = piece[mark];
          description.partialValue = leadingInteger(length);
        }
        piece = piece.substr(0, mark);
        if (piece.empty()) continue;
      }
    }
    // A name whose escapes do not decode names nothing that can be looked up.
    auto name = UnescapeString(piece);
    if (!name) continue;
    description.variable = *name;
    if (defaultValue) {
      // A later default for the same name replaces the earlier one, also for the expressions that
      // follow.
      if (!defaults) defaults.emplace();
      (*defaults)[*name] = *defaultValue;
    }
    variables.push_back(std::move(description));
  }
  return !variables.empty();
}

std::string BNXURITemplate::expandVariables(const std::vector<VariableDescription>& variables, char op,
                                            const platform::Dictionary& values, const DefaultValues& defaults,
                                            const PathVariables& pathVariables) {
  std::string prefix;
  std::string joiner = ",";
  bool reserved = false;
  switch (op) {
    case 0: break;
    case '+': reserved = true; break;
    case '.': prefix = "."; joiner = "."; break;
    case '/': prefix = "/"; joiner = "/"; break;
    case ';': prefix = ";"; joiner = ";"; break;
    case '?': prefix = "?"; joiner = "&"; break;
    default: throw BNXURITemplateUnsupported(std::string("Unknown expression operator '") + op + "'");
  }
  std::vector<std::string> pieces;
  for (const auto& description : variables) {
    Value value;
    if (auto it = values.find(description.variable); it != values.end()) value = it->second;
    if (isEmptyContainer(value)) value = Value();
    if (value.isAbsent() && defaults) {
      if (auto it = defaults->find(description.variable); it != defaults->end()) value = Value(it->second);
    }
    if (value.isAbsent()) continue;

    const bool pathVariable =
        std::find(pathVariables.begin(), pathVariables.end(), description.variable) != pathVariables.end();
    ExpansionInfo info{op, joiner, reserved, description.explode, pathVariable};
    std::optional<std::string> text;
    if (value.isString()) {
      text = expandString(value.string(), description.variable, info);
    } else if (value.isNumber()) {
      text = expandString(StringFromNSNumber(value), description.variable, info);
    } else if (value.isArray()) {
      text = expandArray(*value.arrayRef(), description.variable, info);
    } else if (value.isDictionary()) {
      text = expandDictionary(*value.dictionaryRef(), description.variable, info);
    } else {
      throw BNXURITemplateUnsupported(std::string("Variable returned unsupported type (") + typeName(value) + ")");
    }
    if (!text) continue;
    if (description.partial) {
      throw BNXURITemplateUnsupported(std::string("Unsupported partial on expansion ") + *description.partial);
    }
    pieces.push_back(std::move(*text));
  }
  std::string joined = join(pieces, joiner);
  if (!prefix.empty() && !joined.empty()) return prefix + joined;
  return joined;
}

std::optional<std::string> BNXURITemplate::expandString(const std::string& value, const std::string& name,
                                                        const ExpansionInfo& info) {
  std::string text = escaped(value, info);
  if (info.expressionOperator == ';' || info.expressionOperator == '?') {
    return value.empty() ? name : name + "=" + text;
  }
  return text;
}

std::optional<std::string> BNXURITemplate::expandArray(const platform::Array& array, const std::string& name,
                                                       const ExpansionInfo& info) {
  bool named = info.expressionOperator == ';' || info.expressionOperator == '?';
  char pairSeparator = named ? '=' : '.';
  std::vector<std::string> items;
  for (const auto& item : array) {
    std::string text = escaped(itemText(item, name, array), info);
    if (info.explode == '+') text = name + pairSeparator + text;
    items.push_back(std::move(text));
  }
  if (items.empty()) return std::nullopt;
  std::string joined = join(items, info.explode ? std::string_view(info.joiner) : std::string_view(","));
  if (info.expressionOperator == '?' && !info.explode) return name + "=" + joined;
  return joined;
}

std::optional<std::string> BNXURITemplate::expandDictionary(const platform::Dictionary& dictionary,
                                                            const std::string& name, const ExpansionInfo& info) {
  bool named = info.expressionOperator == ';' || info.expressionOperator == '?';
  std::string separator = !info.explode ? "," : (named ? "=" : info.joiner);
  std::vector<std::string> pieces;
  // platform::Dictionary is ordered by plain string comparison already.
  for (const auto& [key, value] : dictionary) {
    std::string text;
    if (value.isString()) {
      text = value.string();
    } else if (value.isNumber()) {
      text = StringFromNSNumber(value);
    } else {
      throw BNXURITemplateUnsupported(std::string("Variable returned unsupported type (") + typeName(value) + ")");
    }
    std::string k = escaped(key, info);
    std::string w = escaped(text, info);
    if (info.explode == '+') k = name + "." + k;
    pieces.push_back(named && w.empty() ? k : k + separator + w);
  }
  if (pieces.empty()) return std::nullopt;
  std::string joined = join(pieces, info.explode ? std::string_view(info.joiner) : std::string_view(","));
  if (info.expressionOperator == '?' && !info.explode) return name + "=" + joined;
  return joined;
}
