/*
 * Reads, writes and deletes secrets through libsecret functions that are looked up at run time, so
 * a system without the library gets an error value and not a failed start. The three operations
 * share one path: check the names, check for a session bus, fetch the function table, then make
 * one synchronous call that blocks the calling thread. The checks come first because they can
 * refuse without loading the library. Failures come back as a CredentialError whose flags tell a
 * bad name and an absent store from other refusals.
 */
#include "platform/credential_store.hpp"
#include "platform/session_bus.hpp"

#include "base/shared_library.hpp"
#include "base/text.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace tallowin::platform {
namespace {

// libsecret is opened on first use: it brings GIO, GLib, libgcrypt and the
// mount and SELinux libraries, which a session that never touches a secret
// should not load at start.
struct SecretApi {
    // The pointers below are addresses inside this library, so the handle travels with them in one
    // object.
    base::SharedLibrary library;
    // decltype takes only the type from the header, which needs no linking against libsecret.
    decltype(&::secret_password_lookup_sync) lookup_sync = nullptr;
    decltype(&::secret_password_store_sync) store_sync = nullptr;
    decltype(&::secret_password_clear_sync) clear_sync = nullptr;
    decltype(&::secret_password_free) password_free = nullptr;
    decltype(&::g_error_free) error_free = nullptr;
    // GLib hands out error domains as numbers at run time, so they have to be asked for and cannot
    // be compared with constants.
    decltype(&::g_dbus_error_quark) dbus_error = nullptr;
    decltype(&::g_io_error_quark) io_error = nullptr;
    decltype(&::g_spawn_error_quark) spawn_error = nullptr;
};

std::expected<SecretApi, CredentialError> open_secret(const std::string& library) {
    auto unavailable = [](const base::Error& e) {
        return std::unexpected(CredentialError{false, true, "no Secret Service can be reached: " + e.message});
    };
    auto opened = base::SharedLibrary::open(library);
    if (!opened) return unavailable(opened.error());
    // The reference on the next line is taken after this move, so it names the handle now held in
    // `api` and not the moved-from one.
    SecretApi api{std::move(*opened)};
    const base::SharedLibrary& lib = api.library;
    // The g_ functions belong to GLib, which libsecret brings along, so one handle serves for
    // every name. One missing name fails the whole table, so callers need not test single
    // pointers.
    auto bound = base::all_bound({
        lib.bind(api.lookup_sync, "secret_password_lookup_sync"),
        lib.bind(api.store_sync, "secret_password_store_sync"),
        lib.bind(api.clear_sync, "secret_password_clear_sync"),
        lib.bind(api.password_free, "secret_password_free"),
        lib.bind(api.error_free, "g_error_free"),
        lib.bind(api.dbus_error, "g_dbus_error_quark"),
        lib.bind(api.io_error, "g_io_error_quark"),
        lib.bind(api.spawn_error, "g_spawn_error_quark"),
    });
    if (!bound) return unavailable(bound.error());
    return api;
}

// The system's libsecret is opened once; another library (a test's) each time.
using LoadedSecret = std::expected<SecretApi, CredentialError>;
// The result refers either to the static table or into `own`, so the caller has to keep `own`
// alive for as long as it uses the result.
const LoadedSecret& load_secret(const std::string& library, std::optional<LoadedSecret>& own) {
    if (library == TALLOWIN_SECRET_SONAME) {
        // Threads that race here open the library once, as a local static is initialised under a
        // lock. A failure is kept too: later calls return the same error without another try.
        static const LoadedSecret system = open_secret(library);
        return system;
    }
    return own.emplace(open_secret(library));
}

// Entries are found by these two attributes; the schema name keeps them apart
// from other programs' items.
const SecretSchema* schema() {
    // The attribute list ends at the entry with the null name.
    static const SecretSchema s = {
        "org.tallowin.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

using ErrorPtr = std::unique_ptr<GError, decltype(SecretApi::error_free)>;
// A password libsecret handed out; its memory is wiped when freed.
using PasswordPtr = std::unique_ptr<gchar, decltype(SecretApi::password_free)>;

CredentialError describe(const SecretApi& api, const GError* e) {
    // Copied, because the caller frees the GError once this returns.
    std::string said = e->message != nullptr ? e->message : "unknown failure";
    // Without a session bus, or with no keyring on it, libsecret's words name D-Bus, not the cause.
    if (e->domain == api.dbus_error() || e->domain == api.io_error() || e->domain == api.spawn_error())
        return {false, true, "no Secret Service answers on the session bus — start a keyring such as gnome-keyring "
                             "(" + said + ")"};
    // Other domains, such as libsecret's own SECRET_ERROR, pass the message on with both flags
    // false.
    return {false, false, said};
}

// Without a session bus GLib would try to start one through dbus-launch; a
// program should not leave a bus daemon behind just to find no keyring.
std::optional<CredentialError> check_bus() {
    if (session_bus_may_answer()) return std::nullopt;
    return CredentialError{false, true,
                           "no Secret Service answers: no session bus is running — start a keyring such as "
                           "gnome-keyring"};
}

std::optional<CredentialError> check_names(std::string_view service, std::string_view account) {
    for (std::string_view name : {service, account}) {
        // libsecret takes C strings, which end at the first zero byte: "ab\0cd" would address the
        // entry "ab".
        if (!base::valid_utf8(name) || name.find('\0') != std::string_view::npos)
            return CredentialError{true, false, "the name is not valid UTF-8 text"};
    }
    return std::nullopt;
}

} // namespace

// With this name load_secret picks the table shared by the whole process.
CredentialStore::CredentialStore() : library_(TALLOWIN_SECRET_SONAME) {}

std::expected<std::optional<std::string>, CredentialError> CredentialStore::get(std::string_view service,
                                                                                std::string_view account) const {
    if (auto bad = check_names(service, account)) return std::unexpected(*bad);
    if (auto down = check_bus()) return std::unexpected(*down);
    std::optional<LoadedSecret> own;
    const LoadedSecret& api = load_secret(library_, own);
    if (!api) return std::unexpected(api.error());
    // A string_view need not end in a zero byte, so copies supply one for c_str().
    const std::string s(service), a(account);
    GError* raw = nullptr;
    // The attributes are passed as name and value pairs, closed by a null pointer.
    PasswordPtr found(api->lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr),
                      api->password_free);
    // Made only after the call, which is what fills `raw`. Being declared after `own`, both
    // pointers also release their memory before a library held there goes away.
    ErrorPtr error(raw, api->error_free);
    // A null result means either no entry or a failure, so the error is tested first.
    if (error) return std::unexpected(describe(*api, error.get()));
    if (!found) return std::nullopt;
    return std::string(found.get());
}

std::expected<void, CredentialError> CredentialStore::set(std::string_view service, std::string_view account,
                                                          std::string_view secret) const {
    if (auto bad = check_names(service, account)) return std::unexpected(*bad);
    if (auto down = check_bus()) return std::unexpected(*down);
    // The entry's name is fine here, so bad_entry stays false.
    if (!base::valid_utf8(secret) || secret.find('\0') != std::string_view::npos)
        return std::unexpected(CredentialError{false, false, "the secret is not valid UTF-8 text"});
    std::optional<LoadedSecret> own;
    const LoadedSecret& api = load_secret(library_, own);
    if (!api) return std::unexpected(api.error());
    // The label is only what a keyring program shows, "mail bob" for service "mail" and account
    // "bob"; lookups go by the attributes.
    const std::string s(service), a(account), label = s + " " + a;
    std::string copy(secret);
    GError* raw = nullptr;
    // The returned flag is not needed, as a failure also sets `raw`.
    api->store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(), nullptr, &raw, "service",
                    s.c_str(), "account", a.c_str(), nullptr);
    // The copy held the secret: wipe it before its memory goes back.
    std::fill(copy.begin(), copy.end(), '\0');
    ErrorPtr error(raw, api->error_free);
    if (error) return std::unexpected(describe(*api, error.get()));
    return {};
}

std::expected<void, CredentialError> CredentialStore::remove(std::string_view service, std::string_view account) const {
    if (auto bad = check_names(service, account)) return std::unexpected(*bad);
    if (auto down = check_bus()) return std::unexpected(*down);
    std::optional<LoadedSecret> own;
    const LoadedSecret& api = load_secret(library_, own);
    if (!api) return std::unexpected(api.error());
    const std::string s(service), a(account);
    GError* raw = nullptr;
    // The call returns false both on failure and when nothing matched. Only `raw` tells them
    // apart, which is how removing a missing entry counts as success.
    api->clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw, api->error_free);
    if (error) return std::unexpected(describe(*api, error.get()));
    return {};
}

} // namespace tallowin::platform
