/*
 * Holds the optional settings of a single execution, each guarded by one shared lock so that
 * threads can read and change them. An unset value stays distinguishable from a set one, which
 * hasParameters uses to tell whether anything was given. A new setting needs an accessor pair and
 * an entry in both hasParameters and copy.
 */
#include "rest_client/BNXServiceExecutionParameters.h"

// The getter returns its value by copy, so a caller holds no reference into the locked state and
// can run a returned block after the lock is released.
#define BNX_LOCKED_ACCESSORS(Type, getter, setter, field) \
  Type BNXServiceExecutionParameters::getter() const {   \
    std::lock_guard guard(lock_);                         \
    return field;                                         \
  }                                                       \
  void BNXServiceExecutionParameters::setter(Type value) { \
    std::lock_guard guard(lock_);                         \
    field = std::move(value);                             \
  }

BNX_LOCKED_ACCESSORS(std::optional<double>, maxRetryInterval, setMaxRetryInterval, maxRetryInterval_)
BNX_LOCKED_ACCESSORS(std::optional<bool>, isRetryEnabled, setRetryEnabled, retryEnabled_)
BNX_LOCKED_ACCESSORS(BNXServiceRetryBlock, retryBlock, setRetryBlock, retryBlock_)
BNX_LOCKED_ACCESSORS(std::optional<bool>, shouldFetchNextPages, setShouldFetchNextPages, shouldFetchNextPages_)
BNX_LOCKED_ACCESSORS(std::shared_ptr<const BNXObjectClassResolver>, objectClassResolver, setObjectClassResolver,
                     objectClassResolver_)
BNX_LOCKED_ACCESSORS(BNXServiceTestBlock, testBlock, setTestBlock, testBlock_)
BNX_LOCKED_ACCESSORS(std::optional<platform::Dictionary>, ticketProperties, setTicketProperties, ticketProperties_)
BNX_LOCKED_ACCESSORS(BNXServiceUploadProgressBlock, uploadProgressBlock, setUploadProgressBlock, uploadProgressBlock_)
BNX_LOCKED_ACCESSORS(std::shared_ptr<platform::DispatchQueue>, callbackQueue, setCallbackQueue, callbackQueue_)
BNX_LOCKED_ACCESSORS(BNXServiceReplayCheck, replayCheck, setReplayCheck, replayCheck_)

#undef BNX_LOCKED_ACCESSORS

bool BNXServiceExecutionParameters::hasParameters() const {
  std::lock_guard guard(lock_);
  // Tests whether a value is present, not what it is: setRetryEnabled(false) or an interval of 0
  // makes this true.
  return maxRetryInterval_ || retryEnabled_ || retryBlock_ || shouldFetchNextPages_ || objectClassResolver_ ||
         testBlock_ || ticketProperties_ || uploadProgressBlock_ || callbackQueue_ || replayCheck_;
}

// Pointers such as the resolver and the callback queue are shared with the copy, not cloned. The
// lock is taken anew for each field.
std::shared_ptr<BNXServiceExecutionParameters> BNXServiceExecutionParameters::copy() const {
  auto other = create();
  other->setMaxRetryInterval(maxRetryInterval());
  other->setRetryEnabled(isRetryEnabled());
  other->setRetryBlock(retryBlock());
  other->setShouldFetchNextPages(shouldFetchNextPages());
  other->setObjectClassResolver(objectClassResolver());
  other->setTestBlock(testBlock());
  other->setTicketProperties(ticketProperties());
  other->setUploadProgressBlock(uploadProgressBlock());
  other->setCallbackQueue(callbackQueue());
  other->setReplayCheck(replayCheck());
  return other;
}
