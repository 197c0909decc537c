#pragma once
// Equality of two values down to their kinds: the Value's own == treats 1,
// 1.0 and true as equal, a round trip must keep which one it was. Doubles
// compare by bits (so -0.0 and NaN are kept apart and equal to themselves).
#include <cstring>

#include "platform/value.h"

namespace pk_fuzz {

inline bool sameTree(const platform::Value& a, const platform::Value& b) {
  using Kind = platform::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Double: {
      const double x = a.doubleValue(), y = b.doubleValue();
      return a.isFloat() == b.isFloat() && std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Kind::Array: {
      const auto &x = *a.arrayRef(), &y = *b.arrayRef();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!sameTree(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::Dictionary: {
      const auto &x = *a.dictionaryRef(), &y = *b.dictionaryRef();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !sameTree(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace pk_fuzz
