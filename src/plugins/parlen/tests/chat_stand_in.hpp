#pragma once
// A stand-in chat service on a loopback server: spaces and their channels,
// the operator's own list in pages of 100, and a people directory. It counts
// the channel reads in flight, and with `batch_of` set holds each channel read
// until that many are in flight, so reads that are not parallel show.

#include "plugins/parlen/api.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace parlen_test {

using testing_support::Response;

// A UUID whose last digits are `n` (kind 0: spaces, 1: conversations, 2: people).
inline std::string uuid(int kind, int n) {
    auto digits = std::to_string(n);
    return "00000000-0000-4000-800" + std::to_string(kind) + "-" + std::string(12 - digits.size(), '0') + digits;
}

// A conversation as the service writes it; `extra` is more members, each with its leading comma.
inline std::string conversation(const std::string& id, const std::string& kind, const std::string& name,
                                const std::string& extra = "") {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","name":")" + name + "\"" + extra + "}";
}

inline std::string user(const std::string& id, const std::string& username, const std::string& name) {
    return R"({"id":")" + id + R"(","username":")" + username + R"(","displayName":")" + name + R"("})";
}

inline std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

// Service text that must never reach an answer, as JSON writes it: a colour
// escape, a right-to-left override and a zero-width space.
inline const std::string kHostile = R"(\u001b[31m\u202e\u200b)";

inline void expect_clean(const std::string& answer) {
    for (const std::string bad : {"\x1b", "\u202e", "\u200b"})
        EXPECT_EQ(answer.find(bad), std::string::npos) << answer;
}

struct ChatStandIn {
    // Filled by the test before its first call.
    int space_count = 0;
    std::map<int, std::vector<std::string>> channels; // by space number
    std::vector<int> failing_spaces;                  // channel reads that answer 500
    std::vector<std::string> own;                     // the own list, in order
    std::string directory = "[]";                     // the body of every directory search
    std::map<std::string, std::string> by_id;         // other bodies by path after "/api"
    std::map<std::string, Response> replies;          // whole replies by path after "/api", before all else
    std::size_t batch_of = 0;

    testing_support::HttpServer server;
    tallowin::plugins::parlen::ParlenApi api = tallowin::plugins::parlen::parlen_api(server.base_url(), "t");

    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    std::atomic<bool> batch_never_filled{false};

    ChatStandIn() {
        server.set_handler([this](const testing_support::RecordedRequest& r) { return answer(r.target); });
    }
    ~ChatStandIn() { server.set_handler({}); }

    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.target);
        return out;
    }
    [[nodiscard]] std::size_t count_of(const std::string& part) const {
        const auto all = targets();
        return static_cast<std::size_t>(
            std::ranges::count_if(all, [&](const auto& t) { return t.find(part) != std::string::npos; }));
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t arrived_ = 0;

    Response answer(const std::string& target) {
        if (const auto whole = replies.find(target.substr(4)); whole != replies.end()) return whole->second;
        if (target == "/api/spaces") {
            std::vector<std::string> spaces;
            for (int i = 1; i <= space_count; ++i)
                spaces.push_back(R"({"id":")" + uuid(0, i) + R"(","slug":"s)" + std::to_string(i) +
                                 R"(","name":"Space )" + std::to_string(i) + "\"}");
            return Response::json(200, json_list(spaces));
        }
        if (target.starts_with("/api/spaces/"))
            return channel_read(std::stoi(target.substr(target.find("-8000-") + 6)));
        if (target.starts_with("/api/conversations?page=")) {
            const auto page = static_cast<std::size_t>(std::stoi(target.substr(24)));
            const auto from = std::min(own.size(), page * 100), to = std::min(own.size(), from + 100);
            return Response::json(200, json_list({own.begin() + static_cast<std::ptrdiff_t>(from),
                                                  own.begin() + static_cast<std::ptrdiff_t>(to)}));
        }
        if (target.starts_with("/api/users?")) return Response::json(200, directory);
        const auto found = by_id.find(target.substr(4));
        if (found != by_id.end()) return Response::json(200, found->second);
        return Response::json(404, R"({"message":"not found","code":"not_found"})");
    }

    Response channel_read(int space) {
        const int now = ++in_flight;
        for (int most = most_in_flight.load(); now > most && !most_in_flight.compare_exchange_weak(most, now);) {
        }
        if (batch_of > 0) {
            std::unique_lock lock(mu_);
            const auto batch_end = (arrived_ / batch_of + 1) * batch_of;
            ++arrived_;
            cv_.notify_all();
            if (!batch_never_filled &&
                !cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= batch_end; }))
                batch_never_filled = true;
        }
        --in_flight;
        if (std::ranges::find(failing_spaces, space) != failing_spaces.end())
            return Response::json(500, R"({"message":"down"})");
        const auto listed = channels.find(space);
        return Response::json(200, listed == channels.end() ? "[]" : json_list(listed->second));
    }
};

} // namespace parlen_test
