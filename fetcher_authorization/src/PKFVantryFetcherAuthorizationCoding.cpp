// The keyed archive of an authorization. The archive's root object is the
// authorization; a small Codable stands in for it so that the authorization
// itself needs no second object base.

#include <mutex>

#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"
#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/oauth/ArchiveClasses.h"

namespace {

// Works in two modes: for encoding it borrows an existing authorization, and after decoding it
// owns the one just built. encodeWithCoder goes through source_ in both, so that pointer must be
// valid in either mode.
class AuthorizationArchive final : public platform::archive::Codable {
 public:
  // Takes no ownership, so the source has to outlive this object; decoded() stays null in this
  // mode.
  explicit AuthorizationArchive(const PKFVantryFetcherAuthorization* source) : source_(source) {}
  // Members are initialized in declaration order, so source_ takes the raw pointer before decoded_
  // moves the reference away. Declaring them the other way round would leave source_ null.
  explicit AuthorizationArchive(PKFVantryFetcherAuthorization::Ref decoded)
      : source_(decoded.get()), decoded_(std::move(decoded)) {}

  [[nodiscard]] std::string archiveClassName() const override {
    return PKFVantryFetcherAuthorization::kArchiveClassName;
  }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override { source_->encodeWithCoder(coder); }
  [[nodiscard]] const PKFVantryFetcherAuthorization::Ref& decoded() const { return decoded_; }

 private:
  const PKFVantryFetcherAuthorization* source_;
  PKFVantryFetcherAuthorization::Ref decoded_;
};

}  // namespace

std::string PKFVantryFetcherAuthorization::archiveClass() {
  static std::once_flag once;
  // Registers once per process, with the library's classes first, as the authorization's archive
  // contains an AuthState object.
  std::call_once(once, [] {
    platform::oauth::registerArchiveClasses();
    platform::archive::ArchiveRegistry::registerClass(
        kArchiveClassName,
        [](platform::archive::KeyedUnarchiver& coder) -> std::shared_ptr<platform::archive::Codable> {
          // The decoder returns the wrapper because the registry expects a Codable;
          // unarchivedAuthorization takes the authorization out again. A failed decode stays null
          // and is not wrapped.
          auto authorization = initWithCoder(coder);
          if (!authorization) return nullptr;
          return std::make_shared<AuthorizationArchive>(std::move(authorization));
        });
  });
  return kArchiveClassName;
}

void PKFVantryFetcherAuthorization::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  // The keys written here must match those read by initWithCoder, or stored authorizations lose
  // the field. The user fields are saved as well because a state without a readable ID token could
  // not supply them again.
  coder.encodeObject(*authState_, kAuthStateKey);
  coder.encodeString(serviceProvider_, kServiceProviderKey);
  coder.encodeString(userID_, kUserIDKey);
  coder.encodeString(userEmail_, kUserEmailKey);
  coder.encodeString(userEmailIsVerified_, kUserEmailIsVerifiedKey);
}

PKFVantryFetcherAuthorization::Ref PKFVantryFetcherAuthorization::initWithCoder(
    platform::archive::KeyedUnarchiver& coder) {
  auto state = coder.decodeObjectOfClass<platform::oauth::AuthState>(platform::oauth::AuthState::archiveClass(),
                                                                    kAuthStateKey);
  auto serviceProvider = coder.decodeString(kServiceProviderKey);
  auto userID = coder.decodeString(kUserIDKey);
  auto userEmail = coder.decodeString(kUserEmailKey);
  auto userEmailIsVerified = coder.decodeString(kUserEmailIsVerifiedKey);
  // Only the state is indispensable, since initWithAuthState throws on null; the four texts are
  // passed on as they were decoded. Returning null with a reason here turns a damaged archive into
  // a decoding failure instead of an exception.
  if (!state) {
    coder.failWithReason("an authorization without an authorization state");
    return nullptr;
  }
  // Through the designated initializer, so the ID token's claims apply again.
  return initWithAuthState(std::move(state), std::move(serviceProvider), std::move(userID), std::move(userEmail),
                           std::move(userEmailIsVerified));
}

platform::Result<platform::Bytes> PKFVantryFetcherAuthorization::archivedData() const {
  (void)archiveClass();
  // The temporary wrapper only borrows this object and lasts until the call has finished, which is
  // enough because the result holds bytes.
  return platform::archive::KeyedArchiver::archivedData(AuthorizationArchive(this));
}

PKFVantryFetcherAuthorization::Ref PKFVantryFetcherAuthorization::unarchivedAuthorization(const platform::Bytes& bytes) {
  // Calling archiveClass() for the argument also registers the decoder before the archive is read,
  // so this works even if no authorization was archived earlier in the process.
  auto root = platform::archive::KeyedUnarchiver::unarchivedObjectOfClass<AuthorizationArchive>(bytes, archiveClass());
  // The authorization has shared ownership, so it survives the wrapper that is dropped here. Bytes
  // that give no root object produce null.
  return root ? root->decoded() : nullptr;
}
