#pragma once
// The real program with its own hub named only in config.toml: a hub on the
// loopback address whose browser sign-in waits until the test approves it,
// and a stand-in for the desktop's opener that writes down what it is handed.

#include "app/tests/gui/live_window.hpp"

#include "testing/http_server.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace tallowin::gui_test {

class DeviceHub {
  public:
    DeviceHub() {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            if (r.target == "/api/auth/device")
                return testing_support::Response::json(
                    200, R"({"device_code":"dc-1","user_code":"WXYZ-1234","verification_uri":")" + url() +
                             R"(/device","expires_in":600,"interval":1})");
            if (r.target == "/api/auth/device/token") {
                if (!approved_) return testing_support::Response::json(400, R"({"error":"authorization_pending"})");
                return testing_support::Response::json(200, R"({"access_token":"hub-SECRET"})");
            }
            if (r.target == "/api/user/me")
                return testing_support::Response::json(200, R"({"id":"u1","username":"ada"})");
            if (r.target == "/api/meridels/mine") return testing_support::Response::json(200, "[]");
            return testing_support::Response::text(404, "no route");
        });
    }
    [[nodiscard]] std::string url() const { return server_.base_url(); }
    void approve() { approved_ = true; }
    [[nodiscard]] std::size_t asked(const std::string& target) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            n += r.target == target ? 1 : 0;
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
                  "[hub]\nurl = \"" +
                  hub.url() + "\"\n";
        std::ofstream(config_dir() / "config.toml") << written;
        // The browser the sign-in opens: a stand-in that writes down what it was handed.
        fs::create_directories(home / "bin");
        std::ofstream(home / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.got\"\n";
        fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        std::vector<std::string> env = more_env();
        env.insert(env.begin(), "PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        start_shell(std::move(env));
    }
    // What a test adds to the program's environment.
    virtual std::vector<std::string> more_env() const { return {}; }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    std::string written;
    DeviceHub hub;
};

} // namespace tallowin::gui_test
