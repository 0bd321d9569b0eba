// The real program with its own hub named only in config.toml: "sign in" on
// the account page starts the browser sign-in on that hub, hands the approval
// page to the desktop's opener, and the file keeps the address as written.

#include "app/tests/gui/live_window.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace tallowin::gui_test;
using testing_support::Response;

namespace {

// A hub whose device sign-in waits until the test approves it.
class DeviceHub {
public:
    DeviceHub() {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            if (r.target == "/api/auth/device")
                return Response::json(200, R"({"device_code":"dc-1","user_code":"WXYZ-1234","verification_uri":")" +
                                               url() + R"(/device","expires_in":600,"interval":1})");
            if (r.target == "/api/auth/device/token") {
                if (!approved_) return Response::json(400, R"({"error":"authorization_pending"})");
                return Response::json(200, R"({"access_token":"hub-SECRET"})");
            }
            if (r.target == "/api/user/me") return Response::json(200, R"({"id":"u1","username":"ada"})");
            if (r.target == "/api/meridels/mine") return Response::json(200, "[]");
            return Response::text(404, "no route");
        });
    }
    [[nodiscard]] std::string url() const { return server_.base_url(); }
    void approve() { approved_ = true; }
    [[nodiscard]] std::size_t asked(const std::string& target) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.target == target ? 1 : 0;
        return n;
    }

private:
    std::atomic<bool> approved_ = false;
    testing_support::HttpServer server_;
};

class HubSignInWindowTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        written = "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
                  "[hub]\nurl = \"" + hub.url() + "\"\n";
        std::ofstream(config_dir() / "config.toml") << written;
        // The browser the sign-in opens: a stand-in that writes down what it was handed.
        fs::create_directories(home / "bin");
        std::ofstream(home / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.got\"\n";
        fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        start_shell({"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
    }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    std::string written;
    DeviceHub hub;
};

TEST_F(HubSignInWindowTest, SignInGoesToTheHubTheSettingsFileNames) {
    key("ctrl+shift+k");
    type("Sign in to obrix");
    key("Return");
    // The page has come to rest once two pictures of it agree.
    std::optional<Png> before;
    ASSERT_TRUE(wait_for([&] {
        auto now = picture("hub-sign-in-page.png");
        const bool still = now && before && now->rgba == before->rgba;
        before = std::move(now);
        return still;
    }));
    // "sign in" below the closed "a different obrix" header of the account page,
    // in the settings window centred in the 1100×720 window.
    click_window_at(window, 286, 281);
    ASSERT_TRUE(wait_for([&] { return hub.asked("/api/auth/device") == 1; })) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] { return read_text(home / "bin" / "xdg-open.got") == hub.url() + "/device\n"; }))
        << read_text(home / "bin" / "xdg-open.got");
    ASSERT_TRUE(wait_for([&] { return hub.asked("/api/auth/device/token") >= 1; })) << read_text(home / "log");
    (void)picture("hub-sign-in-waiting.png");

    hub.approve();
    ASSERT_TRUE(log_has("hub :: signed in as ada")) << read_text(home / "log");
    EXPECT_GE(hub.asked("/api/user/me"), 1u);
    (void)picture("hub-signed-in.png");
    // The file still names the hub as the user wrote it.
    EXPECT_EQ(read_text(config_dir() / "config.toml"), written);
}

} // namespace
