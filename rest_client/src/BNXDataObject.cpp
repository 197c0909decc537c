/*
 * Carries raw bytes and their content type alongside the usual record JSON. Each accessor locks
 * for its own field, so reading both is two separate steps and not one snapshot. Copying and
 * describing go through these accessors.
 */
#include "rest_client/BNXDataObject.h"

#include "rest_client/BNXUtilities.h"

const BNXClass& BNXDataObject::bnxClass() {
  static const BNXClass cls("BNXDataObject", &BNXObject::bnxClass, &BNXObjectFactory<BNXDataObject>, {});
  [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);
  return cls;
}

platform::BytesRef BNXDataObject::data() const {
  std::lock_guard lock(lock_);
  return data_;
}

void BNXDataObject::setData(platform::BytesRef data) {
  std::lock_guard lock(lock_);
  data_ = std::move(data);
}

std::string BNXDataObject::contentType() const {
  std::lock_guard lock(lock_);
  return contentType_;
}

void BNXDataObject::setContentType(std::string contentType) {
  std::lock_guard lock(lock_);
  contentType_ = std::move(contentType);
}

std::string BNXDataObject::description() const {
  const std::string address = BNX_AddressText(this);
  auto bytes = data();
  // The JSON summary is added just when the JSON has entries; absent bytes are reported as 0.
  std::string tail = JSON().size() > 0 ? JSONDescription() : "";
  return objectClass().name() + " " + address + ": " + std::to_string(bytes ? bytes->size() : 0) +
         " bytes, contentType:" + contentType() + " " + tail;
}

std::shared_ptr<BNXObject> BNXDataObject::copyObject() const {
  auto copy = std::dynamic_pointer_cast<BNXDataObject>(BNXObject::copyObject());
  // The copy gets its own byte buffer rather than a shared reference. Absent bytes are skipped, as
  // there is nothing to dereference.
  if (auto bytes = data()) copy->setData(std::make_shared<const platform::Bytes>(*bytes));
  copy->setContentType(contentType());
  return copy;
}
