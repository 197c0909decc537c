/*
 * Declares records whose fields cover scalars, dates, arrays, nested records and untyped values,
 * so accessor tests can drive the conversions through one main type. A small child record serves
 * as nested object and as array item, a derived record adds one field to show inheritance, and a
 * collection keeps its items under "files". The field lists are macros that the record macro
 * expands, so a field's accessors and its JSON key come from one row.
 */
#pragma once
// Small record classes covering every field kind, for the REST client tests.

#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXCollectionObject.h"
#include "rest_client/BNXRecordMacros.h"

// A row holds kind, field name, accessor suffix, class of the item or nested record (void if none)
// and JSON key. In TestRecord the field renamed is stored under "the-key".
#define TEST_CHILD_FIELDS(F)          \
  F(String, name, Name, void, "")     \
  F(Int64, count, Count, void, "")
BNX_RECORD(TestChild, BNXObject, nullptr, TEST_CHILD_FIELDS)

#define TEST_RECORD_FIELDS(F)                         \
  F(Int64, i64, I64, void, "")                        \
  F(UInt64, u64, U64, void, "")                       \
  F(Float, ratio, Ratio, void, "")                    \
  F(Double, real, Real, void, "")                     \
  F(Bool, flag, Flag, void, "")                       \
  F(String, text, Text, void, "")                     \
  F(Number, number, Number, void, "")                 \
  F(DateTime, when, When, void, "")                   \
  F(Duration, length, Length, void, "")               \
  F(Array, children, Children, TestChild, "")         \
  F(Array, tags, Tags, BNXString, "")                 \
  F(Array, loose, Loose, void, "")                    \
  F(AnyObject, any, Any, void, "")                    \
  F(Record, child, Child, TestChild, "")              \
  F(String, renamed, Renamed, void, "the-key")
BNX_RECORD(TestRecord, BNXObject, nullptr, TEST_RECORD_FIELDS)

#define TEST_SUB_FIELDS(F) F(String, extra, Extra, void, "")
BNX_RECORD(TestSub, TestRecord, nullptr, TEST_SUB_FIELDS)

#define TEST_NO_FIELDS(F)
BNX_RECORD(TestOther, BNXObject, nullptr, TEST_NO_FIELDS)

#define TEST_LIST_FIELDS(F)                     \
  F(Number, rank, Rank, void, "")               \
  F(Array, files, Files, TestChild, "")         \
  F(Record, owner, Owner, TestChild, "")        \
  F(String, nextPageToken, NextPageToken, void, "")
BNX_RECORD(TestList, BNXCollectionObject, "files", TEST_LIST_FIELDS)

// A class that a JSON "kind" may not replace.
class TestNoKind : public BNXObject {
  BNX_OBJECT_COMMON(TestNoKind)

 public:
  [[nodiscard]] static const BNXClass& bnxClass() {
    // The static is built once, on the first call, so its address stays fixed. Tests compare class
    // addresses to tell classes apart.
    static const BNXClass cls("TestNoKind", &BNXObject::bnxClass, &BNXObjectFactory<TestNoKind>, {},
                              BNXClassHooks{nullptr, false});
    return cls;
  }
};
