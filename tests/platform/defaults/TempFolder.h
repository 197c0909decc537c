#pragma once
// A private temporary folder for one test, removed afterwards.

#include <string>

#include "platform/foundation/files.h"

namespace defaults_test {

class TempFolder {
 public:
  TempFolder() : path_(*platform::files::makeTemporaryDirectory("defaults-test")) {}
  ~TempFolder() { (void)platform::files::removeItem(path_); }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace defaults_test
