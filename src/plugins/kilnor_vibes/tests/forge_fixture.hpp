#pragma once
// The vibe plug-in against a loopback Meridel whose forge is under
// "/kilnor/api", with a fixed clock and waits that take no time.

#include "plugins/kilnor_vibes/plugin.hpp"
#include "plugins/tests/signed_in.hpp"

#include "base/json.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vibes_test {

using plugins_test::Response;
using tallowin::plugins::kilnor_vibes::KilnorVibesPlugin;

// 2026-01-02T03:04:05Z.
inline constexpr std::int64_t kVibesNowSeconds = 1'767'323'045;

// A clock that moves only when the plug-in sleeps on it.
struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    std::chrono::milliseconds slept{0};
};

struct Forge : plugins_test::SignedIn<KilnorVibesPlugin> {
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();

    explicit Forge(std::string user_id = plugins_test::kUserId, std::string user_name = "ann")
        : SignedIn(std::move(user_id), std::move(user_name)) {}

    [[nodiscard]] KilnorVibesPlugin vibes() const {
        KilnorVibesPlugin::Options o;
        o.client = [c = client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); };
        o.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kVibesNowSeconds)); };
        o.pacing.now = [t = time] { return t->now; };
        o.pacing.sleep = [t = time](std::chrono::milliseconds span) {
            t->now += span;
            t->slept += span;
        };
        return KilnorVibesPlugin(std::move(o));
    }
    std::expected<std::string, std::string> ask(const std::string& verb, const std::string& args_json = "{}",
                                                std::optional<std::string> folder = std::nullopt) {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return vibes().call(verb, args ? *args : base::json::Value(), std::move(folder));
    }
    // The request targets after the host, in order.
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
};

// How many lines of `text` begin with `start`.
[[nodiscard]] inline std::size_t lines_starting(const std::string& text, const std::string& start) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) == 0) ++n;
        at = end + 1;
    }
    return n;
}

// A request body written back compactly, keys in the order sent.
[[nodiscard]] inline std::string sent_body(const testing_support::RecordedRequest& request) {
    auto value = base::json::parse(request.body);
    return value ? base::json::write(*value) : "UNREADABLE: " + request.body;
}

// `piece`, `times` over.
[[nodiscard]] inline std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The text of an answer, success or failure, for comparisons.
[[nodiscard]] inline std::string said(const std::expected<std::string, std::string>& answer) {
    return answer ? *answer : "FAILED: " + answer.error();
}

} // namespace vibes_test
