// Lumora records as the service may send them: the first byte picks a record
// class, the rest is its JSON. Every field is read through its typed
// accessor and set to what it read (unless it is a number JSON cannot hold);
// it then reads the same, the record's JSON can be written, and the written
// JSON reads back field by field alike.
#include <cmath>
#include <cstring>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "FuzzSupport.h"
#include "RealDateTime.h"
#include "ValueCompare.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

namespace {

using platform::Value;

bool same(const Value& a, const Value& b) { return pk_fuzz::sameTree(a, b); }
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }
bool same(const std::string& a, const std::string& b) { return a == b; }
bool same(const std::shared_ptr<BNXDateTime>& a, const std::shared_ptr<BNXDateTime>& b) {
  if (!a || !b) return !a && !b;
  return !pk_fuzz::isRealDateTime(*a) || a->RFC3339String() == b->RFC3339String();
}
bool same(const std::shared_ptr<BNXDuration>& a, const std::shared_ptr<BNXDuration>& b) {
  return (!a && !b) || (a && b && a->isEqual(*b));
}
template <class Record, class = std::enable_if_t<std::is_base_of_v<BNXObject, Record>>>
bool same(const std::shared_ptr<Record>& a, const std::shared_ptr<Record>& b) {
  return (!a && !b) || (a && b && pk_fuzz::sameTree(a->JSON(), b->JSON()));
}
template <class Item>
bool same(const std::optional<std::vector<Item>>& a, const std::optional<std::vector<Item>>& b) {
  if (!a || !b) return !a && !b;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(), [](const Item& x, const Item& y) { return same(x, y); });
}

// A number field reads decimal text that is no number as NaN (and one out of
// range as infinity), which no JSON can hold: set back, it would make the
// record unwritable by the caller's own doing, so such a field is left as sent.
template <class Field>
bool settable(const Field&) {
  return true;
}
inline bool settable(const Value& value) { return !value.isNumber() || std::isfinite(value.doubleValue()); }

// `fields(visit)` calls visit(name, get, set) for every field of the
// record class, with get(record) and set(record, value) its accessors.
template <class Record, class Fields>
void checkRecord(const Value& json, Fields fields) {
  const auto record = Record::objectWithJSON(json);
  fields([&](const char* name, auto get, auto set) {
    const auto first = get(*record);
    if (!settable(first)) return;
    set(*record, first);
    PK_FUZZ_CHECK(same(first, get(*record)), std::string("field ") + name + " reads other than it was set to");
  });

  const auto written = platform::json::write(record->JSON());
  PK_FUZZ_CHECK(written.ok(), "a record's JSON cannot be written after its fields were set");
  const auto reread = platform::json::parse(*written);
  PK_FUZZ_CHECK(reread.ok(), "a record's written JSON does not read");
  const auto again = Record::objectWithJSON(*reread);
  fields([&](const char* name, auto get, auto) {
    PK_FUZZ_CHECK(same(get(*record), get(*again)), std::string("field ") + name + " reads otherwise from written JSON");
  });
}

#define PK_FUZZ_FIELD(Kind, name, Name, Cls, Key) \
  visit(#name, [](auto& r) { return r.name(); }, [](auto& r, auto value) { r.set##Name(std::move(value)); });
#define PK_FUZZ_RECORD(Record, Base, ItemsKey)                                            \
  void check##Record(const Value& json) {                                                 \
    checkRecord<BNXCobrinLumora_##Record>(json, []([[maybe_unused]] auto visit) { BNX_LUMORA_FIELDS_##Record(PK_FUZZ_FIELD) }); \
  }
BNX_COBRIN_LUMORA_RECORDS(PK_FUZZ_RECORD)
#undef PK_FUZZ_RECORD
#undef PK_FUZZ_FIELD

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto json = platform::json::parse(pk_fuzz::text(data + 1, size - 1));
  if (!json.ok() || !json->isDictionary()) return 0;
  using Check = void (*)(const Value&);
  static const Check checks[] = {
#define PK_FUZZ_RECORD(Record, Base, ItemsKey) &check##Record,
      BNX_COBRIN_LUMORA_RECORDS(PK_FUZZ_RECORD)
#undef PK_FUZZ_RECORD
  };
  checks[data[0] % std::size(checks)](*json);
  return 0;
}
