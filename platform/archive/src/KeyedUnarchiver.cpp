/*
 * Reads an archive in two steps: readRoot checks the size and magic and parses all the JSON, then
 * decodeTree and decodeObjectTree turn the tagged tree into values and objects. Registered
 * decoders run in the middle of that walk and call the decode methods on the same coder, which
 * look in keys_ for the object being read and count levels from depth_. The first failure sets
 * failed_, later steps give nothing, and the static calls log the reason and answer none.
 */
#include "platform/archive/KeyedUnarchiver.h"

#include <cmath>
#include <exception>
#include <limits>

#include "platform/archive/KeyedArchiver.h"
#include "platform/error.h"
#include "platform/foundation/base64.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"

namespace platform::archive {
namespace {

// The single entry of a one-key tagged form, or null.
const std::pair<const std::string, Value>* singleEntry(const Dictionary& d) {
  // Points into the dictionary, so it is valid only as long as the dictionary is.
  return d.size() == 1 ? &*d.begin() : nullptr;
}

std::string joined(const ClassNames& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Keeps true and false from being read as 1 and 0.
bool isRealNumber(const Value& v) { return v.isNumber() && !v.isBool(); }

}  // namespace

void KeyedUnarchiver::failWithReason(std::string reason) {
  if (failed_) return;  // the first reason is the one that explains
  failed_ = true;
  reason_ = std::move(reason);
}

void KeyedUnarchiver::reportFailure() const {
  log::warning("Keyed archive refused: " + (reason_.empty() ? std::string("no value of an accepted kind") : reason_));
}

std::optional<Value> KeyedUnarchiver::readRoot(const Bytes& bytes, KeyedUnarchiver& coder) {
  if (bytes.size() > kMaxArchiveSize) {
    coder.failWithReason("archive of " + std::to_string(bytes.size()) + " bytes is larger than the limit");
    return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // substr shortens to what is there, so an input under five bytes simply does not match. Past
  // this test the text has at least five bytes, and the second substr cannot throw.
  if (text.substr(0, kArchiveMagic.size()) != kArchiveMagic) {
    coder.failWithReason("not a keyed archive of this format");
    return std::nullopt;
  }
  auto parsed = json::parse(text.substr(kArchiveMagic.size()), json::ReadOptions{true});
  if (!parsed) {
    coder.failWithReason("damaged archive (" + parsed.error()->localizedDescription() + ")");
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::shared_ptr<Codable> KeyedUnarchiver::unarchivedObjectOfClasses(const Bytes& bytes, const ClassNames& classes) {
  KeyedUnarchiver coder;
  std::shared_ptr<Codable> object;
  // root lives until the end of this statement, and keys_ points into it no longer than that.
  if (auto root = readRoot(bytes, coder)) object = coder.decodeObjectTree(*root, classes, 1);
  if (coder.failed_ || !object) {
    coder.reportFailure();
    return nullptr;
  }
  return object;
}

Value KeyedUnarchiver::finishValue(const Bytes& bytes, const ClassNames* classes) {
  KeyedUnarchiver coder;
  Value value;
  if (auto root = readRoot(bytes, coder)) value = coder.decodeTree(*root, classes, 1);
  // An archived null comes back as Kind::Null, which is not absent, so a caller can tell it from a
  // failure.
  if (coder.failed_ || value.isAbsent()) {
    coder.reportFailure();
    return Value();
  }
  return value;
}

Value KeyedUnarchiver::unarchivedValue(const Bytes& bytes) { return finishValue(bytes, nullptr); }

Value KeyedUnarchiver::unarchivedValueOfClasses(const Bytes& bytes, const ClassNames& classes) {
  return finishValue(bytes, &classes);
}

bool KeyedUnarchiver::tooDeep(std::size_t depth) {
  // Depth 200 passes and 201 fails the whole archive.
  if (depth <= kMaxNesting) return false;
  failWithReason("nested deeper than " + std::to_string(kMaxNesting) + " levels");
  return true;
}

Value KeyedUnarchiver::decodeTree(const Value& encoded, const ClassNames* classes, std::size_t depth) {
  // Tested before the node is looked at, so the recursion is bounded whatever the input holds.
  if (failed_ || tooDeep(depth)) return Value();
  switch (encoded.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Double:
    case Value::Kind::String: return encoded;
    case Value::Kind::Array: {
      Array out;
      out.reserve(encoded.size());
      for (const Value& item : *encoded.arrayRef()) {
        out.push_back(decodeTree(item, classes, depth + 1));
        // Stops at the first bad item and drops the items already decoded, so no partial array is
        // answered.
        if (failed_) return Value();
      }
      return Value(std::move(out));
    }
    case Value::Kind::Dictionary: break;
    default: failWithReason("damaged archive (unexpected value)"); return Value();
  }
  const Dictionary& d = *encoded.dictionaryRef();
  // A stored dictionary that happens to have the keys "c" and "k" is not taken for an object: it
  // was written as {"m": {"c": ..., "k": ...}}, and the outer dictionary has one key.
  if (d.size() == 2 && d.count("c") && d.count("k")) {
    if (!classes) {
      failWithReason("an object where only plain values are accepted");
      return Value();
    }
    auto object = decodeObjectTree(encoded, *classes, depth);
    return object ? Value(std::static_pointer_cast<Object>(object)) : Value();
  }
  const auto* entry = singleEntry(d);
  if (!entry) {
    failWithReason("damaged archive (untagged dictionary)");
    return Value();
  }
  const auto& [tag, inner] = *entry;
  if (tag == "m" && inner.isDictionary()) {
    Dictionary out;
    for (const auto& [key, item] : *inner.dictionaryRef()) {
      Value decoded = decodeTree(item, classes, depth + 1);
      if (failed_) return Value();
      // The keys arrive in the source dictionary's own order, so the end is offered as the place
      // for each. The hint affects speed only.
      out.emplace_hint(out.end(), key, std::move(decoded));
    }
    return Value(std::move(out));
  }
  if (tag == "b" && inner.isString()) {
    if (auto bytes = base64Decode(inner.string())) return Value(std::move(*bytes));
  } else if (tag == "t" && isRealNumber(inner)) {
    // Whole numbers are accepted too: {"t": 0} is the start of 1970.
    return Value(Date{inner.doubleValue()});
  } else if (tag == "f" && isRealNumber(inner)) {
    // The tag is what brings back the float kind; a bare 1.5 is read as a double.
    return Value(static_cast<float>(inner.doubleValue()));
  } else if (tag == "d" && inner.isString()) {
    const std::string& s = inner.string();
    if (s == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
    if (s == "inf") return Value(std::numeric_limits<double>::infinity());
    if (s == "-inf") return Value(-std::numeric_limits<double>::infinity());
  } else if (tag == "e" && inner.isDictionary()) {
    Value domain = inner["domain"], code = inner["code"];
    // The details dictionary is one level below the error and its items one more, which matches
    // the archiver's two: an error at depth 10 has its items at 12.
    Value info = decodeTree(inner["info"], nullptr, depth + 1);
    if (failed_) return Value();
    // With the three entries found, a size of 3 rules out a fourth. The code must be a signed
    // integer, so 1.5 is refused.
    if (domain.isString() && code.kind() == Value::Kind::Int && info.isDictionary() && inner.size() == 3) {
      ErrorRef error = Error::make(domain.string(), code.intValue(), *info.dictionaryRef());
      return Value(std::const_pointer_cast<Error>(error));
    }
  }
  // Reached by an unknown tag and also by a known one with unusable content: {"b": 5}, base64 that
  // does not decode, or a "d" text other than the three above.
  failWithReason("damaged archive (bad \"" + tag + "\" entry)");
  return Value();
}

std::shared_ptr<Codable> KeyedUnarchiver::decodeObjectTree(const Value& encoded, const ClassNames& classes,
                                                           std::size_t depth) {
  if (failed_ || tooDeep(depth)) return nullptr;
  Value name = encoded["c"], keys = encoded["k"];
  // The shape is checked here although decodeTree has looked at it, because decodeObjectOfClasses
  // passes in whatever node sits under the key, even an array.
  if (!encoded.isDictionary() || encoded.size() != 2 || !name.isString() || !keys.isDictionary()) {
    failWithReason("expected an object of class " + joined(classes));
    return nullptr;
  }
  const std::string& className = name.string();
  // Comes before the decoder is fetched, so the code of a class the caller did not accept never
  // runs.
  if (!ArchiveRegistry::isAllowed(className, classes)) {
    failWithReason("class \"" + className + "\" is not among the accepted classes (" + joined(classes) + ")");
    return nullptr;
  }
  auto decoder = ArchiveRegistry::decoderFor(className);
  // isAllowed passes an accepted name that was never registered; this is where such a name is
  // caught.
  if (!decoder) {
    failWithReason("class \"" + className + "\" is not registered");
    return nullptr;
  }
  // A decoder may read a child object and then more of its own keys, so the parent's keys and
  // depth must come back after the child. The exception is caught before the restore, so that path
  // restores them as well.
  const Dictionary* savedKeys = keys_;
  const std::size_t savedDepth = depth_;
  keys_ = keys.dictionaryRef().get();  // owned by the parsed root, which outlives decoding
  depth_ = depth;
  std::shared_ptr<Codable> object;
  try {
    object = decoder(*this);
  } catch (const std::exception& ex) {
    failWithReason("decoding \"" + className + "\" failed: " + ex.what());
  }
  keys_ = savedKeys;
  depth_ = savedDepth;
  // Has no effect when the decoder or the catch above gave a reason already, since the first one
  // is kept.
  if (!object) failWithReason("the keys of \"" + className + "\" make no object");
  // An object answered after a failed read inside its decoder is dropped here.
  return failed_ ? nullptr : object;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
  // False outside a decoder, where keys_ is null. A key that holds a stored null counts as
  // present.
  return keys_ && keys_->find(key) != keys_->end();
}

Value KeyedUnarchiver::decodeValueOfClasses(const ClassNames& classes, std::string_view key) {
  if (!containsValueForKey(key)) return Value();
  // The keys of an object are one level below it, as the archiver counts them.
  return decodeTree(keys_->find(key)->second, &classes, depth_ + 1);
}

Value KeyedUnarchiver::decodeValue(std::string_view key) {
  if (!containsValueForKey(key)) return Value();
  return decodeTree(keys_->find(key)->second, nullptr, depth_ + 1);
}

std::shared_ptr<Codable> KeyedUnarchiver::decodeObjectOfClasses(const ClassNames& classes, std::string_view key) {
  if (!containsValueForKey(key)) return nullptr;
  return decodeObjectTree(keys_->find(key)->second, classes, depth_ + 1);
}

Value KeyedUnarchiver::typed(std::string_view key, bool (*accepts)(const Value&), const char* what) {
  Value v = decodeValue(key);
  // Absent means a missing key or a failure that already has its reason, so neither is reported
  // again. A stored null is not absent and fails the kind test.
  if (v.isAbsent() || accepts(v)) return v;
  failWithReason("the value under \"" + std::string(key) + "\" is a " + kindName(v.kind()) + ", not " + what);
  return Value();
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
  return typed(key, [](const Value& v) { return v.isBool(); }, "a boolean").boolValue();
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
  // Only the signed integer kind passes; a double is refused even when it is whole, such as 3.0.
  return typed(key, [](const Value& v) { return v.kind() == Value::Kind::Int; }, "an integer").intValue();
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
  // Wider than decodeInt64: integers pass too, and so do NaN and the infinities, which decodeTree
  // has already turned back into doubles.
  return typed(key, isRealNumber, "a number").doubleValue();
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
  return typed(key, [](const Value& v) { return v.isString(); }, "a string").stringIf();
}

BytesRef KeyedUnarchiver::decodeBytes(std::string_view key) {
  return typed(key, [](const Value& v) { return v.isBytes(); }, "bytes").bytes();
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
  return typed(key, [](const Value& v) { return v.isDate(); }, "a date").date();
}

ArrayRef KeyedUnarchiver::decodeArray(std::string_view key) {
  // The items are decoded already, with no tags left in them. An array that holds objects fails
  // here; decodeValueOfClasses reads those.
  return typed(key, [](const Value& v) { return v.isArray(); }, "an array").arrayRef();
}

DictionaryRef KeyedUnarchiver::decodeDictionary(std::string_view key) {
  return typed(key, [](const Value& v) { return v.isDictionary(); }, "a dictionary").dictionaryRef();
}

ErrorRef KeyedUnarchiver::decodeError(std::string_view key) {
  // An error needs no accepted class, because decodeTree rebuilds it from the "e" tag without
  // asking the registry.
  Value v = typed(
      key, [](const Value& v) { return std::dynamic_pointer_cast<const Error>(v.object()) != nullptr; },
      "an error");
  return std::dynamic_pointer_cast<const Error>(v.object());
}

}  // namespace platform::archive

namespace platform::archive {

std::optional<URL> KeyedUnarchiver::decodeURL(std::string_view key) {
  auto text = decodeString(key);
  // No text means a missing key, which is no failure, or a wrong kind, which decodeString has
  // already failed.
  if (!text) return std::nullopt;
  auto url = URL::parse(*text);
  if (!url) failWithReason("the value under \"" + std::string(key) + "\" is not a URL");
  return url;
}

}  // namespace platform::archive
