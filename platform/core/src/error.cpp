/*
 * Builds immutable errors and renders them as text. withDescription() and fromErrno() both go
 * through make(), which moves the details into a newly allocated dictionary that the readers look
 * up by key. A missing or wrongly typed detail reads as a generic sentence or a null error, not as
 * a failure.
 */
#include "platform/error.h"

#include <cstring>

namespace platform {

ErrorRef Error::make(std::string domain, std::int64_t code, Dictionary details) {
  // The constructor is private, so std::make_shared cannot reach it. userInfo_ gets a dictionary
  // even when details is empty, which lets the readers dereference it unchecked.
  return ErrorRef(new Error(std::move(domain), code, std::make_shared<Dictionary>(std::move(details))));
}

ErrorRef Error::withDescription(std::string domain, std::int64_t code, std::string description) {
  Dictionary details;
  details.emplace(kLocalizedDescriptionKey, Value(std::move(description)));
  return make(std::move(domain), code, std::move(details));
}

Value Error::userInfoValue(std::string_view key) const {
  auto it = userInfo_->find(key);
  return it == userInfo_->end() ? Value() : it->second;
}

std::string Error::localizedDescription() const {
  if (auto d = userInfoValue(kLocalizedDescriptionKey).stringIf()) return *d;
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

ErrorRef Error::underlyingError() const {
  auto v = userInfoValue(kUnderlyingErrorKey);
  // Null both when the key is missing and when the slot holds some other Object.
  return std::dynamic_pointer_cast<const Error>(v.object());
}

std::string Error::description() const {
  std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
  if (!userInfo_->empty()) {
    text += " keys={";
    bool first = true;
    for (const auto& [key, value] : *userInfo_) {
      (void)value;
      if (!first) text += ", ";
      first = false;
      text += key;
    }
    text += "}";
  }
  // Recurses, so a chain of causes prints as nested parentheses.
  if (auto underlying = underlyingError()) text += " underlying=(" + underlying->description() + ")";
  return text;
}

bool operator==(const Error& a, const Error& b) {
  // Details compare by content, but an underlying error inside them compares by identity.
  return a.domain_ == b.domain_ && a.code_ == b.code_ && *a.userInfo_ == *b.userInfo_;
}

namespace posix_error {
ErrorRef fromErrno(int err, std::string_view what) {
  return Error::withDescription(kDomain, err, std::string(what) + ": " + std::strerror(err));
}
}  // namespace posix_error

}  // namespace platform
