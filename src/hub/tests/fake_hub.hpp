#pragma once
// A loopback stand-in for the hub's account calls, shared by the sign-in
// tests: each path answers from a queue (the last answer repeats) and every
// request is recorded with the moment it came. The settings file goes to a
// folder of the test's own unless the test program keeps everything under
// TALLOWIN_HOME.

#include "hub/client.hpp"
#include "hub/device_sign_in.hpp"
#include "paths.hpp"

#include "hub/tests/support.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace hub_test {

using testing_support::Response;

inline constexpr const char* kDevicePath = "/api/auth/device";
inline constexpr const char* kPollPath = "/api/auth/device/token";
inline constexpr const char* kMePath = "/api/user/me";
inline constexpr const char* kMeridelsPath = "/api/meridels/mine";
inline constexpr const char* kMintPath = "/api/user/tokens";

inline std::string device_reply(int expires_in = 900, int interval = 1) {
    return R"({"device_code":"dev-7","user_code":"WXYZ-1234","verification_uri":"https://hub.example/device?c=9",)"
           R"("expires_in":)" + std::to_string(expires_in) + R"(,"interval":)" + std::to_string(interval) + "}";
}

inline Response pending() { return Response::json(400, R"({"error":"authorization_pending"})"); }

class FakeHub {
public:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        testing_support::RecordedRequest request;
        Clock::time_point at;
    };

    FakeHub() : config_home_("XDG_CONFIG_HOME", config_dir_.path().string()) {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            std::unique_lock lock(mutex_);
            seen_.push_back({r, Clock::now()});
            if (held_path_ == r.target) {
                held_path_.reset();
                holding_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !holding_; });
            }
            auto& queue = answers_[r.target];
            if (queue.empty()) return Response::text(404, "no route");
            Response answer = queue.front();
            if (queue.size() > 1) queue.pop_front();
            return answer;
        });
    }

    // A held answer goes out before the server stops.
    ~FakeHub() { release(); }
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    // Answers of one path, in order; the last one repeats.
    void answer(const std::string& path, std::vector<Response> responses) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::deque<Response>(responses.begin(), responses.end());
    }

    // The next request to `path` is answered only at release(): a slow hub.
    void hold_next(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_path_ = path;
    }
    // Waits (30 s at most) until the held request has come.
    [[nodiscard]] bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    [[nodiscard]] std::string url() const { return server_.base_url(); }
    [[nodiscard]] std::vector<Seen> seen(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.request.target == path) out.push_back(s);
        return out;
    }
    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // The settings file as saved, "" when there is none.
    [[nodiscard]] static std::string settings_file() {
        const auto dir = tallowin::paths::config_dir();
        if (!dir) return {};
        std::ifstream in(*dir / "config.toml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    testing_support::TempDir config_dir_{"hub-settings"};
    EnvGuard config_home_;
    testing_support::HttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Response>> answers_;
    std::vector<Seen> seen_;
    std::condition_variable changed_;
    std::optional<std::string> held_path_;
    bool holding_ = false;
};

inline std::shared_ptr<tallowin::hub::HubClient> client_for(const std::string& hub_url,
                                                           std::optional<std::string> meridel = std::nullopt) {
    return tallowin::hub::HubClient::create(tallowin::hub::HubConfig{hub_url, std::move(meridel), std::nullopt},
                                            std::make_shared<const std::function<void()>>([] {}));
}

// A browser sign-in whose seconds last 20 ms and which opens no browser.
inline tallowin::hub::DeviceSteps quick_steps() {
    tallowin::hub::DeviceSteps steps;
    steps.open_browser = [](std::string_view) {};
    steps.second = std::chrono::milliseconds(20);
    steps.step = std::chrono::milliseconds(5);
    return steps;
}

// The client's messages in the order sent, failures marked "⨯ ".
inline std::vector<std::string> messages(tallowin::hub::HubClient& client) {
    std::vector<std::string> out;
    for (auto& event : client.drain_events()) {
        if (const auto* info = std::get_if<tallowin::hub::InfoEvent>(&event)) out.push_back(info->text);
        if (const auto* failure = std::get_if<tallowin::hub::FailureEvent>(&event)) out.push_back("⨯ " + failure->text);
    }
    return out;
}

} // namespace hub_test
