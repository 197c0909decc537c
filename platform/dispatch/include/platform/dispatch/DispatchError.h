#pragma once
// Raised when the dispatch layer is used in a way that can never work: a run
// loop run off the main thread, a group left more often than entered.

#include <stdexcept>

namespace platform {

class DispatchMisuseError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace platform
