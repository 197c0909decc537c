#pragma once
// The exceptions of the fetcher package: the callback check's assertion and
// the refusal to copy a fetcher. Every other misuse is a log line.

#include <stdexcept>

// A failed callback check; what() is the assertion's description.
class PKFInternalInconsistencyException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
  // The source the assertion names.
  [[nodiscard]] const char* sourceFile() const noexcept { return "Source/PKFSessionFetcher"; }
};

// An operation the object does not support (copying a fetcher).
class PKFUnrecognizedSelectorException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
