#pragma once
// URI templates in the manner of RFC 6570, as the REST client needs them:
// query path templates ("v1beta1/{+name}/files") and URL query strings
// ("{?filter,pageSize}") expand against a dictionary of values.
//
// Supported operators: none, "+", ".", "/", ";", "?". Extensions: default
// values ("{var=text}", kept for the rest of the one template), the named
// explode marker "+" ("{?list+}" gives "list=a&list=b") and the suffix
// modifier "^" (parsed, like the prefix modifier ":", but refused on a
// variable that has a value). Departures from the RFC: "#" and "&" are not
// operators (they start the variable's name); reserved expansion
// percent-encodes "%" too; dictionary keys come in sorted order; an
// expression naming no variable is copied unchanged.
//
// Values: strings, numbers (booleans give "true"/"false"), arrays of strings
// and numbers, dictionaries of string values. An empty array or dictionary
// counts as absent.
//
// Path variables (the names a caller passes as such) fill a URL's path: their
// reserved expansion keeps "/" but escapes "?", "#", "[" and "]", so a value
// never reaches the query or the fragment.
//
// Stateless apart from character sets made once; safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

// Raised when an expression cannot be expanded. It marks a fault in a query
// class (its template or its parameter types), never bad input from a server.
class BNXURITemplateUnsupported : public std::runtime_error {
 public:
  explicit BNXURITemplateUnsupported(const std::string& reason) : std::runtime_error(reason) {}
  [[nodiscard]] static constexpr const char* name() { return "BNXURITemplateUnsupported"; }
  [[nodiscard]] std::string reason() const { return what(); }
};

class BNXURITemplate {
 public:
  // One variable of an expression, as parsed.
  struct VariableDescription {
    std::string variable;
    std::optional<char> explode;       // '*' or '+'
    std::optional<char> partial;       // ':' or '^', only with a length
    std::int64_t partialValue = 0;
  };
  using DefaultValues = std::optional<std::map<std::string, std::string, std::less<>>>;

  // What the per-value steps need to know of their expression.
  struct ExpansionInfo {
    char expressionOperator = 0;  // 0: none
    std::string joiner;
    bool allowReservedInEscape = false;
    std::optional<char> explode;
    bool pathVariable = false;
  };
  using PathVariables = std::vector<std::string>;

  // The expansion of the template. Throws BNXURITemplateUnsupported.
  [[nodiscard]] static std::string expandTemplate(std::string_view templateText, const platform::Dictionary& values,
                                                  const PathVariables& pathVariables = {});
  // The names of the variables the template's expressions name, in order.
  [[nodiscard]] static std::vector<std::string> variableNames(std::string_view templateText);

  // The steps of expandTemplate, usable on their own.
  [[nodiscard]] static bool parseExpression(std::string_view expression, char& expressionOperator,
                                            std::vector<VariableDescription>& variables, DefaultValues& defaultValues);
  [[nodiscard]] static std::string expandVariables(const std::vector<VariableDescription>& variables,
                                                   char expressionOperator, const platform::Dictionary& values,
                                                   const DefaultValues& defaultValues,
                                                   const PathVariables& pathVariables = {});
  [[nodiscard]] static std::optional<std::string> expandString(const std::string& value, const std::string& variableName,
                                                               const ExpansionInfo& info);
  [[nodiscard]] static std::optional<std::string> expandArray(const platform::Array& value,
                                                              const std::string& variableName,
                                                              const ExpansionInfo& info);
  [[nodiscard]] static std::optional<std::string> expandDictionary(const platform::Dictionary& value,
                                                                   const std::string& variableName,
                                                                   const ExpansionInfo& info);
};

// Percent-encodes every character but the unreserved ones; with `reserved`
// the characters :/?#[]@!$&'()*+,;= stay as well.
[[nodiscard]] std::string EscapeString(std::string_view text, bool reserved);
// Percent-decodes UTF-8 text; nullopt when a sequence does not decode.
[[nodiscard]] std::optional<std::string> UnescapeString(std::string_view text);
// "true"/"false" for booleans, plain decimal text for other numbers.
[[nodiscard]] std::string StringFromNSNumber(const platform::Value& number);
