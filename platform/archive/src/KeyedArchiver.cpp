/*
 * Turns a value or object into a tree of tagged JSON values, then into text behind the magic
 * bytes. encodeTree walks plain values and hands objects to encodeCodable, which runs the object's
 * encodeWithCoder; the encode calls made there come back into the same walk, one level deeper.
 * keys_ and depth_ say which object is being written at the moment. The first failure stays in
 * error_, and finish looks at it before it writes any text.
 */
#include "platform/archive/KeyedArchiver.h"

#include <cmath>

#include "platform/error.h"
#include "platform/foundation/base64.h"
#include "platform/json/JSONError.h"
#include "platform/json/JSONWriter.h"

namespace platform::archive {
namespace {

// The reader knows these forms by their single key: a float 1.5 becomes {"f": 1.5}.
Value tagged(const char* tag, Value inner) { return Value(Dictionary{{tag, std::move(inner)}}); }

}  // namespace

void KeyedArchiver::fail(ErrorCode code, std::string reason) {
  if (!error_) error_ = Error::withDescription(kErrorDomain, code, "The value cannot be archived: " + reason);
}

void KeyedArchiver::failWithReason(std::string reason) { fail(kNotArchivable, std::move(reason)); }

Value KeyedArchiver::encodeTree(const Value& value, std::size_t depth) {
  // After a failure the rest of the walk gives absent placeholders. They never reach the text,
  // because finish tests error_ first.
  if (error_) return Value();
  // Depth 200 still passes and 201 fails. This test is also what ends the walk of an object that
  // holds itself.
  if (depth > kMaxNesting) {
    fail(kTooDeep, "nesting too deep (or an object that holds itself)");
    return Value();
  }
  switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::String: return value;
    case Value::Kind::Double: {
      double d = value.doubleValue();
      // JSON has no such numbers, so they are tested before the float tag; a float that is NaN or
      // infinite takes the "d" form too.
      if (std::isnan(d)) return tagged("d", Value("nan"));
      if (std::isinf(d)) return tagged("d", Value(d > 0 ? "inf" : "-inf"));
      return value.isFloat() ? tagged("f", value) : value;
    }
    case Value::Kind::Bytes: return tagged("b", Value(base64Encode(*value.bytes())));
    case Value::Kind::Date: return tagged("t", Value(value.date()->secondsSince1970));
    case Value::Kind::Array: {
      Array out;
      out.reserve(value.size());
      for (const Value& item : *value.arrayRef()) out.push_back(encodeTree(item, depth + 1));
      return Value(std::move(out));
    }
    case Value::Kind::Dictionary: {
      Dictionary out;
      for (const auto& [key, item] : *value.dictionaryRef()) {
        // An absent entry is dropped, but an absent array item fails the archive below, since
        // leaving it out would shift the items after it. {"a": absent} gives {"m": {}}, while [1,
        // absent] is refused.
        if (!item.isAbsent()) out.emplace(key, encodeTree(item, depth + 1));
      }
      return tagged("m", Value(std::move(out)));
    }
    case Value::Kind::Object: {
      ObjectRef object = value.object();
      if (auto error = std::dynamic_pointer_cast<const Error>(object)) {
        // Details such as a request cannot be archived; keep the rest.
        Dictionary info;
        for (const auto& [key, item] : error->userInfo()) {
          // Each detail is encoded with error_ empty, so a detail that fails costs only its own
          // key and not the whole archive.
          ErrorRef saved = std::move(error_);
          error_ = nullptr;
          Value encoded = encodeTree(item, depth + 2);
          bool skipped = static_cast<bool>(error_);
          error_ = std::move(saved);
          if (!skipped) info.emplace(key, std::move(encoded));
        }
        return tagged("e", Value(Dictionary{{"domain", Value(error->domain())},
                                            {"code", Value(static_cast<long long>(error->code()))},
                                            {"info", tagged("m", Value(std::move(info)))}}));
      }
      if (auto codable = std::dynamic_pointer_cast<const Codable>(object)) return encodeCodable(*codable, depth);
      fail(kNotArchivable, "an object that is not archivable");
      return Value();
    }
    case Value::Kind::Absent: break;
  }
  fail(kNotArchivable, "an absent value");
  return Value();
}

Value KeyedArchiver::encodeCodable(const Codable& object, std::size_t depth) {
  if (depth > kMaxNesting) {
    fail(kTooDeep, "nesting too deep (or an object that holds itself)");
    return Value();
  }
  std::string name = object.archiveClassName();
  if (name.empty()) {
    fail(kNotArchivable, "an object without a class name");
    return Value();
  }
  Dictionary keys;
  // encodeWithCoder may encode a child object, which enters this method again. Restoring both
  // fields lets the parent go on with its own keys: a root at depth 1 sets them to the child's
  // keys and depth 2, and gets its own back afterwards.
  Dictionary* savedKeys = keys_;
  std::size_t savedDepth = depth_;
  keys_ = &keys;
  depth_ = depth;
  object.encodeWithCoder(*this);
  keys_ = savedKeys;
  depth_ = savedDepth;
  return Value(Dictionary{{"c", Value(std::move(name))}, {"k", Value(std::move(keys))}});
}

Result<Bytes> KeyedArchiver::finish(KeyedArchiver& coder, const Value& root) {
  if (coder.error_) return coder.error_;
  // encodeTree does not look inside strings, so text that is not UTF-8 is first noticed here and
  // reported as kInvalidText.
  auto text = json::write(root, json::WriteOptions{false, true});
  if (!text) {
    bool badText = text.error()->code() == json::kInvalidString;
    return Error::withDescription(kErrorDomain, badText ? kInvalidText : kNotArchivable,
                                  "The value cannot be archived: " + text.error()->localizedDescription());
  }
  Bytes bytes;
  bytes.reserve(kArchiveMagic.size() + text->size());
  bytes.insert(bytes.end(), kArchiveMagic.begin(), kArchiveMagic.end());
  bytes.insert(bytes.end(), text->begin(), text->end());
  return bytes;
}

Result<Bytes> KeyedArchiver::archivedData(const Codable& root) {
  KeyedArchiver coder;
  Value encoded = coder.encodeCodable(root, 1);
  return finish(coder, encoded);
}

Result<Bytes> KeyedArchiver::archivedDataWithValue(const Value& value) {
  KeyedArchiver coder;
  Value encoded = coder.encodeTree(value, 1);
  return finish(coder, encoded);
}

Status KeyedArchiver::checkArchivable(const Value& value, std::size_t depth) {
  KeyedArchiver coder;
  // Does the whole encoding and throws the bytes away, since some values are refused only by the
  // JSON writer; it costs as much as a real archive. With depth 3 the value may fill levels 3 to
  // 200, which is 198 of its own.
  Value encoded = coder.encodeTree(value, depth);
  auto bytes = finish(coder, encoded);
  if (!bytes) return bytes.error();
  return {};
}

void KeyedArchiver::encodeValue(const Value& value, std::string_view key) {
  if (!keys_) {
    fail(kNotArchivable, "a key encoded outside encodeWithCoder");
    return;
  }
  // Leaves an earlier value under the same key in place; it does not erase it.
  if (value.isAbsent()) return;
  Value encoded = encodeTree(value, depth_ + 1);
  // The error test keeps a placeholder from a failed walk out of the object's keys.
  if (!error_) keys_->insert_or_assign(std::string(key), std::move(encoded));
}

void KeyedArchiver::encodeObject(const std::shared_ptr<const Codable>& object, std::string_view key) {
  if (object) encodeObject(*object, key);
}

void KeyedArchiver::encodeObject(const Codable& object, std::string_view key) {
  if (!keys_) {
    fail(kNotArchivable, "a key encoded outside encodeWithCoder");
    return;
  }
  // Goes straight to encodeCodable, so the object needs no shared owner, as it would to sit in a
  // Value.
  Value encoded = encodeCodable(object, depth_ + 1);
  if (!error_) keys_->insert_or_assign(std::string(key), std::move(encoded));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { encodeValue(Value(value), key); }
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
  // std::int64_t is long on some platforms and long long on others; the cast gives Value the same
  // type on each.
  encodeValue(Value(static_cast<long long>(value)), key);
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) { encodeValue(Value(value), key); }
void KeyedArchiver::encodeString(std::optional<std::string> value, std::string_view key) {
  if (value) encodeValue(Value(std::move(*value)), key);
}
void KeyedArchiver::encodeURL(const std::optional<URL>& value, std::string_view key) {
  if (value) encodeValue(Value(value->absoluteString()), key);
}

}  // namespace platform::archive
