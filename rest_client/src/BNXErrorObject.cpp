#include "rest_client/BNXErrorObject.h"

#include "rest_client/BNXUtilities.h"

using platform::Value;

const BNXClass& BNXErrorObject::bnxClass() {
  // foundationError is listed (its key is known) but served by its own code.
  static const BNXFieldRow rows[] = {BNX_ERROR_OBJECT_FIELDS(BNX_FIELD_TABLE_ROW)
                                         BNXFieldRow{"foundationError", BNXFieldKind::AnyObject, nullptr, "", false}};
  static const BNXClass cls("BNXErrorObject", &BNXObject::bnxClass, &BNXObjectFactory<BNXErrorObject>, rows);
  [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);
  return cls;
}

std::shared_ptr<BNXErrorObject> BNXErrorObject::objectWithFoundationError(const platform::ErrorRef& error) {
  auto object = BNXErrorObject::object();
  // A null error gives an empty record, not a null pointer.
  if (!error) return object;
  object->originalFoundationError_ = error;
  object->setCode(Value(error->code()));
  object->setMessage(error->localizedDescription());
  return object;
}

std::shared_ptr<BNXErrorObject> BNXErrorObject::objectWithResponseJSON(const Value& errorJSON,
                                                                      std::int64_t httpStatus) {
  auto object = BNXErrorObject::objectWithJSON(errorJSON);
  if (object->code().intValue(0) == 0) object->setCode(Value(httpStatus));
  return object;
}

std::shared_ptr<BNXErrorObject> BNXErrorObject::underlyingObjectForError(const platform::ErrorRef& error) {
  if (!error) return nullptr;
  return error->userInfoValue(kBNXStructuredErrorKey).objectAs<BNXErrorObject>();
}

platform::ErrorRef BNXErrorObject::foundationError() const {
  platform::Dictionary details;
  if (originalFoundationError_) details = originalFoundationError_->userInfo();
  // shared_from_this() needs the record to be owned by a shared_ptr. The new error holds the
  // record but is not stored in it, so no ownership cycle arises here.
  auto self = std::const_pointer_cast<BNXObject>(shared_from_this());
  details[kBNXStructuredErrorKey] = Value(self);
  // The kept error decides the domain and code, so later changes to the record's code or message
  // show up through the embedded record alone.
  if (originalFoundationError_) {
    return platform::Error::make(originalFoundationError_->domain(), originalFoundationError_->code(),
                                 std::move(details));
  }
  if (auto text = message()) details[platform::Error::kLocalizedDescriptionKey] = Value(*text);
  return platform::Error::make(kBNXErrorObjectDomain, code().intValue(0), std::move(details));
}

bool BNXErrorObject::isEqual(const BNXObject* other) const {
  if (other == this) return true;
  if (!BNXObject::isEqual(other)) return false;
  auto* error = dynamic_cast<const BNXErrorObject*>(other);
  return error && BNX_AreEqualOrBothNil(originalFoundationError_, error->originalFoundationError_);
}

std::shared_ptr<BNXObject> BNXErrorObject::copyObject() const {
  auto copy = std::dynamic_pointer_cast<BNXErrorObject>(BNXObject::copyObject());
  // Shares the platform error with the copy instead of duplicating it.
  copy->originalFoundationError_ = originalFoundationError_;
  return copy;
}

void BNXErrorObject::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  BNXObject::encodeWithCoder(coder);
  if (originalFoundationError_) coder.encodeValue(Value(std::const_pointer_cast<platform::Error>(originalFoundationError_)), "foundationError");
}

bool BNXErrorObject::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  if (!BNXObject::initWithCoder(coder)) return false;
  // A missing key means that there was no platform error and is fine, but a key whose value does
  // not decode makes the whole record fail.
  if (coder.containsValueForKey("foundationError")) {
    originalFoundationError_ = coder.decodeError("foundationError");
    if (!originalFoundationError_) return false;
  }
  return true;
}
