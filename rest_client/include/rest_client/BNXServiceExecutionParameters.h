#pragma once
// Per-execution overrides of a service's settings, attached to a query. A
// field left unset (nullopt / empty callback / nullptr) means the service's
// own setting applies; the merge happens when the ticket is made
// (BNXServiceTicket). Every accessor is indivisible (one lock per object),
// so one parameters object may be shared by a query and its copies and read
// from any thread.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/value.h"
#include "rest_client/BNXObjectClassResolver.h"
#include "rest_client/BNXServiceCallbacks.h"

class BNXServiceExecutionParameters {
 public:
  [[nodiscard]] static std::shared_ptr<BNXServiceExecutionParameters> create() {
    return std::make_shared<BNXServiceExecutionParameters>();
  }

  [[nodiscard]] std::optional<double> maxRetryInterval() const;
  void setMaxRetryInterval(std::optional<double> seconds);
  [[nodiscard]] std::optional<bool> isRetryEnabled() const;
  void setRetryEnabled(std::optional<bool> enabled);
  [[nodiscard]] BNXServiceRetryBlock retryBlock() const;
  void setRetryBlock(BNXServiceRetryBlock block);
  [[nodiscard]] std::optional<bool> shouldFetchNextPages() const;
  void setShouldFetchNextPages(std::optional<bool> fetch);
  [[nodiscard]] std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const;
  void setObjectClassResolver(std::shared_ptr<const BNXObjectClassResolver> resolver);
  [[nodiscard]] BNXServiceTestBlock testBlock() const;
  void setTestBlock(BNXServiceTestBlock block);
  [[nodiscard]] std::optional<platform::Dictionary> ticketProperties() const;
  void setTicketProperties(std::optional<platform::Dictionary> properties);
  [[nodiscard]] BNXServiceUploadProgressBlock uploadProgressBlock() const;
  void setUploadProgressBlock(BNXServiceUploadProgressBlock block);
  [[nodiscard]] std::shared_ptr<platform::DispatchQueue> callbackQueue() const;
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue);
  // How a non-idempotent request (POST) may be repeated after its answer was
  // lost (see BNXService's retry rule); the service has no default.
  [[nodiscard]] BNXServiceReplayCheck replayCheck() const;
  void setReplayCheck(BNXServiceReplayCheck check);

  // True when any of the ten fields is set.
  [[nodiscard]] bool hasParameters() const;
  // A new object with the same ten fields (callbacks and properties copied,
  // the resolver and the queue shared).
  [[nodiscard]] std::shared_ptr<BNXServiceExecutionParameters> copy() const;

 private:
  mutable std::mutex lock_;
  std::optional<double> maxRetryInterval_;
  std::optional<bool> retryEnabled_;
  BNXServiceRetryBlock retryBlock_;
  std::optional<bool> shouldFetchNextPages_;
  std::shared_ptr<const BNXObjectClassResolver> objectClassResolver_;
  BNXServiceTestBlock testBlock_;
  std::optional<platform::Dictionary> ticketProperties_;
  BNXServiceUploadProgressBlock uploadProgressBlock_;
  std::shared_ptr<platform::DispatchQueue> callbackQueue_;
  BNXServiceReplayCheck replayCheck_;
};
