/*
 * Walks a Value tree depth first and appends its JSON text to one string. The free write() refuses
 * a bare scalar unless fragments are allowed, then runs a Writer, which dispatches on the kind and
 * recurses through writeArray and writeDictionary. A null ErrorRef means success; the first real
 * error travels straight up and the partial text is dropped. writeBytes and isWritable go through
 * the same write(), so all three apply the same rules.
 */
#include "platform/json/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/json/JSONError.h"
#include "Utf8.h"

namespace platform::json {
namespace {

using detail::utf8SequenceLength;

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // `depth` is the number of containers around the value, 0 at the top. It serves both the nesting
  // limit and the indentation.
  ErrorRef write(const Value& v, std::size_t depth) {
    switch (v.kind()) {
      case Value::Kind::Null: out.append("null"); return nullptr;
      case Value::Kind::Bool: out.append(v.boolValue() ? "true" : "false"); return nullptr;
      case Value::Kind::Int: appendNumber(v.intValue()); return nullptr;
      case Value::Kind::UInt: appendNumber(v.uintValue()); return nullptr;
      case Value::Kind::Double: return writeReal(v);
      case Value::Kind::String: return writeString(v.string());
      case Value::Kind::Array: return writeArray(*v.arrayRef(), depth + 1);
      case Value::Kind::Dictionary: return writeDictionary(*v.dictionaryRef(), depth + 1);
      case Value::Kind::Absent:
      case Value::Kind::Bytes:
      case Value::Kind::Date:
      case Value::Kind::Object: break;
    }
    return makeError(kUnsupportedValue,
                     std::string("A value of kind ") + kindName(v.kind()) + " cannot be written as JSON.");
  }

  std::string out;

 private:
  template <class N>
  void appendNumber(N n) {
    // The longest 64-bit integers take 20 characters. to_chars adds no terminator, so the end
    // comes from its result.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
  }

  ErrorRef writeReal(const Value& v) {
    double d = v.doubleValue();
    if (!std::isfinite(d)) return makeError(kNotFinite, "NaN and infinity cannot be written as JSON.");
    char buf[48];
    // Without a precision, to_chars gives the fewest digits that identify the number in its own
    // type, so the cast matters: a float 0.1 gives 1e-01, but widened to double it would give
    // 1.0000000149011612e-01.
    auto res = v.isFloat() ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    appendShortest(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    return nullptr;
  }

  // `scientific` holds the fewest digits that read back to the same number
  // ("-d.ddde+XX"). Writes it, or the same digits in positional notation when
  // that is not longer; positional notation of an integral number ends in
  // ".0" so that it reads back as a real. (Positional text from the exact
  // binary value would add digits: 123456789012345683968 for 1.2345678901234568e+20.)
  void appendShortest(std::string_view scientific) {
    std::string_view sign = scientific.substr(0, scientific[0] == '-' ? 1 : 0);
    std::string_view rest = scientific.substr(sign.size());
    auto e = rest.find('e');
    int exponent = 0;
    // from_chars takes a '-' but no '+', so a plus sign is stepped over.
    std::from_chars(rest.data() + e + (rest[e + 1] == '+' ? 2 : 1), rest.data() + rest.size(), exponent);
    std::string digits(rest.substr(0, 1));
    // `e` is 1 when there is a single digit and no point, as in "1e+20".
    if (e > 1) digits.append(rest.substr(2, e - 2));
    const int n = static_cast<int>(digits.size());
    std::string positional(sign);
    if (exponent >= n - 1) {
      // 1.5e+03 has digits "15" and exponent 3, so two zeros are added: "1500.0".
      positional.append(digits).append(static_cast<std::size_t>(exponent - (n - 1)), '0').append(".0");
    } else if (exponent >= 0) {
      // 1.25e+01 splits "125" after two digits: "12.5".
      positional.append(digits, 0, static_cast<std::size_t>(exponent) + 1).append(".").append(
          digits, static_cast<std::size_t>(exponent) + 1);
    } else {
      // 1.5e-03 gets two zeros after the point: "0.0015".
      positional.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    }
    // A tie goes to positional: 1e+02 becomes "100.0", but 1e+03 stays, as "1000.0" is longer.
    // Both forms hold a point or an exponent, so the reader makes a Double of either.
    if (positional.size() <= scientific.size()) {
      out.append(positional);
    } else {
      out.append(scientific);
    }
  }

  ErrorRef writeString(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied. Bytes needing no escape are only scanned, then appended
    // in one piece before the next escape or at the end.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        std::size_t n = utf8SequenceLength(s, i);
        // The offset counts bytes within this string, not within the output.
        if (n == 0) return makeError(kInvalidString, "A string is not well-formed UTF-8.", i);
        i += n;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out.append(s.data() + runStart, i - runStart);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      runStart = ++i;
    }
    out.append(s.data() + runStart, s.size() - runStart);
    out.push_back('"');
    return nullptr;
  }

  ErrorRef checkDepth(std::size_t depth) {
    // Also what ends the recursion when a container holds itself.
    if (depth <= kMaxDepth) return nullptr;
    return makeError(kTooDeep, "The value nests deeper than " + std::to_string(kMaxDepth) +
                                   " levels (or a container holds itself).");
  }

  void newline(std::size_t depth) {
    if (!pretty_) return;
    out.push_back('\n');
    out.append(2 * depth, ' ');
  }

  ErrorRef writeArray(const Array& a, std::size_t depth) {
    if (auto e = checkDepth(depth)) return e;
    out.push_back('[');
    bool first = true;
    for (const Value& item : a) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth);
      if (auto e = write(item, depth)) return e;
    }
    // One level less puts the bracket in line with the start of its container; an empty array
    // stays "[]" even when pretty. `depth` is at least 1 here, so the subtraction cannot wrap.
    if (!a.empty()) newline(depth - 1);
    out.push_back(']');
    return nullptr;
  }

  ErrorRef writeDictionary(const Dictionary& d, std::size_t depth) {
    if (auto e = checkDepth(depth)) return e;
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : d) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth);
      // Keys obey the same escaping and UTF-8 rules as string values.
      if (auto e = writeString(key)) return e;
      out.append(pretty_ ? ": " : ":");
      if (auto e = write(item, depth)) return e;
    }
    if (!d.empty()) newline(depth - 1);
    out.push_back('}');
    return nullptr;
  }

  bool pretty_;
};

}  // namespace

Result<std::string> write(const Value& value, WriteOptions options) {
  if (!options.allowFragments && !value.isArray() && !value.isDictionary()) {
    return makeError(kFragmentNotAllowed, "Only an array or a dictionary can be the top level of JSON text.");
  }
  Writer writer(options.pretty);
  if (auto e = writer.write(value, 0)) return e;
  // `out` is a member, so without the move the whole text would be copied.
  return std::move(writer.out);
}

Result<Bytes> writeBytes(const Value& value, WriteOptions options) {
  auto text = write(value, options);
  if (!text) return text.error();
  return Bytes(text->begin(), text->end());
}

bool isWritable(const Value& value, bool allowFragments) {
  // Runs a full compact write and discards the text, so it costs as much as writing.
  return write(value, WriteOptions{false, allowFragments}).ok();
}

}  // namespace platform::json
