#pragma once
// The 40 record classes of the Lumora REST API, BNXCobrinLumora_<Record>,
// expanded from BNXCobrinLumoraRecordTable.h. A record holds nothing but its
// JSON; every field reads and writes it through typed accessors (see
// rest_client/BNXRecordMacros.h for the accessor types). Records follow the
// resource object's rule: one thread at a time.

#include <span>

#include "CobrinLumora/BNXCobrinLumoraConstants.h"
#include "CobrinLumora/BNXCobrinLumoraRecordTable.h"
#include "rest_client/BNXCollectionObject.h"
#include "rest_client/BNXRecordMacros.h"

#define BNX_LUMORA_DECLARE_RECORD(Record, Base, ItemsKey) \
  BNX_RECORD(BNXCobrinLumora_##Record, Base, ItemsKey, BNX_LUMORA_FIELDS_##Record)

BNX_COBRIN_LUMORA_RECORDS(BNX_LUMORA_DECLARE_RECORD)

#undef BNX_LUMORA_DECLARE_RECORD

// The classes of all records, in table order.
[[nodiscard]] std::span<const BNXClass* const> BNXCobrinLumoraRecordClasses();
