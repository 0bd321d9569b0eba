#include "hub/keychain.hpp"

#include "platform/credential_store.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace tallowin::hub::auth {
namespace {

KeychainError failure(std::string_view what, std::string_view account, const platform::CredentialError& e) {
    std::string out(e.bad_entry ? "keychain entry " : what);
    out.append(account).append(": ").append(e.message);
    return {std::move(out), e.unavailable};
}

std::string meridel_account(std::string_view prefix, std::string_view hub_key, std::string_view slug) {
    std::string out(prefix);
    out.append(hub_key).append("/").append(slug);
    return out;
}

void wipe(std::string& secret) { std::ranges::fill(secret, '\0'); }

} // namespace

std::expected<std::optional<std::string>, KeychainError> keychain_get(std::string_view account) {
    auto found = platform::CredentialStore{}.get(kKeychainService, account);
    if (!found) return std::unexpected(failure("keychain read ", account, found.error()));
    if (!*found || base::trim(**found).empty()) return std::nullopt;
    return std::move(*found);
}

std::expected<void, KeychainError> keychain_set(std::string_view account, std::string_view secret) {
    auto done = platform::CredentialStore{}.set(kKeychainService, account, secret);
    if (!done) return std::unexpected(failure("keychain write ", account, done.error()));
    return {};
}

std::expected<void, KeychainError> keychain_delete(std::string_view account) {
    auto done = platform::CredentialStore{}.remove(kKeychainService, account);
    if (!done) return std::unexpected(failure("keychain delete ", account, done.error()));
    return {};
}

std::string meridel_entry(std::string_view hub_key, std::string_view slug) {
    return meridel_account("meridel2:", hub_key, slug);
}

std::string older_meridel_entry(std::string_view hub_key, std::string_view slug) {
    return meridel_account("meridel:", hub_key, slug);
}

std::expected<void, KeychainError> save_meridel_token(std::string_view hub_key, std::string_view slug,
                                                      std::string_view token) {
    return keychain_set(meridel_entry(hub_key, slug), token);
}

std::expected<void, KeychainError> forget_meridel_tokens(std::string_view hub_key, std::string_view slug) {
    (void)keychain_delete(older_meridel_entry(hub_key, slug));
    return keychain_delete(meridel_entry(hub_key, slug));
}

Keyring::~Keyring() {
    for (auto& [account, secret] : memory_) wipe(secret);
}

std::expected<std::optional<std::string>, std::string> Keyring::get(std::string_view account) {
    auto stored = keychain_get(account);
    if (stored && *stored) return std::move(*stored);
    if (!stored && !stored.error().no_store) return std::unexpected(std::move(stored.error().text));
    std::lock_guard lock(mutex_);
    if (const auto kept = memory_.find(account); kept != memory_.end()) return kept->second;
    return std::nullopt;
}

std::expected<void, std::string> Keyring::set(std::string_view account, std::string_view secret) {
    auto stored = keychain_set(account, secret);
    if (!stored && !stored.error().no_store) return std::unexpected(std::move(stored.error().text));
    if (stored) {
        forget(account);
        return {};
    }
    std::lock_guard lock(mutex_);
    std::string& kept = memory_[std::string(account)];
    wipe(kept);
    kept = secret;
    return {};
}

std::expected<void, std::string> Keyring::remove(std::string_view account) {
    forget(account);
    auto dropped = keychain_delete(account);
    if (!dropped && !dropped.error().no_store) return std::unexpected(std::move(dropped.error().text));
    return {};
}

std::expected<void, std::string> Keyring::save_meridel_token(std::string_view hub_key, std::string_view slug,
                                                             std::string_view token) {
    return set(meridel_entry(hub_key, slug), token);
}

std::expected<void, std::string> Keyring::forget_meridel_tokens(std::string_view hub_key, std::string_view slug) {
    (void)remove(older_meridel_entry(hub_key, slug));
    return remove(meridel_entry(hub_key, slug));
}

bool Keyring::holds_in_memory() const {
    std::lock_guard lock(mutex_);
    return !memory_.empty();
}

void Keyring::forget(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (const auto kept = memory_.find(account); kept != memory_.end()) {
        wipe(kept->second);
        memory_.erase(kept);
    }
}

} // namespace tallowin::hub::auth
