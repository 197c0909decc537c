/*
 * Turns JSON text into a tree of Values in one forward pass, with an explicit stack of open
 * containers in place of recursion. The parse overloads hand the text to a Reader, whose loop
 * alternates between starting a value and handing a completed one to the innermost container. The
 * reading methods share one cursor, which on success stands just past what was consumed, and they
 * report trouble by storing an error and returning false. The top-level type is checked after a
 * successful read, so a syntax error is reported ahead of a refused fragment.
 */
#include "platform/json/JSONReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Utf8.h"
#include "platform/json/JSONError.h"

namespace platform::json {
namespace {

// A strict RFC 8259 reader that builds Values as it goes, without recursion.
//
// Allocation is what costs here, so: an array's elements wait on one shared
// scratch stack and move into a vector of exactly their number when the
// array closes; a string without escapes is made in one step from the text;
// a dictionary is filled in place, each key found once.
class Reader {
 public:
  // The text is viewed, not copied, so it must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Good for one call per reader, since nothing rewinds the cursor or clears the stacks. `root` is
  // assigned before the check for trailing text, so it counts only when this returns true.
  bool read(Value& root) {
    skipBOM();
    skipWhitespace();
    Value v;  // the value just completed
    while (true) {
      // A value starts here.
      if (at_ >= text_.size()) return fail("unexpected end of the text");
      char c = text_[at_];
      if (c == '[' || c == '{') {
        if (!open(c == '{')) return false;
        skipWhitespace();
        // An immediate closer is accepted only here, right after the opening bracket. After a
        // comma a value or key must follow, so "[1,]" fails with "expected a value".
        if (at_ < text_.size() && text_[at_] == closer(stack_.back())) {
          ++at_;
          v = close();
        } else {
          if (stack_.back().dict && !readKey(stack_.back())) return false;
          continue;
        }
      } else if (!readScalar(v)) {
        return false;
      }
      // A value is complete: hand it to its container, then close what ends
      // here, until a ',' asks for the next value.
      while (true) {
        if (stack_.empty()) {
          root = std::move(v);
          skipWhitespace();
          return at_ == text_.size() || fail("text after the end of the value");
        }
        // Fetched anew on each pass, because close() pops the frame the previous reference named.
        Frame& top = stack_.back();
        if (top.dict) {
          *top.slot = std::move(v);
        } else {
          scratch_.push_back(std::move(v));
        }
        skipWhitespace();
        if (at_ >= text_.size()) return fail("unexpected end of the text");
        if (text_[at_] == ',') {
          ++at_;
          skipWhitespace();
          if (top.dict && !readKey(top)) return false;
          break;
        }
        if (text_[at_] != closer(top)) return fail(top.dict ? "expected ',' or '}'" : "expected ',' or ']'");
        ++at_;
        // The closed container is itself a completed value, so the inner loop goes round again:
        // both closers of "[[1]]" are handled without returning to the outer loop.
        v = close();
      }
    }
  }

  // Null until something fails; parse returns it when read() gives false.
  ErrorRef error;

 private:
  // An open container. An array's elements wait on `scratch_` from
  // `scratchBase` on; a dictionary is filled in place, `slot` being the
  // entry of the key just read.
  struct Frame {
    Value dictionary;  // absent for an array
    Dictionary* dict;  // null for an array
    // Points into the dictionary's storage, not into the frame, so it survives stack_ growing
    // while nested containers are read. The dictionary gains no other key until this value is
    // stored.
    Value* slot;
    std::size_t scratchBase;
  };

  static char closer(const Frame& f) { return f.dict ? '}' : ']'; }

  bool open(bool isDictionary) {
    // Checked before pushing, so exactly kMaxDepth open containers are accepted and the next one
    // is refused.
    if (stack_.size() >= kMaxDepth) {
      error = makeError(kTooDeep, "The JSON text nests deeper than " + std::to_string(kMaxDepth) + " levels.");
      return false;
    }
    ++at_;
    if (isDictionary) {
      auto dict = std::make_shared<Dictionary>();
      // Taken before the move below empties `dict`; from then on the frame's Value keeps the
      // dictionary alive.
      Dictionary* raw = dict.get();
      stack_.push_back(Frame{Value(std::move(dict)), raw, nullptr, 0});
    } else {
      // Elements below this mark belong to arrays further out. In "[1,[2,3],4]" the inner array
      // has base 1, takes 2 and 3 off the top when it closes, and is then pushed as the outer
      // array's second element.
      stack_.push_back(Frame{Value(), nullptr, nullptr, scratch_.size()});
    }
    return true;
  }

  // Ends the innermost container and returns it.
  Value close() {
    Frame& top = stack_.back();
    Value done;
    if (top.dict) {
      done = std::move(top.dictionary);
    } else {
      auto array = std::make_shared<Array>(std::make_move_iterator(scratch_.begin() + static_cast<std::ptrdiff_t>(top.scratchBase)),
                                           std::make_move_iterator(scratch_.end()));
      // Drops the moved-from elements and leaves those of the enclosing arrays in place.
      scratch_.resize(top.scratchBase);
      done = Value(std::move(array));
    }
    // Comes last because `top` refers into stack_ and dangles after the pop.
    stack_.pop_back();
    return done;
  }

  // Reads `"key" :` and makes the entry the next value goes to.
  bool readKey(Frame& top) {
    if (at_ >= text_.size() || text_[at_] != '"') return fail("expected a key in double quotes");
    // May view buffer_, which the next string overwrites, so the key is looked up and copied
    // before any value is read.
    std::string_view key;
    if (!readString(key)) return false;
    skipWhitespace();
    if (at_ >= text_.size() || text_[at_] != ':') return fail("expected ':' after a key");
    ++at_;
    skipWhitespace();
    // Gives either the matching entry or the place to insert, so the hinted insertion needs no
    // second search.
    auto it = top.dict->lower_bound(key);
    if (it != top.dict->end() && it->first == key) {
      it->second = Value();  // the last duplicate wins
    } else {
      it = top.dict->emplace_hint(it, std::string(key), Value());
    }
    top.slot = &it->second;
    return true;
  }

  // Needs at_ inside the text, which read() has checked. The first byte alone settles the kind of
  // value.
  bool readScalar(Value& out) {
    char c = text_[at_];
    switch (c) {
      case '"': {
        std::string_view s;
        if (!readString(s)) return false;
        out = Value(s);
        return true;
      }
      case 't': return readLiteral("true", Value(true), out);
      case 'f': return readLiteral("false", Value(false), out);
      case 'n': return readLiteral("null", Value(Value::null), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return readNumber(out);
        return fail("expected a value");
    }
  }

  bool readLiteral(std::string_view word, Value v, Value& out) {
    // Compares just the word's length, so "truex" passes here and the 'x' is refused by read(),
    // which expects a separator, a closer or the end.
    if (text_.substr(at_, word.size()) != word) return fail("invalid literal");
    at_ += word.size();
    out = std::move(v);
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Integers keep their kind (Int, UInt beyond int64); a fraction or an
  // exponent makes a Double, as does an integer beyond 64 bits.
  bool readNumber(Value& out) {
    const std::size_t start = at_;
    bool negative = text_[at_] == '-';
    if (negative) ++at_;
    if (at_ >= text_.size() || !isDigit(text_[at_])) return fail("expected a digit");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero ends the integer part: in "012" the number is 0, and read() then refuses the
    // '1'.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && isDigit(text_[at_])) {
        unsigned digit = static_cast<unsigned>(text_[at_] - '0');
        // Tests before multiplying. With 1844674407370955161 so far, a further 5 gives exactly the
        // uint64 maximum and passes, while a 6 sets the flag. The magnitude may wrap after that,
        // but it is no longer used.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++at_;
      }
    }
    bool real = false;
    if (at_ < text_.size() && text_[at_] == '.') {
      real = true;
      ++at_;
      if (at_ >= text_.size() || !isDigit(text_[at_])) return fail("expected a digit after '.'");
      while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      real = true;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || !isDigit(text_[at_])) return fail("expected a digit in the exponent");
      while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    }
    if (!real && !overflow) {
      if (!negative) {
        out = Value(static_cast<unsigned long long>(magnitude));
        return true;
      }
      // The negative side reaches one further than the positive: -9223372036854775808 is still an
      // Int, and -9223372036854775809 goes on to become a Double. Subtracting from zero in
      // unsigned arithmetic avoids negating a signed minimum, which would overflow.
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = Value(static_cast<long long>(0 - magnitude));
        return true;
      }
    }
    double d = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // Independent of the locale, but it would also take forms JSON forbids, such as "1.", so the
    // grammar is checked by hand above.
    auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc::result_out_of_range) {
      // from_chars gives the same code for too large and too small. "1e400" is refused, while
      // "-1e-400" becomes zero with its sign kept.
      if (!underflows(std::string_view(first, static_cast<std::size_t>(last - first)))) {
        // Steps back onto the number's last byte, so that the offset names it and not the byte
        // after.
        --at_;
        return fail("number overflow");
      }
      d = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
      return fail("invalid number");
    }
    out = Value(d);
    return true;
  }

  // Whether an out-of-range number is too small rather than too large: the
  // decimal place of its first significant digit, moved by the exponent.
  static bool underflows(std::string_view number) {
    long integerDigits = 0, index = 0, firstSignificant = -1;
    bool afterPoint = false;
    std::size_t i = number[0] == '-' ? 1 : 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
      if (number[i] == '.') {
        afterPoint = true;
        continue;
      }
      if (!afterPoint) ++integerDigits;
      // An index among the digits alone, with sign and point left out.
      if (firstSignificant < 0 && number[i] != '0') firstSignificant = index;
      ++index;
    }
    long exponent = 0;
    if (i < number.size()) {
      ++i;
      bool negativeExponent = number[i] == '-';
      if (number[i] == '+' || number[i] == '-') ++i;
      // The cap keeps a very long exponent from overflowing the long.
      for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000L);
      if (negativeExponent) exponent = -exponent;
    }
    // Place 0 is the units digit. "0.001e-400" has one integer digit and its first significant
    // digit at index 3, so 1 - 1 - 3 - 400 = -403, too small; "123e400" gives 3 - 1 - 0 + 400 =
    // 402, too large.
    return integerDigits - 1 - firstSignificant + exponent < 0;
  }

  // Reads a string at text_[at_] == '"'. The result views the text itself
  // when it has no escapes, else the reader's buffer (valid until the next
  // string is read).
  bool readString(std::string_view& out) {
    ++at_;
    const std::size_t start = at_;
    // Fast path: plain ASCII up to the closing quote.
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      // Escapes and non-ASCII bytes need the slow path; control characters go there to be refused.
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++at_;
    }
    // Keeps the plain prefix already scanned; the byte that stopped the fast path is examined
    // again below.
    buffer_.assign(text_.data() + start, at_ - start);
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        out = buffer_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string; it must be escaped");
      if (c >= 0x80) {
        // Checking whole sequences here means that a stray continuation byte or a sequence cut
        // short by the quote is caught, not copied.
        std::size_t n = detail::utf8SequenceLength(text_, at_);
        if (n == 0) return fail("ill-formed UTF-8 in a string");
        buffer_.append(text_.data() + at_, n);
        at_ += n;
        continue;
      }
      if (c != '\\') {
        // Gathers a stretch of plain ASCII for a single append, stopping at a byte that one of the
        // other branches must judge.
        std::size_t run = at_;
        while (run < text_.size()) {
          auto r = static_cast<unsigned char>(text_[run]);
          if (r == '"' || r == '\\' || r < 0x20 || r >= 0x80) break;
          ++run;
        }
        buffer_.append(text_.data() + at_, run - at_);
        at_ = run;
        continue;
      }
      if (!readEscape()) return false;
    }
    return fail("unexpected end of the text in a string");
  }

  bool readEscape() {
    ++at_;  // the backslash
    if (at_ >= text_.size()) return fail("unexpected end of the text in an escape");
    char e = text_[at_++];
    switch (e) {
      case '"': buffer_.push_back('"'); return true;
      case '\\': buffer_.push_back('\\'); return true;
      case '/': buffer_.push_back('/'); return true;
      case 'b': buffer_.push_back('\b'); return true;
      case 'f': buffer_.push_back('\f'); return true;
      case 'n': buffer_.push_back('\n'); return true;
      case 'r': buffer_.push_back('\r'); return true;
      case 't': buffer_.push_back('\t'); return true;
      case 'u': break;
      // Goes back onto the escape letter, so that fail() reports its offset.
      default: --at_; return fail("invalid escape");
    }
    unsigned code = 0;
    if (!readHex4(code)) return false;
    // Tested before the high half, since a valid pair consumes its low half below and never brings
    // it here.
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("a low surrogate without its high surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (text_.substr(at_, 2) != "\\u") return fail("a high surrogate without its low surrogate");
      at_ += 2;
      if (!readHex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its low surrogate");
      // Each half carries ten bits above U+10000: D83D and DE00 give 0x10000 + (0x3D << 10) +
      // 0x200 = U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUTF8(code);
    return true;
  }

  // Accumulates onto `code`, so the caller must pass it in as zero. On a bad digit at_ stays on
  // that byte.
  bool readHex4(unsigned& code) {
    for (int k = 0; k < 4; ++k) {
      if (at_ >= text_.size()) return fail("unexpected end of the text in an escape");
      char h = text_[at_];
      unsigned v;
      if (h >= '0' && h <= '9') v = static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v = static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v = static_cast<unsigned>(h - 'A' + 10);
      else return fail("expected four hexadecimal digits after \\u");
      code = code * 16 + v;
      ++at_;
    }
    return true;
  }

  // Expects a code point up to U+10FFFF that is no surrogate, which readEscape has ensured.
  // Continuation bytes carry six bits each: U+20AC becomes E2 82 AC.
  void appendUTF8(unsigned code) {
    if (code < 0x80) {
      buffer_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      buffer_.push_back(static_cast<char>(0xC0 | (code >> 6)));
      buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      buffer_.push_back(static_cast<char>(0xE0 | (code >> 12)));
      buffer_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      buffer_.push_back(static_cast<char>(0xF0 | (code >> 18)));
      buffer_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      buffer_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  void skipWhitespace() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++at_;
    }
  }

  // A byte order mark before the text is ignored, as RFC 8259 allows.
  void skipBOM() {
    // The mark stays part of text_, so reported offsets count its three bytes.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
  }

  // The offset counts the bytes read up to and including the one at fault.
  bool fail(const char* reason) {
    // The first error stands; later calls cannot replace it.
    if (error) return false;
    // When the text ends too early, this is one more than its length.
    std::size_t offset = at_ + 1;
    error = makeError(kSyntaxError, "The data is not valid JSON at offset " + std::to_string(offset) + ": " + reason + ".",
                      offset);
    return false;
  }

  std::string_view text_;
  // Never exceeds text_.size(). The substr calls starting at at_ rely on this, as they would throw
  // beyond it.
  std::size_t at_ = 0;
  std::vector<Frame> stack_;
  std::vector<Value> scratch_;
  std::string buffer_;
};

}  // namespace

Result<Value> parse(std::string_view text, ReadOptions options) {
  Reader reader(text);
  Value root;
  // Building the tree allocates throughout, so exhausted memory is caught here once and returned
  // as an error value.
  try {
    if (!reader.read(root)) return reader.error;
  } catch (const std::bad_alloc&) {
    return makeError(kSyntaxError, "Not enough memory to read the JSON text.");
  }
  if (!options.allowFragments && !root.isArray() && !root.isDictionary()) {
    return makeError(kFragmentNotAllowed, "The JSON text's top level is not an array or a dictionary.");
  }
  return root;
}

Result<Value> parse(const Bytes& bytes, ReadOptions options) {
  // Views the bytes in place, without a copy before parsing.
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

Result<DictionaryRef> parseDictionary(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  // parse ran with its default options and has already refused a bare scalar with
  // kFragmentNotAllowed, so an array is what ends up here.
  if (!parsed->isDictionary()) return makeError(kUnexpectedType, "The JSON text's top level is not a dictionary.");
  return parsed->dictionaryRef();
}

Result<ArrayRef> parseArray(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  // As in parseDictionary, scalars were refused earlier, which leaves a dictionary as the
  // mismatch.
  if (!parsed->isArray()) return makeError(kUnexpectedType, "The JSON text's top level is not an array.");
  return parsed->arrayRef();
}

}  // namespace platform::json
