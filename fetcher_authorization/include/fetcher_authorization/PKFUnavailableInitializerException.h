#pragma once
// Raised by initializers that a class refuses (it has a designated one).

#include <stdexcept>
#include <string>

class PKFUnavailableInitializerException : public std::logic_error {
 public:
  static constexpr const char* kName = "Attempt to call unavailable initializer.";

  // what() is the reason: "Called: <called>\nDesignated Initializer:<designated>".
  PKFUnavailableInitializerException(const std::string& called, const std::string& designated)
      : std::logic_error("Called: " + called + "\nDesignated Initializer:" + designated) {}
  [[nodiscard]] const char* name() const noexcept { return kName; }
};
