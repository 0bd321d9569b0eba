#pragma once
// The settings save's API-key store over the operating system's credential
// store (the Secret Service), under the service AI roles read them from.

#include "platform/credential_store.hpp"
#include "settings/save.hpp"

#include <string>

namespace tallowin::settings {

class CredentialKeys final : public KeyStore {
public:
    CredentialKeys() = default;
    explicit CredentialKeys(platform::CredentialStore store) : store_(std::move(store)) {}

    [[nodiscard]] base::Result<void> store(std::string_view name, std::string_view secret) override;
    [[nodiscard]] base::Result<void> erase(std::string_view name) override;

private:
    platform::CredentialStore store_;
};

} // namespace tallowin::settings
