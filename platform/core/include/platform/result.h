#pragma once
// Result<T>: a value or an error, for calls that can fail.

#include <utility>
#include <variant>

#include "platform/error.h"

namespace platform {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : storage_(std::move(value)) {}
  Result(ErrorRef error) : storage_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return storage_.index() == 0; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] T& value() & { return std::get<0>(storage_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(storage_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(storage_)); }
  [[nodiscard]] T* operator->() { return &value(); }
  [[nodiscard]] const T* operator->() const { return &value(); }
  [[nodiscard]] T& operator*() & { return value(); }
  [[nodiscard]] const T& operator*() const& { return value(); }
  // The error; null when ok().
  [[nodiscard]] ErrorRef error() const { return ok() ? nullptr : std::get<1>(storage_); }

 private:
  std::variant<T, ErrorRef> storage_;
};

// For calls that return nothing but can fail: ok() when the error is null.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(ErrorRef error) : error_(std::move(error)) {}
  [[nodiscard]] bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const ErrorRef& error() const { return error_; }

 private:
  ErrorRef error_;
};

}  // namespace platform
