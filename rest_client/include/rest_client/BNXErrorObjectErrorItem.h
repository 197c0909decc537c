#pragma once
// One entry of the "errors" array of a structured error.

#include "rest_client/BNXRecordMacros.h"

#define BNX_ERROR_ITEM_FIELDS(F)             \
  F(String, domain, Domain, void, "")        \
  F(String, reason, Reason, void, "")        \
  F(String, message, Message, void, "")      \
  F(String, location, Location, void, "")

BNX_RECORD(BNXErrorObjectErrorItem, BNXObject, nullptr, BNX_ERROR_ITEM_FIELDS)
