#include "rest_client/BNXValueClasses.h"

#include "rest_client/BNXClass.h"
#include "rest_client/BNXDateTime.h"
#include "rest_client/BNXDuration.h"

// Value classes have no fields, no base class and are not made from JSON
// dictionaries; they only name a kind of item.
#define BNX_VALUE_CLASS(Cls)                                \
  const BNXClass& Cls::bnxClass() {                         \
    static const BNXClass cls(#Cls, nullptr, nullptr, {});  \
    return cls;                                             \
  }

BNX_VALUE_CLASS(BNXString)
BNX_VALUE_CLASS(BNXNumber)
BNX_VALUE_CLASS(BNXDateTime)
BNX_VALUE_CLASS(BNXDuration)
