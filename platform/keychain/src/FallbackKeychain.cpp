/*
 * Joins two stores behind one interface: each call goes to primary_ first, and the error it gives
 * decides whether fallback_ is asked as well. A primary that is not available sends the call on to
 * the files. A missing item sends only finds on, while a delete also goes on to the files after it
 * succeeds.
 */
#include "platform/keychain/FallbackKeychain.h"

#include "platform/keychain/KeychainStatus.h"
#include "platform/log.h"

namespace platform::keychain {

bool FallbackKeychain::isNotFound(const ErrorRef& error) {
  return error && error->is(kErrorDomain, kItemNotFound);
}

// exchange() returns the old value, so just the first caller logs, even when several threads fall
// back at once.
bool FallbackKeychain::fallsBack(const ErrorRef& primaryError) {
  // A null error is success. A refusal such as kAuthFailed or kInteractionNotAllowed stays the
  // caller's answer and does not open the files.
  if (!primaryError || !primaryError->is(kErrorDomain, kNotAvailable)) return false;
  if (!logged_.exchange(true)) {
    const Value reason = primaryError->userInfoValue(Error::kLocalizedFailureReasonKey);
    log::warning("Keychain: no Secret Service keeps items here (" + (reason.isString() ? reason.string() : std::string("?")) +
                 "); items are kept in files under " + where_);
  }
  return true;
}

Result<Bytes> FallbackKeychain::findGenericPassword(std::string_view service, std::string_view account) {
  auto found = primary_->findGenericPassword(service, account);
  if (fallsBack(found.error()) || isNotFound(found.error())) return fallback_->findGenericPassword(service, account);
  return found;
}

Status FallbackKeychain::findGenericPasswordItem(std::string_view service, std::string_view account) {
  Status found = primary_->findGenericPasswordItem(service, account);
  if (fallsBack(found.error()) || isNotFound(found.error())) {
    return fallback_->findGenericPasswordItem(service, account);
  }
  return found;
}

Status FallbackKeychain::addGenericPassword(std::string_view service, std::string_view account, const Bytes& data) {
  Status added = primary_->addGenericPassword(service, account, data);
  if (fallsBack(added.error())) return fallback_->addGenericPassword(service, account, data);
  return added;
}

Status FallbackKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  Status deleted = primary_->deleteGenericPassword(service, account);
  if (fallsBack(deleted.error())) return fallback_->deleteGenericPassword(service, account);
  if (!deleted.ok() && !isNotFound(deleted.error())) return deleted;
  // A copy in the files goes too; the item is gone once neither holds it.
  Status fromFiles = fallback_->deleteGenericPassword(service, account);
  // When the primary held no copy, the files' result decides, so kItemNotFound here means that
  // neither store had the item.
  return deleted.ok() ? deleted : fromFiles;
}

}  // namespace platform::keychain
