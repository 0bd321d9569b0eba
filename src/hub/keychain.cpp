#include "hub/keychain.hpp"

#include "platform/credential_store.hpp"
#include "base/text.hpp"

namespace tallowin::hub::auth {
namespace {

std::string failure(std::string_view what, std::string_view account, const platform::CredentialError& e) {
    std::string out(e.bad_entry ? "keychain entry " : what);
    out.append(account).append(": ").append(e.message);
    return out;
}

std::string meridel_account(std::string_view prefix, std::string_view hub_key, std::string_view slug) {
    std::string out(prefix);
    out.append(hub_key).append("/").append(slug);
    return out;
}

} // namespace

std::expected<std::optional<std::string>, KeychainError> keychain_get(std::string_view account) {
    auto found = platform::CredentialStore{}.get(kKeychainService, account);
    if (!found)
        return std::unexpected(KeychainError{failure("keychain read ", account, found.error()), found.error().unavailable});
    if (!*found || base::trim(**found).empty()) return std::nullopt;
    return std::move(*found);
}

std::expected<void, std::string> keychain_set(std::string_view account, std::string_view secret) {
    auto done = platform::CredentialStore{}.set(kKeychainService, account, secret);
    if (!done) return std::unexpected(failure("keychain write ", account, done.error()));
    return {};
}

std::expected<void, std::string> keychain_delete(std::string_view account) {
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

std::expected<void, std::string> save_meridel_token(std::string_view hub_key, std::string_view slug,
                                                    std::string_view token) {
    return keychain_set(meridel_entry(hub_key, slug), token);
}

std::expected<void, std::string> forget_meridel_tokens(std::string_view hub_key, std::string_view slug) {
    (void)keychain_delete(older_meridel_entry(hub_key, slug));
    return keychain_delete(meridel_entry(hub_key, slug));
}

} // namespace tallowin::hub::auth
