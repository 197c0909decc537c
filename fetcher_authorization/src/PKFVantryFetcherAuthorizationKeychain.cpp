// The Keychain operations of PKFVantryFetcherAuthorization: the whole
// authorization, as its keyed archive, in one keychain item.

#include "fetcher_authorization/PKFKeychain.h"
#include "fetcher_authorization/PKFVantryFetcherAuthorization.h"

// Saving archives the authorization into bytes and loading decodes such bytes again, both finding
// the item by its name alone.
PKFVantryFetcherAuthorization::Ref PKFVantryFetcherAuthorization::authorizationFromKeychainForName(
    const std::string& keychainItemName) {
  auto data = PKFKeychain::passwordDataFromKeychainForName(keychainItemName);
  // Null means either no data came back or it did not decode; callers cannot tell which.
  return data ? unarchivedAuthorization(*data) : nullptr;
}

bool PKFVantryFetcherAuthorization::saveAuthorization(const PKFVantryFetcherAuthorization& authorization,
                                                      const std::string& keychainItemName) {
  auto data = authorization.archivedData();
  // The ok() test comes first, so a failed archive returns false before the keychain is touched.
  return data.ok() && PKFKeychain::savePasswordDataToKeychainForName(keychainItemName, data.value());
}

bool PKFVantryFetcherAuthorization::removeAuthorizationFromKeychainForName(const std::string& keychainItemName) {
  // Nothing is decoded here, so an item whose archive is unreadable can still be removed.
  return PKFKeychain::removePasswordFromKeychainForName(keychainItemName);
}
