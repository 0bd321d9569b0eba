#pragma once
// The operating system's credential store: secrets addressed by a service and
// an account name. On Linux it is the Secret Service (GNOME Keyring, KWallet
// and others) over the session bus, through libsecret. Nothing here logs: a
// secret never leaves this layer except to its caller.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::platform {

struct CredentialError {
    // The store refused the entry's name itself, before reading or writing it.
    bool bad_entry = false;
    // No credential store answers at all (no session bus, or no keyring on it).
    bool unavailable = false;
    std::string message; // the store's own description, as a sentence fragment
};

class CredentialStore {
public:
    // The system's libsecret, opened when first asked for a secret.
    CredentialStore();
    // Another library in its place: one that cannot be opened, or lacks a
    // function, makes every operation fail as unavailable with the reason.
    explicit CredentialStore(std::string library) : library_(std::move(library)) {}

    // The secret, or nothing when the entry does not exist.
    [[nodiscard]] std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                                 std::string_view account) const;
    // Writes the secret, replacing the entry's earlier one.
    [[nodiscard]] std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                                           std::string_view secret) const;
    // Deletes the entry; one that does not exist is no failure.
    [[nodiscard]] std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) const;

private:
    std::string library_;
};

} // namespace tallowin::platform
