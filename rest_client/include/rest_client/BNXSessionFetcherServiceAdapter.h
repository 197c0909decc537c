#pragma once
// The REST service's fetcher service: the shared PKFSessionFetcherService
// (per-host scheduling, one shared URL session, authorizer hand-over)
// behind the BNXFetcherServiceAdapter interface. Every operation may be
// called from any thread (the wrapped service locks).

#include <cstdint>
#include <memory>

#include "rest_client/BNXFetcherServiceAdapter.h"
#include "session_fetcher/PKFSessionFetcherService.h"

class BNXSessionFetcherServiceAdapter final : public BNXFetcherServiceAdapter {
 public:
  explicit BNXSessionFetcherServiceAdapter(std::shared_ptr<PKFSessionFetcherService> service)
      : service_(std::move(service)) {}
  // The largest answer a fetch of the REST service reads (each is held whole
  // in memory until parsed); a larger one ends its fetch with -1103.
  static constexpr std::int64_t kMaximumAnswerLength = 32 << 20;
  [[nodiscard]] static std::shared_ptr<BNXSessionFetcherServiceAdapter> create() {
    auto service = PKFSessionFetcherService::create();
    service->setConfigurationBlock([](const std::shared_ptr<PKFSessionFetcher>&, platform::URLSessionConfiguration& c) {
      c.setMaximumResponseDataLength(kMaximumAnswerLength);
    });
    return std::make_shared<BNXSessionFetcherServiceAdapter>(std::move(service));
  }

  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request) override {
    return service_->fetcherWithRequest(request);
  }
  // Made and scheduled by the wrapped service, with its settings.
  [[nodiscard]] std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request, const std::string& MIMEType,
      std::int64_t chunkSize) override {
    return PKFSessionUploadFetcher::uploadFetcherWithRequest(request, MIMEType, chunkSize, service_);
  }
  [[nodiscard]] std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithLocation(
      const platform::URL& uploadLocationURL, const std::string& MIMEType, std::int64_t chunkSize) override {
    return PKFSessionUploadFetcher::uploadFetcherWithLocation(uploadLocationURL, MIMEType, chunkSize, service_);
  }
  [[nodiscard]] std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer() override { return service_->authorizer(); }
  void setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer) override {
    service_->setAuthorizer(std::move(authorizer));
  }
  void setSessionDelegateQueue(std::shared_ptr<platform::OperationQueue> queue) override {
    service_->setSessionDelegateQueue(std::move(queue));
  }
  // The wrapped fetcher service, for settings this interface does not carry.
  [[nodiscard]] const std::shared_ptr<PKFSessionFetcherService>& sessionFetcherService() const { return service_; }

 private:
  const std::shared_ptr<PKFSessionFetcherService> service_;
};
