/*
 * Forwards storing and erasing of keys to the platform credential store under one fixed service
 * name, and turns its errors into the settings' own result type.
 */
#include "settings/credential_keys.hpp"

#include "ai/settings.hpp"

namespace tallowin::settings {
namespace {

// Passes kNoKeyStore along only when the store itself is unavailable, so callers can tell that
// from other failures.
base::Result<void> outcome(const std::expected<void, platform::CredentialError>& done) {
    if (done) return {};
    return base::fail(done.error().message, done.error().unavailable ? std::string(kNoKeyStore) : std::string());
}

} // namespace

base::Result<void> CredentialKeys::store(std::string_view name, std::string_view secret) {
    return outcome(store_.set(ai::kKeyStoreService, name, secret));
}

base::Result<void> CredentialKeys::erase(std::string_view name) {
    return outcome(store_.remove(ai::kKeyStoreService, name));
}

} // namespace tallowin::settings
