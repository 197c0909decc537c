#pragma once
// A misuse of the authorization package that is reported as an assertion:
// what() is the message; the source location names where it was checked.

#include <stdexcept>
#include <string>

class PKFAuthorizationAssertion : public std::logic_error {
 public:
  PKFAuthorizationAssertion(const std::string& message, const char* sourceFile, int line)
      : std::logic_error(message), sourceFile_(sourceFile), line_(line) {}
  [[nodiscard]] const char* sourceFile() const noexcept { return sourceFile_; }
  [[nodiscard]] int line() const noexcept { return line_; }

 private:
  const char* sourceFile_;
  int line_;
};
