#pragma once
// Shared by the hub worker tests: a client signed in on a loopback Meridel,
// a repaint counter, and a loopback hub whose answers can be held back.

#include "hub/client.hpp"
#include "hub/workers.hpp"
#include "testing/http_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace hub_test {

using namespace std::chrono_literals;

struct Repaints {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    [[nodiscard]] tallowin::hub::RepaintRequest hook() const {
        return std::make_shared<const std::function<void()>>([c = count] { ++*c; });
    }
    // Waits (30 s at most) until at least `n` repaints were asked for.
    [[nodiscard]] bool reach(int n) const {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (count->load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        return count->load() >= n;
    }
};

inline tallowin::hub::SharedSession loopback_session(const std::string& base) {
    auto s = std::make_shared<tallowin::hub::HubSession>();
    s->hub_url = base;
    s->base_url = base;
    s->meridel.slug = "acme";
    s->hub_token = "hub-token";
    s->token = "meridel-token";
    return s;
}

// A loopback hub: each path answers what `answer` set (404 otherwise), and a
// held path waits until it is released.
class HeldHub {
public:
    HeldHub() {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            std::unique_lock lock(mutex_);
            arrived_.insert(path);
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_.contains(path); });
            const auto it = answers_.find(path);
            return it == answers_.end() ? testing_support::Response::text(404, "no route") : it->second;
        });
    }
    ~HeldHub() { release_all(); }
    HeldHub(const HeldHub&) = delete;
    HeldHub& operator=(const HeldHub&) = delete;

    void answer(const std::string& path, testing_support::Response response) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(path, std::move(response));
    }
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.erase(path);
        changed_.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    // Waits (30 s at most) until a request for `path` came.
    [[nodiscard]] bool arrived(const std::string& path) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return arrived_.contains(path); });
    }
    [[nodiscard]] std::string url() const { return server_.base_url(); }
    [[nodiscard]] std::vector<testing_support::RecordedRequest> requests() const { return server_.requests(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, testing_support::Response> answers_;
    std::set<std::string> held_;
    std::set<std::string> arrived_;
    // Last: its threads stop before the state above goes.
    testing_support::HttpServer server_;
};

// A client whose repaints are counted, signed in on `base` unless it is empty.
inline std::shared_ptr<tallowin::hub::HubClient> counted_client(const Repaints& repaints, const std::string& base) {
    auto client = tallowin::hub::HubClient::create(tallowin::hub::HubConfig{"https://hub.example", std::nullopt, std::nullopt},
                                                   repaints.hook());
    if (!base.empty()) client->publish_session(loopback_session(base));
    repaints.count->store(0); // the session's own event asked for a frame; the workers' asks are counted
    return client;
}

// Waits (30 s at most) for the reply of a pending worker.
template <class T>
[[nodiscard]] tallowin::hub::Polled<T> settle(tallowin::hub::PendingReply<T>& reply) {
    (void)reply.wait_for(30s);
    return reply.poll();
}

} // namespace hub_test
