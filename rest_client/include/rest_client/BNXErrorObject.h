#pragma once
// The structured error of a failed REST response (its JSON "error" object),
// and the bridge to and from error values: foundationError() gives an error
// value that carries this object under kBNXStructuredErrorKey in its
// details, so a caller can get the server's full answer back from any error
// value (underlyingObjectForError).

#include "platform/error.h"
#include "rest_client/BNXErrorObjectDetail.h"
#include "rest_client/BNXErrorObjectErrorItem.h"
#include "rest_client/BNXRecordMacros.h"

inline constexpr const char* kBNXErrorObjectDomain = "com.quandor.BNXErrorObjectDomain";
inline constexpr const char* kBNXStructuredErrorKey = "BNXStructuredError";

#define BNX_ERROR_OBJECT_FIELDS(F)                         \
  F(Number, code, Code, void, "")                          \
  F(String, message, Message, void, "")                    \
  F(Array, errors, Errors, BNXErrorObjectErrorItem, "")    \
  F(String, status, Status, void, "")                      \
  F(Array, details, Details, BNXErrorObjectDetail, "")

class BNXErrorObject : public BNXObject {
  BNX_OBJECT_BOILERPLATE(BNXErrorObject)

 public:
  BNX_ERROR_OBJECT_FIELDS(BNX_FIELD_ACCESSORS)

  // Wraps the error value: "code" and "message" are set from its code and
  // localized description.
  [[nodiscard]] static std::shared_ptr<BNXErrorObject> objectWithFoundationError(const platform::ErrorRef& error);
  // The structured error of a failed response's "error" object (copied).
  // When that gives no code (none, or one that reads as 0), the response's
  // HTTP status is its code, so the error value still tells 400 from 503.
  [[nodiscard]] static std::shared_ptr<BNXErrorObject> objectWithResponseJSON(const platform::Value& errorJSON,
                                                                             std::int64_t httpStatus);
  // The structured error inside an error value's details, or nullptr.
  [[nodiscard]] static std::shared_ptr<BNXErrorObject> underlyingObjectForError(const platform::ErrorRef& error);

  // A new error value on every call: the wrapped value's domain, code and
  // details, or kBNXErrorObjectDomain, `code` and `message`; either way with
  // this object under kBNXStructuredErrorKey. Must be called on an object
  // owned by a shared_ptr.
  [[nodiscard]] platform::ErrorRef foundationError() const;
  [[nodiscard]] const platform::ErrorRef& originalFoundationError() const { return originalFoundationError_; }

  // Resource-object equality, and equal (or both absent) wrapped errors.
  [[nodiscard]] bool isEqual(const BNXObject* other) const override;
  // The resource object (JSON under "json"), then the wrapped error value
  // under "foundationError".
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::archive::KeyedUnarchiver& coder) override;
  // Keeps the wrapped error, so a copy equals its source.
  [[nodiscard]] std::shared_ptr<BNXObject> copyObject() const override;

 private:
  platform::ErrorRef originalFoundationError_;
};
