#pragma once
// BNXUploadParameters: the media a query uploads with it — bytes in memory,
// a file URL or an open file handle (exactly one is meant to be set) — with
// its MIME type, and how the execution sends it: in one request (the media
// alone, or multipart/related with the query's JSON metadata) or through
// the resumable upload protocol (PKFSessionUploadFetcher), possibly
// continuing an upload begun earlier at `uploadLocationURL`.
//
// A plain value: a query keeps its own copy (BNXQuery::setUploadParameters).
// Every property is read and written indivisibly (one lock per object).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/file_handle.h"
#include "platform/foundation/url.h"
#include "platform/value.h"

class BNXUploadParameters : public platform::Object {
 public:
  BNXUploadParameters() = default;
  BNXUploadParameters(const BNXUploadParameters&) = delete;
  BNXUploadParameters& operator=(const BNXUploadParameters&) = delete;

  // A new instance with that one source and the MIME type; flags off.
  [[nodiscard]] static std::shared_ptr<BNXUploadParameters> uploadParametersWithData(platform::BytesRef data,
                                                                                   std::string MIMEType);
  [[nodiscard]] static std::shared_ptr<BNXUploadParameters> uploadParametersWithFileHandle(
      std::shared_ptr<platform::FileHandle> fileHandle, std::string MIMEType);
  [[nodiscard]] static std::shared_ptr<BNXUploadParameters> uploadParametersWithFileURL(platform::URL fileURL,
                                                                                      std::string MIMEType);

  // Every property set from this one; data, file URL, file handle and upload
  // location are the same objects.
  [[nodiscard]] std::shared_ptr<BNXUploadParameters> copy() const;
  // "BNXUploadParameters 0x..: {MIMEType:<t>[, data:<n> bytes][, fileHandle:<h>][, file:<path>]
  //  [, uploadLocation:<url>][, shouldSendUploadOnly][, uploadWithSingleRequest][, useBackgroundSession]}"
  [[nodiscard]] std::string description() const;

  [[nodiscard]] std::string MIMEType() const;
  void setMIMEType(std::string type);
  [[nodiscard]] platform::BytesRef data() const;
  void setData(platform::BytesRef data);
  [[nodiscard]] std::optional<platform::URL> fileURL() const;
  void setFileURL(std::optional<platform::URL> url);
  [[nodiscard]] std::shared_ptr<platform::FileHandle> fileHandle() const;
  void setFileHandle(std::shared_ptr<platform::FileHandle> handle);
  // The upload URL of a resumable upload begun earlier; set to continue it
  // (needs a file URL as source).
  [[nodiscard]] std::optional<platform::URL> uploadLocationURL() const;
  void setUploadLocationURL(std::optional<platform::URL> url);
  [[nodiscard]] bool shouldUploadWithSingleRequest() const;
  void setShouldUploadWithSingleRequest(bool single);
  // Single requests only: send the media without the query's JSON metadata.
  [[nodiscard]] bool shouldSendUploadOnly() const;
  void setShouldSendUploadOnly(bool only);
  [[nodiscard]] bool useBackgroundSession() const;
  void setUseBackgroundSession(bool use);

 private:
  mutable std::mutex lock_;
  std::string MIMEType_;
  platform::BytesRef data_;
  std::optional<platform::URL> fileURL_;
  std::shared_ptr<platform::FileHandle> fileHandle_;
  std::optional<platform::URL> uploadLocationURL_;
  bool shouldUploadWithSingleRequest_ = false;
  bool shouldSendUploadOnly_ = false;
  bool useBackgroundSession_ = false;
};
