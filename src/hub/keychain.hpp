#pragma once
// The hub's entries in the operating system's credential store: the hub token
// ("primary:<hub key>") and one Meridel-scoped token per Meridel
// ("meridel2:<hub key>/<slug>", and the older "meridel:" form that is only
// ever deleted). Failures come back as text for the caller to report;
// nothing here reports, logs or retries.

#include <expected>
#include <map>
#include <mutex>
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
[[nodiscard]] std::expected<void, KeychainError> keychain_set(std::string_view account, std::string_view secret);
// No entry is no failure.
[[nodiscard]] std::expected<void, KeychainError> keychain_delete(std::string_view account);

// "meridel2:<hub key>/<slug>", the entry of a Meridel's token, and the older
// "meridel:" form.
[[nodiscard]] std::string meridel_entry(std::string_view hub_key, std::string_view slug);
[[nodiscard]] std::string older_meridel_entry(std::string_view hub_key, std::string_view slug);

[[nodiscard]] std::expected<void, KeychainError> save_meridel_token(std::string_view hub_key, std::string_view slug,
                                                                    std::string_view token);
// Deletes the older entry, then the current one; gives the second result.
[[nodiscard]] std::expected<void, KeychainError> forget_meridel_tokens(std::string_view hub_key,
                                                                       std::string_view slug);

// The store the sign-in uses: the credential store, and in its place, while
// no keyring answers, this run's memory, so a machine without one still
// signs in until the program closes. A store that answers and fails is a
// failure as it is.
class Keyring {
public:
    Keyring() = default;
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    [[nodiscard]] std::expected<std::optional<std::string>, std::string> get(std::string_view account);
    [[nodiscard]] std::expected<void, std::string> set(std::string_view account, std::string_view secret);
    [[nodiscard]] std::expected<void, std::string> remove(std::string_view account);

    [[nodiscard]] std::expected<void, std::string> save_meridel_token(std::string_view hub_key, std::string_view slug,
                                                                      std::string_view token);
    // Deletes the older entry, then the current one; gives the second result.
    [[nodiscard]] std::expected<void, std::string> forget_meridel_tokens(std::string_view hub_key,
                                                                         std::string_view slug);

    // True while a token lives only in memory: the sign-in lasts this run.
    [[nodiscard]] bool holds_in_memory() const;

private:
    void forget(std::string_view account);

    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> memory_;
};

} // namespace tallowin::hub::auth
