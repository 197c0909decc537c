/*
 * Holds the settings of one media upload: its MIME type, its source (data, file handle or file
 * URL), an upload location and three flags. The factories fill in one source each through the
 * setters, which the macro at the end generates along with the getters. Accessors, copy and
 * description all take the object's one lock, so an object can be read and changed from several
 * threads.
 */
#include "rest_client/BNXUploadParameters.h"

#include <vector>

#include "rest_client/BNXUtilities.h"

std::shared_ptr<BNXUploadParameters> BNXUploadParameters::uploadParametersWithData(platform::BytesRef data,
                                                                                   std::string MIMEType) {
  auto parameters = std::make_shared<BNXUploadParameters>();
  parameters->setData(std::move(data));
  parameters->setMIMEType(std::move(MIMEType));
  return parameters;
}

// Sets no bytes in memory, so turning on the single-request flag later makes
// BNXAssertUploadParametersUsable raise unless data is set too.
std::shared_ptr<BNXUploadParameters> BNXUploadParameters::uploadParametersWithFileHandle(
    std::shared_ptr<platform::FileHandle> fileHandle, std::string MIMEType) {
  auto parameters = std::make_shared<BNXUploadParameters>();
  parameters->setFileHandle(std::move(fileHandle));
  parameters->setMIMEType(std::move(MIMEType));
  return parameters;
}

// The file URL is the source a continued upload needs: with an upload location set, neither data
// nor a file handle can stand in for it.
std::shared_ptr<BNXUploadParameters> BNXUploadParameters::uploadParametersWithFileURL(platform::URL fileURL,
                                                                                      std::string MIMEType) {
  auto parameters = std::make_shared<BNXUploadParameters>();
  parameters->setFileURL(std::move(fileURL));
  parameters->setMIMEType(std::move(MIMEType));
  return parameters;
}

std::shared_ptr<BNXUploadParameters> BNXUploadParameters::copy() const {
  auto other = std::make_shared<BNXUploadParameters>();
  // Held over all the fields, so the copy is one consistent state even while another thread calls
  // setters. The new object needs no lock because no other thread can reach it yet. The byte
  // buffer and the file handle are shared with the copy, not duplicated.
  std::lock_guard guard(lock_);
  other->MIMEType_ = MIMEType_;
  other->data_ = data_;
  other->fileURL_ = fileURL_;
  other->fileHandle_ = fileHandle_;
  other->uploadLocationURL_ = uploadLocationURL_;
  other->shouldUploadWithSingleRequest_ = shouldUploadWithSingleRequest_;
  other->shouldSendUploadOnly_ = shouldSendUploadOnly_;
  other->useBackgroundSession_ = useBackgroundSession_;
  return other;
}

// Reads the fields directly because the getters would take the lock already held here. Only the
// number of bytes is given, never the content: 12 bytes of PNG list as "MIMEType:image/png,
// data:12 bytes".
std::string BNXUploadParameters::description() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> items{"MIMEType:" + MIMEType_};
  if (data_) items.push_back("data:" + std::to_string(data_->size()) + " bytes");
  if (fileHandle_) items.push_back("fileHandle:" + BNX_AddressText(fileHandle_.get()));
  if (fileURL_) items.push_back("file:" + fileURL_->filePath());
  if (uploadLocationURL_) items.push_back("uploadLocation:" + uploadLocationURL_->absoluteString());
  if (shouldSendUploadOnly_) items.emplace_back("shouldSendUploadOnly");
  if (shouldUploadWithSingleRequest_) items.emplace_back("uploadWithSingleRequest");
  if (useBackgroundSession_) items.emplace_back("useBackgroundSession");
  std::string joined;
  // The first item always has its "MIMEType:" label, so joined is empty only before the first item
  // and every later one gets a comma.
  for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
  return "BNXUploadParameters " + BNX_AddressText(this) + ": {" + joined + "}";
}

// Getters return by value because a reference would be read after the lock is released. The lock
// covers a single call, so two getters in a row can see different states; take a copy() where the
// fields must agree.
#define BNX_UPLOAD_PROPERTY(Type, getter, setter, field) \
  Type BNXUploadParameters::getter() const {             \
    std::lock_guard guard(lock_);                        \
    return field;                                        \
  }                                                      \
  void BNXUploadParameters::setter(Type value) {         \
    std::lock_guard guard(lock_);                        \
    field = std::move(value);                            \
  }

// A property added to this list must also be added to copy(), which names each field, or copies
// will lose it.
BNX_UPLOAD_PROPERTY(std::string, MIMEType, setMIMEType, MIMEType_)
BNX_UPLOAD_PROPERTY(platform::BytesRef, data, setData, data_)
BNX_UPLOAD_PROPERTY(std::optional<platform::URL>, fileURL, setFileURL, fileURL_)
BNX_UPLOAD_PROPERTY(std::shared_ptr<platform::FileHandle>, fileHandle, setFileHandle, fileHandle_)
BNX_UPLOAD_PROPERTY(std::optional<platform::URL>, uploadLocationURL, setUploadLocationURL, uploadLocationURL_)
BNX_UPLOAD_PROPERTY(bool, shouldUploadWithSingleRequest, setShouldUploadWithSingleRequest,
                    shouldUploadWithSingleRequest_)
BNX_UPLOAD_PROPERTY(bool, shouldSendUploadOnly, setShouldSendUploadOnly, shouldSendUploadOnly_)
BNX_UPLOAD_PROPERTY(bool, useBackgroundSession, setUseBackgroundSession, useBackgroundSession_)

#undef BNX_UPLOAD_PROPERTY
