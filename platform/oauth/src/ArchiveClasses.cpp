/*
 * Connects each archive class name of this library to its static decoder, once per process, so
 * that archives naming these classes can be decoded. The create() functions of the records call
 * it, which makes repeated and concurrent calls normal.
 */
#include "platform/oauth/ArchiveClasses.h"

#include <mutex>

#include "platform/archive/ArchiveRegistry.h"
#include "platform/oauth/AuthState.h"

namespace platform::oauth {

void registerArchiveClasses() {
  static std::once_flag once;
  // A concurrent caller blocks here until the first has finished, so nobody returns with only part
  // of the classes registered.
  std::call_once(once, [] {
    using archive::ArchiveRegistry;
    ArchiveRegistry::registerClass(ServiceConfiguration::kArchiveClassName, &ServiceConfiguration::decodeWithCoder);
    ArchiveRegistry::registerClass(AuthorizationRequest::kArchiveClassName, &AuthorizationRequest::decodeWithCoder);
    ArchiveRegistry::registerClass(AuthorizationResponse::kArchiveClassName, &AuthorizationResponse::decodeWithCoder);
    ArchiveRegistry::registerClass(TokenRequest::kArchiveClassName, &TokenRequest::decodeWithCoder);
    ArchiveRegistry::registerClass(TokenResponse::kArchiveClassName, &TokenResponse::decodeWithCoder);
    ArchiveRegistry::registerClass(AuthState::kArchiveClassName, &AuthState::decodeWithCoder);
  });
}

}  // namespace platform::oauth
