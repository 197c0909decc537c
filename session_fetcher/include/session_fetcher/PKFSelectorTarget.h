#pragma once
// An object whose operations can be looked up and called by name: the C++ form
// of a "target and the name of its operation" given as a callback. The fetcher,
// the REST client and the request authorization hand such pairs around and
// check them with PKFSessionFetcherAssertValidSelector before use.
//
// Operation names are written like "authorizer:request:finishedWithError:";
// arguments travel as platform::Value (objects in the object slot).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

class PKFSelectorTarget {
 public:
  virtual ~PKFSelectorTarget() = default;
  // The class name shown in callback-check log lines.
  [[nodiscard]] virtual std::string selectorTargetClassName() const = 0;
  // The type code of each argument of the named operation ("@" for an
  // object), or nullopt when the target has no operation of that name.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> argumentTypesForSelector(
      std::string_view selector) const = 0;
  // Calls the named operation; the caller checked it first.
  virtual void performSelector(std::string_view selector, const std::vector<platform::Value>& arguments) = 0;
};
