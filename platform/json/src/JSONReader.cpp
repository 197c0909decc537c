#include "platform/json/JSONReader.h"

#include <nlohmann/json.hpp>

#include <new>
#include <string>
#include <vector>

#include "platform/json/JSONError.h"

namespace platform::json {
namespace {

// Builds Values straight from the parser's events. Each open container keeps
// a raw pointer to its storage (owned by the Value already placed in its
// parent), and a dictionary keeps the slot its next value goes to, so no
// value is looked up twice. Text is copied out of the lexer's buffer rather
// than moved: a copy allocates exactly once and the lexer keeps its capacity.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return put(Value(Value::null)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(json::number_integer_t i) { return put(Value(static_cast<long long>(i))); }
  bool number_unsigned(json::number_unsigned_t u) { return put(Value(static_cast<unsigned long long>(u))); }
  bool number_float(json::number_float_t d, const json::string_t&) { return put(Value(static_cast<double>(d))); }
  bool string(json::string_t& s) { return put(Value(std::string_view(s))); }
  bool binary(json::binary_t&) { return false; }  // never produced by the text lexer

  bool start_object(std::size_t) {
    if (!canNest()) return false;
    auto dict = std::make_shared<Dictionary>();
    Dictionary* raw = dict.get();
    put(Value(std::move(dict)));
    stack_.push_back(Frame{nullptr, raw, nullptr});
    return true;
  }
  bool key(json::string_t& k) {
    Frame& top = stack_.back();
    auto [it, inserted] = top.dict->try_emplace(k);
    if (!inserted) it->second = Value();  // last duplicate wins
    top.slot = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!canNest()) return false;
    auto array = std::make_shared<Array>();
    Array* raw = array.get();
    put(Value(std::move(array)));
    stack_.push_back(Frame{raw, nullptr, nullptr});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's message ends with the text it last read; that may be
    // part of a secret-bearing body, so only the reason is kept.
    std::string reason = ex.what();
    if (auto at = reason.find(": "); at != std::string::npos) reason.erase(0, at + 2);
    if (auto tail = reason.find("; last read"); tail != std::string::npos) reason.erase(tail);
    error_ = makeError(kSyntaxError, "The data is not valid JSON at offset " + std::to_string(position) + ": " + reason,
                       position);
    return false;
  }

  Value root;
  ErrorRef error_;

 private:
  struct Frame {
    Array* array;
    Dictionary* dict;
    Value* slot;
  };

  bool put(Value&& v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (Frame& top = stack_.back(); top.array) {
      top.array->emplace_back(std::move(v));
    } else {
      *top.slot = std::move(v);
    }
    return true;
  }

  bool canNest() {
    if (stack_.size() < kMaxDepth) {
      if (stack_.capacity() == 0) stack_.reserve(32);
      return true;
    }
    error_ = makeError(kTooDeep, "The JSON text nests deeper than " + std::to_string(kMaxDepth) + " levels.");
    return false;
  }

  std::vector<Frame> stack_;
};

}  // namespace

Result<Value> parse(std::string_view text, ReadOptions options) {
  // The lexer takes a NUL byte for the end of the text and would accept
  // whatever follows it ("[1]\0junk"). No JSON text holds a raw NUL
  // (strings must escape it), so one anywhere is a syntax error there.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return makeError(kSyntaxError, "The data is not valid JSON at offset " + std::to_string(nul) + ": a NUL byte.",
                     nul);
  }
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::bad_alloc&) {
    return makeError(kSyntaxError, "Not enough memory to read the JSON text.");
  } catch (const std::exception& ex) {
    return makeError(kSyntaxError, std::string("The data is not valid JSON: ") + ex.what());
  }
  if (!ok) {
    return builder.error_ ? builder.error_ : makeError(kSyntaxError, "The data is not valid JSON.");
  }
  if (!options.allowFragments && !builder.root.isArray() && !builder.root.isDictionary()) {
    return makeError(kFragmentNotAllowed, "The JSON text's top level is not an array or a dictionary.");
  }
  return std::move(builder.root);
}

Result<Value> parse(const Bytes& bytes, ReadOptions options) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

Result<DictionaryRef> parseDictionary(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  if (!parsed->isDictionary()) return makeError(kUnexpectedType, "The JSON text's top level is not a dictionary.");
  return parsed->dictionaryRef();
}

Result<ArrayRef> parseArray(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  if (!parsed->isArray()) return makeError(kUnexpectedType, "The JSON text's top level is not an array.");
  return parsed->arrayRef();
}

}  // namespace platform::json
