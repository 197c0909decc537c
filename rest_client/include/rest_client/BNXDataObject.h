#pragma once
// A response body held as raw bytes (a query that asks for its answer as
// data). The bytes and the content type may be read and set from any thread.

#include <mutex>
#include <string>

#include "rest_client/BNXObject.h"

class BNXDataObject : public BNXObject {
  BNX_OBJECT_BOILERPLATE(BNXDataObject)

 public:
  [[nodiscard]] platform::BytesRef data() const;
  void setData(platform::BytesRef data);
  [[nodiscard]] std::string contentType() const;
  void setContentType(std::string contentType);

  // "<class> 0x...: <n> bytes, contentType:<type> <JSONDescription or empty>"
  [[nodiscard]] std::string description() const override;
  // The resource-object copy plus the bytes and the content type.
  [[nodiscard]] std::shared_ptr<BNXObject> copyObject() const override;

 private:
  mutable std::mutex lock_;
  platform::BytesRef data_;
  std::string contentType_;
};
