#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tallowin::platform {
namespace {

// Entries are found by these two attributes; the schema name keeps them apart
// from other programs' items.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.tallowin.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A password libsecret handed out; its memory is wiped when freed.
struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

CredentialError describe(const GError* e) {
    std::string said = e->message != nullptr ? e->message : "unknown failure";
    // Without a session bus, or with no keyring on it, libsecret's words name D-Bus, not the cause.
    if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR)
        return {false, true, "no Secret Service answers on the session bus — start a keyring such as gnome-keyring "
                             "(" + said + ")"};
    return {false, false, said};
}

// Without a session bus GLib would try to start one through dbus-launch; a
// program should not leave a bus daemon behind just to find no keyring.
std::optional<CredentialError> check_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return std::nullopt;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return std::nullopt;
    }
    return CredentialError{false, true,
                           "no Secret Service answers: no session bus is running — start a keyring such as "
                           "gnome-keyring"};
}

std::optional<CredentialError> check_names(std::string_view service, std::string_view account) {
    for (std::string_view name : {service, account}) {
        if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
            name.find('\0') != std::string_view::npos)
            return CredentialError{true, false, "the name is not valid UTF-8 text"};
    }
    return std::nullopt;
}

} // namespace

std::expected<std::optional<std::string>, CredentialError> CredentialStore::get(std::string_view service,
                                                                                std::string_view account) const {
    if (auto bad = check_names(service, account)) return std::unexpected(*bad);
    if (auto down = check_bus()) return std::unexpected(*down);
    const std::string s(service), a(account);
    GError* raw = nullptr;
    PasswordPtr found(secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                                                  nullptr));
    ErrorPtr error(raw);
    if (error) return std::unexpected(describe(error.get()));
    if (!found) return std::nullopt;
    return std::string(found.get());
}

std::expected<void, CredentialError> CredentialStore::set(std::string_view service, std::string_view account,
                                                          std::string_view secret) const {
    if (auto bad = check_names(service, account)) return std::unexpected(*bad);
    if (auto down = check_bus()) return std::unexpected(*down);
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr) ||
        secret.find('\0') != std::string_view::npos)
        return std::unexpected(CredentialError{false, false, "the secret is not valid UTF-8 text"});
    const std::string s(service), a(account), label = s + " " + a;
    std::string copy(secret);
    GError* raw = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(), nullptr, &raw,
                               "service", s.c_str(), "account", a.c_str(), nullptr);
    // The copy held the secret: wipe it before its memory goes back.
    std::fill(copy.begin(), copy.end(), '\0');
    ErrorPtr error(raw);
    if (error) return std::unexpected(describe(error.get()));
    return {};
}

std::expected<void, CredentialError> CredentialStore::remove(std::string_view service, std::string_view account) const {
    if (auto bad = check_names(service, account)) return std::unexpected(*bad);
    if (auto down = check_bus()) return std::unexpected(*down);
    const std::string s(service), a(account);
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(describe(error.get()));
    return {};
}

} // namespace tallowin::platform
