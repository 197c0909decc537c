/*
 * Holds the outcome of a batch as three optional dictionaries (successes, failures and response
 * headers), where an absent dictionary is distinct from an empty one in comparisons. The generated
 * getters and setters take the lock and pass whole dictionaries by value, and the methods below go
 * through them rather than touching the fields. Archiving splits successes and failures into a
 * list of keys plus one archive entry per key, which decoding reads back in the same order.
 */
#include "rest_client/BNXBatchResult.h"

#include "rest_client/BNXUtilities.h"

using platform::Value;

namespace {

bool equalOrBothAbsent(const std::optional<platform::Dictionary>& a, const std::optional<platform::Dictionary>& b) {
  // Reached when at least one side is absent, so the result is true just when both are. An absent
  // dictionary and an empty one therefore compare as different.
  if (!a || !b) return !a && !b;
  return BNX_AreEqualOrBothNil(Value(*a), Value(*b));
}

std::size_t countOf(const std::optional<platform::Dictionary>& d) { return d ? d->size() : 0; }

void encodeEntries(platform::archive::KeyedArchiver& coder, const std::optional<platform::Dictionary>& entries,
                   const char* keysKey, const std::string& prefix) {
  // The key list is written even when the dictionary is absent, as an empty array. Archive entries
  // cannot be found again without it, since each one is stored under the prefix joined to its key.
  platform::Array keys;
  if (entries) {
    for (const auto& [key, value] : *entries) keys.emplace_back(key);
  }
  coder.encodeValue(Value(std::move(keys)), keysKey);
  if (!entries) return;
  for (const auto& [key, value] : *entries) {
    // Records go through encodeObject so that they are archived as objects, while other values,
    // such as the null marker, go through encodeValue.
    if (auto object = value.objectAs<BNXObject>()) {
      coder.encodeObject(*object, prefix + key);
    } else {
      coder.encodeValue(value, prefix + key);
    }
  }
}

std::optional<platform::Dictionary> decodeEntries(platform::archive::KeyedUnarchiver& coder, const char* keysKey,
                                                  const std::string& prefix) {
  auto keys = coder.decodeArray(keysKey);
  // An empty list stands for both an absent and an empty dictionary, so an empty one comes back
  // from an archive as absent.
  if (!keys || keys->empty()) return std::nullopt;
  platform::Dictionary entries;
  for (const auto& key : *keys) {
    // Keys that are not strings cannot form an entry name and are passed over, as are entries that
    // decode to neither a record nor null. The result can thus be present yet hold fewer entries
    // than the list.
    if (!key.isString()) continue;
    Value value = coder.decodeValueOfClasses({BNXObject::bnxClass().name()}, prefix + key.string());
    // The null marker (a part that made no record) is an entry too.
    if (value.objectAs<BNXObject>() || value.isNull()) entries[key.string()] = std::move(value);
  }
  return entries;
}

}  // namespace

const BNXClass& BNXBatchResult::bnxClass() {
  static const BNXClass cls("BNXBatchResult", &BNXObject::bnxClass, &BNXObjectFactory<BNXBatchResult>,
                            std::span<const BNXFieldRow>());
  [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);
  return cls;
}

// The getter returns a copy made under the lock, so callers can iterate over it while another
// thread replaces the field.
#define BNX_BATCH_RESULT_FIELD(getter, setter, field)                             \
  std::optional<platform::Dictionary> BNXBatchResult::getter() const {            \
    std::lock_guard guard(lock_);                                                 \
    return field;                                                                 \
  }                                                                               \
  void BNXBatchResult::setter(std::optional<platform::Dictionary> value) {        \
    std::lock_guard guard(lock_);                                                 \
    field = std::move(value);                                                     \
  }

BNX_BATCH_RESULT_FIELD(successes, setSuccesses, successes_)
BNX_BATCH_RESULT_FIELD(failures, setFailures, failures_)
BNX_BATCH_RESULT_FIELD(responseHeaders, setResponseHeaders, responseHeaders_)

#undef BNX_BATCH_RESULT_FIELD

std::shared_ptr<BNXObject> BNXBatchResult::copyObject() const {
  auto object = BNXObject::copyObject();
  // The static cast needs the base copy to be an instance of this class. The pointers share
  // ownership, so filling result also fills object.
  auto result = std::static_pointer_cast<BNXBatchResult>(object);
  result->setSuccesses(successes());
  result->setFailures(failures());
  result->setResponseHeaders(responseHeaders());
  return object;
}

bool BNXBatchResult::isEqual(const BNXObject* other) const {
  if (other == this) return true;
  if (!BNXObject::isEqual(other)) return false;
  const auto* result = dynamic_cast<const BNXBatchResult*>(other);
  if (!result) return false;
  return equalOrBothAbsent(successes(), result->successes()) && equalOrBothAbsent(failures(), result->failures()) &&
         equalOrBothAbsent(responseHeaders(), result->responseHeaders());
}

std::size_t BNXBatchResult::hash() const {
  // A dictionary hashes as its count, which equal dictionaries share.
  std::uint64_t r = BNXObject::hash();
  // Each step is 14 * r + h in wrapping unsigned arithmetic. With counts 2, 1 and 0 and a base
  // hash B, r becomes 14B + 2, then 196B + 29, then 2744B + 406.
  for (std::size_t h : {countOf(successes()), countOf(failures()), countOf(responseHeaders())}) r = r + 13 * r + h;
  return static_cast<std::size_t>(r);
}

std::string BNXBatchResult::description() const {
  return "BNXBatchResult " + BNX_AddressText(this) + " (successes:" + std::to_string(countOf(successes())) +
         " failures:" + std::to_string(countOf(failures())) +
         " responseHeaders:" + std::to_string(countOf(responseHeaders())) + ")";
}

void BNXBatchResult::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  BNXObject::encodeWithCoder(coder);
  encodeEntries(coder, successes(), kBNXBatchResultSuccessesKeys, kBNXBatchResultSuccessKeyPrefix);
  encodeEntries(coder, failures(), kBNXBatchResultFailuresKeys, kBNXBatchResultFailurKeyPrefix);
  if (auto headers = responseHeaders()) coder.encodeValue(Value(*headers), kBNXBatchResultResponseHeaders);
}

bool BNXBatchResult::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  if (!BNXObject::initWithCoder(coder)) return false;
  setSuccesses(decodeEntries(coder, kBNXBatchResultSuccessesKeys, kBNXBatchResultSuccessKeyPrefix));
  setFailures(decodeEntries(coder, kBNXBatchResultFailuresKeys, kBNXBatchResultFailurKeyPrefix));
  // Headers were archived as one value and left out when absent, so a missing key leaves the field
  // as it was and is no failure.
  if (auto headers = coder.decodeDictionary(kBNXBatchResultResponseHeaders)) setResponseHeaders(*headers);
  return true;
}
