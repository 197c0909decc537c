#include "platform/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <string>

#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {
namespace {

const SecretSchema* genericPasswordSchema() {
  static const SecretSchema schema = {
      "com.quandor.keychain.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The Secret Service speaks UTF-8 strings without NUL: anything else cannot
// name an item there.
bool isAttributeText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Maps a libsecret / D-Bus failure to a keychain status. The message names
// the failing call and the service's reason, never item data.
ErrorRef errorFor(GError* error, const char* call) {
  std::int64_t status = kAuthFailed;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    status = kInteractionNotAllowed;
  } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    status = kNotAvailable;
  }
  std::string reason = std::string(call) + ": " + (error->message ? error->message : "");
  g_error_free(error);
  return statusError(status, std::move(reason));
}

struct Attributes {
  std::string service;
  std::string account;
};

}  // namespace

Result<Bytes> SecretServiceKeychain::findGenericPassword(std::string_view service, std::string_view account) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "find generic password");
  const Attributes names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), nullptr, &error, "service",
                                                          names.service.c_str(), "account", names.account.c_str(),
                                                          nullptr);
  if (error) return errorFor(error, "find generic password");
  if (!value) return statusError(kItemNotFound, "find generic password");
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return bytes;
}

Status SecretServiceKeychain::findGenericPasswordItem(std::string_view service, std::string_view account) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "find generic password");
  const Attributes names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  return findItemLocked(names.service, names.account);
}

Status SecretServiceKeychain::findItemLocked(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  // A search without secrets: it neither reads the data nor unlocks anything.
  GList* items = secret_password_search_sync(genericPasswordSchema(), SECRET_SEARCH_NONE, nullptr, &error, "service",
                                             service.c_str(), "account", account.c_str(), nullptr);
  if (error) return errorFor(error, "find generic password");
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (!found) return statusError(kItemNotFound, "find generic password");
  return {};
}

Status SecretServiceKeychain::addGenericPassword(std::string_view service, std::string_view account,
                                                 const Bytes& data) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "add generic password");
  const Attributes names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  const Status existing = findItemLocked(names.service, names.account);
  if (existing.ok()) return statusError(kDuplicateItem, "add generic password");
  if (!existing.error()->is(kErrorDomain, kItemNotFound)) return existing;
  GError* error = nullptr;
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                        "application/octet-stream");
  const std::string label = names.service + " (" + names.account + ")";
  const gboolean stored = secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT,
                                                            label.c_str(), value, nullptr, &error, "service",
                                                            names.service.c_str(), "account",
                                                            names.account.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return errorFor(error, "add generic password");
  if (!stored) return statusError(kAuthFailed, "add generic password");
  return {};
}

Status SecretServiceKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "delete generic password");
  const Attributes names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(genericPasswordSchema(), nullptr, &error, "service",
                                                      names.service.c_str(), "account", names.account.c_str(),
                                                      nullptr);
  if (error) return errorFor(error, "delete generic password");
  if (!removed) return statusError(kItemNotFound, "delete generic password");
  return {};
}

}  // namespace platform::keychain
