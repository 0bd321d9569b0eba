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
    const std::string said = "no Secret Service answers on the session bus — start a keyring such as gnome-keyring (";
    auto read = store.get("tallowin-test", "primary:x");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(said)) << read.error().message;
    EXPECT_FALSE(read.error().bad_entry);
    auto write = store.set("tallowin-test", "primary:x", "secret-never-shown");
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().message.starts_with(said)) << write.error().message;
    EXPECT_EQ(write.error().message.find("secret-never-shown"), std::string::npos);
    auto drop = store.remove("tallowin-test", "primary:x");
    ASSERT_FALSE(drop);
    EXPECT_TRUE(drop.error().message.starts_with(said)) << drop.error().message;
}

} // namespace
} // namespace tallowin::platform
