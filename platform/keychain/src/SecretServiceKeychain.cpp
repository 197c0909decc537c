/*
 * Stores items in the desktop's Secret Service through libsecret's blocking calls. Each public
 * operation checks that the names are valid text, takes mutex_, and hands the work to
 * runBounded(), which runs it on a separate thread and stops waiting after callTimeout_ seconds.
 * The helpers return an Outcome or an error, where a null error means success. The status chosen
 * for a failure matters beyond this class, because FallbackKeychain turns to its files on
 * kNotAvailable.
 */
#include "platform/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include "platform/keychain/KeychainStatus.h"
#include "platform/log.h"

namespace platform::keychain {
namespace {

// The schema is static because libsecret gets a pointer to it. With SECRET_SCHEMA_NONE the
// schema's name takes part in matching, so items stored under another schema are not found. The
// null entry ends the attribute list.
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
  // A NUL would cut the name short once it is passed on as c_str(), so two different names could
  // meet in one item.
  return text.find('\0') == std::string_view::npos && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Maps a libsecret / D-Bus failure to a keychain status. The message names
// the failing call and the service's reason, never item data.
ErrorRef errorFor(GError* error, const char* call) {
  std::int64_t status = kAuthFailed;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    status = kInteractionNotAllowed;
  } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    // D-Bus and I/O failures mean that the service could not be reached or used. This is the
    // status that makes FallbackKeychain use the files.
    status = kNotAvailable;
  }
  std::string reason = std::string(call) + ": " + (error->message ? error->message : "");
  // Takes over the error and frees it, after its message has been copied; the caller must not
  // touch it again.
  g_error_free(error);
  return statusError(status, std::move(reason));
}

// Owned copies of the caller's views: an abandoned thread may still read them after the caller has
// returned.
struct Names {
  std::string service;
  std::string account;
};

// What one call hands back from its thread.
struct Outcome {
  ErrorRef error;
  Bytes data;
};

using Call = std::function<Outcome(GCancellable*)>;

// Runs `call` on a thread of its own and waits for it at most `timeout`
// seconds. A call that takes longer is cancelled and abandoned: its thread
// ends whenever the service lets it, holding only the state shared here.
Outcome runBounded(const char* what, Call call, double timeout) {
  // Both threads hold this through a shared_ptr, and the last one to let go destroys it. The
  // cancellable therefore stays valid for a worker that outlives the wait.
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Outcome outcome;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, call = std::move(call)] {
    // Runs without the lock, so that the waiting thread can wake up at its timeout while the call
    // is still blocked.
    Outcome outcome = call(shared->cancellable);
    std::lock_guard lock(shared->mutex);
    shared->outcome = std::move(outcome);
    shared->done = true;
    shared->finished.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  // The predicate covers a worker that finishes before the wait begins, as well as spurious
  // wakeups.
  if (shared->finished.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return shared->done; })) {
    Outcome outcome = std::move(shared->outcome);
    lock.unlock();
    worker.join();
    return outcome;
  }
  lock.unlock();
  g_cancellable_cancel(shared->cancellable);
  // Destroying a std::thread that is neither joined nor detached ends the process, and a join here
  // would wait for the blocked call after all.
  worker.detach();
  // The timeout is shown in whole milliseconds: 2.5 seconds reads "2500 ms".
  const std::string reason = std::string(what) + ": the Secret Service did not answer within " +
                             std::to_string(static_cast<int>(timeout * 1000)) + " ms (a prompt may be waiting)";
  log::warning("Keychain: " + reason);
  // Not kNotAvailable: a slow service or an open prompt must not make FallbackKeychain take the
  // files instead.
  return {statusError(kInteractionNotAllowed, reason), {}};
}

// A search without secrets: it neither reads the data nor unlocks anything.
ErrorRef findItem(const Names& names, GCancellable* cancellable) {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(genericPasswordSchema(), SECRET_SEARCH_NONE, cancellable, &error,
                                             "service", names.service.c_str(), "account", names.account.c_str(),
                                             nullptr);
  if (error) return errorFor(error, "find generic password");
  const bool found = items != nullptr;
  // An empty GList is a null pointer, which g_list_free_full accepts, so the list needs no check
  // first.
  g_list_free_full(items, g_object_unref);
  if (!found) return statusError(kItemNotFound, "find generic password");
  return nullptr;
}

Outcome lookup(const Names& names, GCancellable* cancellable) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), cancellable, &error, "service",
                                                          names.service.c_str(), "account", names.account.c_str(),
                                                          nullptr);
  if (error) return {errorFor(error, "find generic password"), {}};
  // No value and no error means that nothing matched.
  if (!value) return {statusError(kItemNotFound, "find generic password"), {}};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // The data belongs to `value`, so it is copied before the unref. The explicit length keeps any
  // NUL bytes in the secret.
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return {nullptr, std::move(bytes)};
}

Outcome addIfMissing(const Names& names, const Bytes& data, GCancellable* cancellable) {
  // libsecret's store replaces an item with the same attributes, so the search comes first to turn
  // an existing one into kDuplicateItem. A null error from findItem() means found.
  const ErrorRef existing = findItem(names, cancellable);
  if (!existing) return {statusError(kDuplicateItem, "add generic password"), {}};
  // Only a clear "not found" lets the store go ahead; a locked or failing service ends the add
  // here.
  if (!existing->is(kErrorDomain, kItemNotFound)) return {existing, {}};
  GError* error = nullptr;
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                        "application/octet-stream");
  // The label is what keyring tools show, for example "mail (user1)". Lookups go by the attributes
  // and do not use it.
  const std::string label = names.service + " (" + names.account + ")";
  const gboolean stored = secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT,
                                                            label.c_str(), value, cancellable, &error, "service",
                                                            names.service.c_str(), "account",
                                                            names.account.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return {errorFor(error, "add generic password"), {}};
  if (!stored) return {statusError(kAuthFailed, "add generic password"), {}};
  return {};
}

Outcome clear(const Names& names, GCancellable* cancellable) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(genericPasswordSchema(), cancellable, &error, "service",
                                                      names.service.c_str(), "account", names.account.c_str(),
                                                      nullptr);
  if (error) return {errorFor(error, "delete generic password"), {}};
  // False without an error means that nothing was removed.
  if (!removed) return {statusError(kItemNotFound, "delete generic password"), {}};
  return {};
}

}  // namespace

double SecretServiceKeychain::callTimeout() const {
  std::lock_guard lock(mutex_);
  return callTimeout_;
}

// Takes effect from the next call on. A running operation holds mutex_ for its whole wait, so this
// blocks until that one ends or times out.
void SecretServiceKeychain::setCallTimeout(double seconds) {
  std::lock_guard lock(mutex_);
  callTimeout_ = seconds;
}

Result<Bytes> SecretServiceKeychain::findGenericPassword(std::string_view service, std::string_view account) {
  // Names that fail the check never start a thread. FallbackKeychain passes kParam back as it is
  // and does not try the files.
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "find generic password");
  Names names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  // The lock is held for the whole wait, so calls on this object go one at a time. A thread
  // abandoned earlier holds no lock and may still be finishing.
  Outcome outcome = runBounded(
      "find generic password", [names](GCancellable* cancellable) { return lookup(names, cancellable); },
      callTimeout_);
  if (outcome.error) return outcome.error;
  return std::move(outcome.data);
}

Status SecretServiceKeychain::findGenericPasswordItem(std::string_view service, std::string_view account) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "find generic password");
  Names names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  // Only the error counts here; a null one becomes a successful Status.
  return runBounded(
             "find generic password",
             [names](GCancellable* cancellable) { return Outcome{findItem(names, cancellable), {}}; }, callTimeout_)
      .error;
}

Status SecretServiceKeychain::addGenericPassword(std::string_view service, std::string_view account,
                                                 const Bytes& data) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "add generic password");
  Names names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  // The data is captured by value too, since the thread may outlive the caller's buffer. After a
  // timeout the item may still have been stored, because cancelling does not undo a request that
  // the service has already carried out.
  return runBounded(
             "add generic password",
             [names, data](GCancellable* cancellable) { return addIfMissing(names, data, cancellable); },
             callTimeout_)
      .error;
}

Status SecretServiceKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  if (!isAttributeText(service) || !isAttributeText(account)) return statusError(kParam, "delete generic password");
  Names names{std::string(service), std::string(account)};
  std::lock_guard lock(mutex_);
  // As with an add, a timeout leaves open whether the item was removed.
  return runBounded(
             "delete generic password", [names](GCancellable* cancellable) { return clear(names, cancellable); },
             callTimeout_)
      .error;
}

}  // namespace platform::keychain
