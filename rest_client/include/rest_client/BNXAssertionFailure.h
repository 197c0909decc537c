#pragma once
// A misuse of the REST client's objects that the system treats as a
// programming error (a contract breach, a JSON tree that holds values JSON
// cannot carry). Thrown, never returned as an error value.

#include <stdexcept>
#include <string>

class BNXAssertionFailure : public std::logic_error {
 public:
  explicit BNXAssertionFailure(const std::string& message) : std::logic_error(message) {}
};
