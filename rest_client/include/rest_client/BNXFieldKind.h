#pragma once
// The value kinds of a declared field of a record or a query. Each kind has its
// own typed accessors (BNXRuntimeCommon.h) that read and write the owner's JSON.

#include <cstdint>

enum class BNXFieldKind : std::uint8_t {
  Int64,      // signed 64-bit integer; reads numbers and numeric text
  UInt64,     // unsigned 64-bit integer
  Float,      // single precision
  Double,     // double precision
  Bool,       // written as JSON true / false
  String,     // JSON string
  Number,     // any JSON number (integer, real or boolean), numeric text converted
  DateTime,   // BNXDateTime, RFC 3339 text in the JSON
  Duration,   // BNXDuration, "<seconds>s" text in the JSON
  Array,      // array of items of the field's item class
  AnyObject,  // any value; JSON objects become records
  Record,     // a record of the field's class, sharing the parent's sub-dictionary
};
