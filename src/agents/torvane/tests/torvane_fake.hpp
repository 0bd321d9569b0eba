#pragma once
// A loopback agent service for the watcher's tests: scripted agents, runs,
// runtimes and active runs on a real HTTP server, each request counted, and
// a virtual clock pair that tests move by hand (or that a slow answer moves).

#include "agents/torvane/watch_state.hpp"
#include "testing/http_server.hpp"
#include "torvane-sdk/client.hpp"
#include "torvane/tests/service_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tallowin::agents::torvane::test_support {

// Monotonic and UTC time that move together, only when told to.
class VirtualClocks {
public:
    void advance(std::chrono::milliseconds d) { offset_ += d.count(); }
    [[nodiscard]] Mono mono() const { return Mono(std::chrono::milliseconds(offset_.load())) + std::chrono::hours(1); }
    [[nodiscard]] Utc utc() const { return utc_start + std::chrono::milliseconds(offset_.load()); }
    [[nodiscard]] WatchSetup setup(WatchTiming timing = {}) const {
        return {timing, {[this] { return mono(); }, [this] { return utc(); }}};
    }
    // Milliseconds since the epoch of a moment `ago` before the virtual now.
    [[nodiscard]] std::int64_t ms_ago(std::chrono::milliseconds ago) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(utc().time_since_epoch() - ago).count();
    }
    Utc utc_start{std::chrono::sys_days{std::chrono::year{2026} / 5 / 2} + std::chrono::hours(10)};

private:
    std::atomic<std::int64_t> offset_{0};
};

// One run as the service lists it; members left unset are not sent.
struct FakeRun {
    std::string id;
    std::string status = "RUNNING";
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> completed_at;
    std::string session = "s-1";
    std::optional<std::string> message;
    std::optional<std::string> error;
    int turns = 0;
    int input_tokens = 0;
    int output_tokens = 0;

    [[nodiscard]] std::string json() const {
        std::string out = fmt::format(R"({{"runId":"{}","sessionId":"{}","status":"{}")", id, session, status);
        if (started_at) out += fmt::format(R"(,"startedAt":{})", *started_at);
        if (completed_at) out += fmt::format(R"(,"completedAt":{})", *completed_at);
        if (message) out += fmt::format(R"(,"message":"{}")", *message);
        if (error) out += fmt::format(R"(,"errorMessage":"{}")", *error);
        out += fmt::format(R"(,"turnCount":{},"totalInputTokens":{},"totalOutputTokens":{}}})", turns, input_tokens,
                           output_tokens);
        return out;
    }
};

// An agent of the service's list, with `lastExecutionAt` when given.
inline std::string watched_agent_json(std::string_view id, std::string_view name,
                                      std::optional<std::string> last_execution = std::nullopt) {
    std::string agent = ::tallowin::torvane::test_support::agent_json(id, name, "t1");
    if (last_execution) {
        agent.pop_back();
        agent += fmt::format(R"(,"lastExecutionAt":"{}"}})", *last_execution);
    }
    return agent;
}

// "00000000-0000-4000-8000-0000000000{n}" style ids, distinct per number.
inline std::string fake_uuid(int n, char kind = 'a') {
    return fmt::format("{:08x}-0000-4000-8000-{}{:011x}", n, kind, n);
}

class FakeTorvane {
public:
    FakeTorvane() {
        server_.set_handler([this](const testing_support::RecordedRequest& r) { return answer(r); });
    }

    // What GET {path} answers; a path is the target without its query.
    void reply(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        replies_[path] = {status, std::move(body)};
    }
    void agents(const std::vector<std::string>& agents_json) {
        reply("/api/agent/agents", 200, "[" + fmt::format("{}", fmt::join(agents_json, ",")) + "]");
    }
    void runs(const std::string& agent, const std::vector<FakeRun>& runs) {
        std::vector<std::string> items;
        for (const auto& r : runs) items.push_back(r.json());
        reply(runs_path(agent), 200, "[" + fmt::format("{}", fmt::join(items, ",")) + "]");
    }
    void runtime(const std::string& agent, std::string json) { reply(runtime_path(agent), 200, std::move(json)); }
    // The active run of `agent`: its run id and chunks (a JSON array).
    void active(const std::string& agent, const std::string& run, const std::string& chunks_json) {
        reply(active_path(agent), 200,
              fmt::format(R"({{"runId":"{}","agentId":"{}","sessionId":"s-1","status":"RUNNING","sequenceNumber":1,)"
                          R"("bufferedChunks":{}}})",
                          run, agent, chunks_json));
    }
    // Runs before each answer, on the server's thread (a slow service moves the clock).
    void on_request(std::function<void(const testing_support::RecordedRequest&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    static std::string runs_path(const std::string& agent) { return "/api/agent/" + agent + "/chat/runs"; }
    static std::string runtime_path(const std::string& agent) { return "/api/agents/" + agent + "/runtime"; }
    static std::string active_path(const std::string& agent) { return "/api/agent/" + agent + "/chat/run/active"; }

    // Requests whose path (target without query) is `path`.
    [[nodiscard]] int count(const std::string& path) const {
        int n = 0;
        for (const auto& r : server_.requests()) n += path_of(r.target) == path ? 1 : 0;
        return n;
    }
    [[nodiscard]] int total() const { return static_cast<int>(server_.requests().size()); }
    [[nodiscard]] std::vector<testing_support::RecordedRequest> requests() const { return server_.requests(); }
    [[nodiscard]] std::string url() const { return server_.base_url(); }

    [[nodiscard]] torvane_sdk::TorvaneClient client(std::string token = "pat-1") const {
        auto made = torvane_sdk::TorvaneClient::create({.base_url = url(), .token = std::move(token)});
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    static std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

private:
    testing_support::Response answer(const testing_support::RecordedRequest& r) {
        std::function<void(const testing_support::RecordedRequest&)> hook;
        std::pair<int, std::string> reply{404, "no route"};
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
            if (const auto it = replies_.find(path_of(r.target)); it != replies_.end()) reply = it->second;
        }
        if (hook) hook(r);
        if (reply.first != 200) return testing_support::Response::text(reply.first, reply.second);
        return testing_support::Response::json(reply.first, reply.second);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::function<void(const testing_support::RecordedRequest&)> hook_;
    testing_support::HttpServer server_;
};

} // namespace tallowin::agents::torvane::test_support
