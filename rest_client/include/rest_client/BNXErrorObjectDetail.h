#pragma once
// One entry of the "details" array of a structured error; `type` is the
// JSON key "@type".

#include "rest_client/BNXRecordMacros.h"

#define BNX_ERROR_DETAIL_FIELDS(F)       \
  F(String, type, Type, void, "@type")   \
  F(String, detail, Detail, void, "")

BNX_RECORD(BNXErrorObjectDetail, BNXObject, nullptr, BNX_ERROR_DETAIL_FIELDS)
