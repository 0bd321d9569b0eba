#pragma once
// The hub's entries in the operating system's credential store: the hub token
// ("primary:<hub key>") and one Meridel-scoped token per Meridel
// ("meridel2:<hub key>/<slug>", and the older "meridel:" form that is only
// ever deleted). Failures come back as text for the caller to report;
// nothing here reports, logs or retries.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::hub::auth {

inline constexpr std::string_view kKeychainService = "tallowin-hub";

struct KeychainError {
    std::string text;
    // No credential store answers at all, as on a machine without a keyring.
    bool no_store = false;
};

// The secret as stored, or nothing when there is no entry or it is blank.
[[nodiscard]] std::expected<std::optional<std::string>, KeychainError> keychain_get(std::string_view account);
[[nodiscard]] std::expected<void, std::string> keychain_set(std::string_view account, std::string_view secret);
// No entry is no failure.
[[nodiscard]] std::expected<void, std::string> keychain_delete(std::string_view account);

// "meridel2:<hub key>/<slug>", the entry of a Meridel's token, and the older
// "meridel:" form.
[[nodiscard]] std::string meridel_entry(std::string_view hub_key, std::string_view slug);
[[nodiscard]] std::string older_meridel_entry(std::string_view hub_key, std::string_view slug);

[[nodiscard]] std::expected<void, std::string> save_meridel_token(std::string_view hub_key, std::string_view slug,
                                                                  std::string_view token);
// Deletes the older entry, then the current one; gives the second result.
[[nodiscard]] std::expected<void, std::string> forget_meridel_tokens(std::string_view hub_key, std::string_view slug);

} // namespace tallowin::hub::auth
