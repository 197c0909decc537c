/*
 * Expands the record and enum tables into static arrays, filled on first use and returned as
 * lasting spans, and defines the two scope strings.
 */
#include "CobrinLumora/BNXCobrinLumoraRecords.h"

std::span<const BNXClass* const> BNXCobrinLumoraRecordClasses() {
#define BNX_LUMORA_RECORD_CLASS(Record, Base, ItemsKey) &BNXCobrinLumora_##Record::bnxClass(),
  static const BNXClass* const classes[] = {BNX_COBRIN_LUMORA_RECORDS(BNX_LUMORA_RECORD_CLASS)};
#undef BNX_LUMORA_RECORD_CLASS
  return classes;
}

std::span<const BNXCobrinLumoraEnumConstant> BNXCobrinLumoraEnumConstants() {
// Pairs the constant's identifier, as text, with its value; the Text column is not used here.
#define BNX_LUMORA_ENUM_ENTRY(Name, Text) BNXCobrinLumoraEnumConstant{#Name, Name},
  static const BNXCobrinLumoraEnumConstant constants[] = {BNX_COBRIN_LUMORA_ENUMS(BNX_LUMORA_ENUM_ENTRY)};
#undef BNX_LUMORA_ENUM_ENTRY
  return constants;
}

#ifndef BNX_IDENTITY_API_HOST
#error "BNX_IDENTITY_API_HOST must name the identity provider's API host"
#endif

// The host macro must be a quoted literal, since neighbouring literals are joined at compile time.
const char* const kBNXAuthScopeCobrinLumoraUserinfoEmail = "https://" BNX_IDENTITY_API_HOST "/auth/userinfo.email";
const char* const kBNXAuthScopeCobrinLumoraUserinfoProfile = "https://" BNX_IDENTITY_API_HOST "/auth/userinfo.profile";
