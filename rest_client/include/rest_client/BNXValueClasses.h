#pragma once
// Class tags for the value kinds that can stand as the item class of an
// array field or the default class of a conversion: text and numbers (the
// date-time and duration classes are BNXDateTime and BNXDuration).

class BNXClass;

struct BNXString {
  [[nodiscard]] static const BNXClass& bnxClass();
};

struct BNXNumber {
  [[nodiscard]] static const BNXClass& bnxClass();
};
