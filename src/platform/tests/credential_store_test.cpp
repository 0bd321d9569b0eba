/*
 * Checks how CredentialStore fails when no keyring can be reached: with a bus address that leads
 * nowhere, with no bus at all, and with a library that is absent or lacks a needed function. In
 * each case the error must be marked unavailable, so that it can be told from a bad entry, and
 * must begin with or equal a fixed sentence. No real keyring is needed, because the environment or
 * the library name is changed before the store is used.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tallowin::platform {
namespace {

// Points the session bus at a socket that does not exist for one test.
class NoSessionBus {
public:
    // An empty optional means the variable was unset, which the destructor restores as unset and
    // not as an empty value.
    NoSessionBus() {
        if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = v;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallowin-test-bus", 1);
    }
    ~NoSessionBus() {
        if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(CredentialStore, WithoutASecretServiceEveryOperationSaysSo) {
    NoSessionBus no_bus;
    const CredentialStore store;
    // Ends at the open parenthesis because the text after it is the detail of the failure, which
    // may vary; the checks therefore compare only the beginning.
    const std::string said = "no Secret Service answers on the session bus — start a keyring such as gnome-keyring (";
    auto read = store.get("tallowin-test", "primary:x");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(said)) << read.error().message;
    EXPECT_FALSE(read.error().bad_entry);
    EXPECT_TRUE(read.error().unavailable);
    // The secret is a string that occurs nowhere else, so finding it in the message would mean the
    // error text leaked it.
    auto write = store.set("tallowin-test", "primary:x", "secret-never-shown");
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().message.starts_with(said)) << write.error().message;
    EXPECT_EQ(write.error().message.find("secret-never-shown"), std::string::npos);
    auto drop = store.remove("tallowin-test", "primary:x");
    ASSERT_FALSE(drop);
    EXPECT_TRUE(drop.error().message.starts_with(said)) << drop.error().message;
}

// With no bus address and no bus socket there is nothing to ask, and nothing
// may be started to ask it (GLib would try dbus-launch).
TEST(CredentialStore, WithoutASessionBusNothingIsStarted) {
    std::optional<std::string> address, runtime;
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address = v;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/tallowin-test-runtime", 1);
    // The result is kept and checked only after the environment is back: a failed ASSERT returns
    // from the test at once and would leave the later tests with the changed variables.
    auto read = CredentialStore{}.get("tallowin-test", "primary:x");
    // No else is needed here, since the variable was already unset above.
    if (address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().unavailable);
    EXPECT_EQ(read.error().message,
              "no Secret Service answers: no session bus is running — start a keyring such as gnome-keyring");
}

// libsecret is opened on first use; when it cannot be, each operation says why
// and keeps the secret to itself.
TEST(CredentialStore, AKeyringLibraryThatCannotBeOpenedIsReportedAsUnavailable) {
    NoSessionBus bus_named; // past the bus check, so the library is asked for
    struct Case {
        const char* library;
        const char* said;
    };
    // The first library does not exist, so opening it fails. The second can be opened but has no
    // secret_password_lookup_sync, so the failure comes one step later, at the function lookup.
    for (const Case& c : {Case{"libtallowin-absent.so.0",
                               "no Secret Service can be reached: The library `libtallowin-absent.so.0` could not be "
                               "loaded: "},
                          Case{"libz.so.1", "no Secret Service can be reached: The library `libz.so.1` has no "
                                            "function `secret_password_lookup_sync`."}}) {
        // A new store for each library name, so that one case's failed load is not what the next
        // case reports.
        const CredentialStore store{c.library};
        auto read = store.get("tallowin-test", "primary:x");
        ASSERT_FALSE(read) << c.library;
        EXPECT_TRUE(read.error().message.starts_with(c.said)) << read.error().message;
        EXPECT_TRUE(read.error().unavailable);
        EXPECT_FALSE(read.error().bad_entry);
        auto write = store.set("tallowin-test", "primary:x", "secret-never-shown");
        ASSERT_FALSE(write);
        EXPECT_TRUE(write.error().message.starts_with(c.said)) << write.error().message;
        EXPECT_EQ(write.error().message.find("secret-never-shown"), std::string::npos);
        auto drop = store.remove("tallowin-test", "primary:x");
        ASSERT_FALSE(drop);
        EXPECT_TRUE(drop.error().message.starts_with(c.said)) << drop.error().message;
    }
}

} // namespace
} // namespace tallowin::platform
