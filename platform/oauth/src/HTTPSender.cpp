/*
 * Keeps the process-wide HTTPSender used when a caller passes none, creating it on first use.
 */
#include "platform/oauth/HTTPSender.h"

#include <mutex>

#include "platform/oauth/URLSessionHTTPSender.h"

namespace platform::oauth {
namespace {

// Function-local statics are built on first use, so other static initialisers can call in here
// early.
std::mutex& defaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared slot, so defaultMutex must be held for as long as it is used.
std::shared_ptr<HTTPSender>& defaultSlot() {
  static std::shared_ptr<HTTPSender> sender;
  return sender;
}

}  // namespace

std::shared_ptr<HTTPSender> HTTPSender::defaultSender() {
  std::lock_guard lock(defaultMutex());
  if (!defaultSlot()) defaultSlot() = URLSessionHTTPSender::create();
  return defaultSlot();
}

// Passing null clears the slot, and the next defaultSender call creates a fresh
// URLSessionHTTPSender.
void HTTPSender::setDefaultSender(std::shared_ptr<HTTPSender> sender) {
  std::lock_guard lock(defaultMutex());
  defaultSlot() = std::move(sender);
}

}  // namespace platform::oauth
