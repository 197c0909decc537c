#pragma once
// BNXBatchResult: what the completion of a batch execution receives. Keyed
// by request ID: `successes` holds the record parsed from that query's part
// (or platform::Value::null where the part made no record), `failures` the
// structured error (BNXErrorObject) of that query, `responseHeaders` the
// header dictionary of that query's part. Its JSON stays absent.
//
// Threads: each of the three dictionaries is read and set indivisibly; the
// records in them take no lock (one thread uses a record at a time).

#include <mutex>
#include <optional>

#include "rest_client/BNXObject.h"

// Keys of the batch result's archive.
inline constexpr const char* kBNXBatchResultSuccessesKeys = "successesKeys";
inline constexpr const char* kBNXBatchResultSuccessKeyPrefix = "Success-";
inline constexpr const char* kBNXBatchResultFailuresKeys = "failuresKeys";
inline constexpr const char* kBNXBatchResultFailurKeyPrefix = "Failure-";
inline constexpr const char* kBNXBatchResultResponseHeaders = "responseHeaders";

class BNXBatchResult : public BNXObject {
  BNX_OBJECT_BOILERPLATE(BNXBatchResult)

 public:
  [[nodiscard]] std::optional<platform::Dictionary> successes() const;
  void setSuccesses(std::optional<platform::Dictionary> successes);
  [[nodiscard]] std::optional<platform::Dictionary> failures() const;
  void setFailures(std::optional<platform::Dictionary> failures);
  [[nodiscard]] std::optional<platform::Dictionary> responseHeaders() const;
  void setResponseHeaders(std::optional<platform::Dictionary> headers);

  // The resource-object copy with copies of the three dictionaries (the
  // records in them are shared).
  [[nodiscard]] std::shared_ptr<BNXObject> copyObject() const override;
  // Resource-object equality, a batch result, and equal (or both absent)
  // successes, failures and response headers.
  [[nodiscard]] bool isEqual(const BNXObject* other) const override;
  // r = the resource-object hash, then r = 14r + count for each dictionary.
  [[nodiscard]] std::size_t hash() const override;
  // "BNXBatchResult 0x.. (successes:<n> failures:<n> responseHeaders:<n>)"
  [[nodiscard]] std::string description() const override;

  // The JSON under "json", then the keys and entries of successes and
  // failures, then the response headers. Decoding keeps only entries that
  // are resource objects; an empty key list leaves the dictionary absent.
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::archive::KeyedUnarchiver& coder) override;

 private:
  mutable std::mutex lock_;
  std::optional<platform::Dictionary> successes_;
  std::optional<platform::Dictionary> failures_;
  std::optional<platform::Dictionary> responseHeaders_;
};
