#pragma once
// What a machine may reach of its owner's hosted apps, and the streams of
// their server-streaming calls. Nothing is handed to the guest unless the
// grant still allows it, and a look reaches none of the owner's apps.

#include "zemlar-workload/grant.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlar_workload {

// One app of the owner's catalog: the scopes it offers at all.
struct OwnerAppEntry {
    std::string surface;
    std::vector<std::string> scopes;
    bool reading_by_suffix = false;
    bool reading_all = false;
};

// Gives the owner's app catalog for a grant.
class OwnerAppsProvider {
  public:
    virtual ~OwnerAppsProvider() = default;
    [[nodiscard]] virtual std::vector<OwnerAppEntry> catalog(const Grant& grant) = 0;
};

// What carries the machine's calls to its owner's apps; a stream stays
// with the carrier it was opened through.
class OwnerAppCarrier {
  public:
    virtual ~OwnerAppCarrier() = default;
};

struct SurfaceReach {
    std::string surface;
    std::vector<std::string> scopes;
    bool reading_by_suffix = false; // effective: the grant's and the catalog's
    bool reading_all = false;
    friend bool operator==(const SurfaceReach&, const SurfaceReach&) = default;
};

// The (surface, scope) pairs a program image declared it reaches.
using DeclaredReach = std::vector<std::pair<std::string, std::string>>;

// The machine's grant as its surfaces see it, replaced whole under its lock.
// Every replacement wakes the watchers, after the lock is let go.
class SurfacesGrantState {
  public:
    struct Snapshot {
        GrantContext grant;
        std::shared_ptr<OwnerAppCarrier> carrier; // none: this computer carries no calls to the owner's apps
        std::shared_ptr<OwnerAppsProvider> apps;
        uint64_t epoch = 0; // moves on each time the carrier is replaced
    };
    // Called after each `set` for as long as the handle is held; never under the lock.
    using Watch = std::shared_ptr<const std::function<void()>>;
    void set(Snapshot next);
    [[nodiscard]] Snapshot snapshot() const {
        std::lock_guard lock(m_lock);
        return m_current;
    }
    [[nodiscard]] Watch watch(std::function<void()> changed);

  private:
    mutable std::mutex m_lock;
    Snapshot m_current;
    std::vector<std::weak_ptr<const std::function<void()>>> m_watchers;
};

// The shared state of one stream, between its feeding task and `next`.
struct SurfaceStream {
    enum class Status : uint8_t { Open, Finished, Failed };
    std::mutex lock;
    Status status = Status::Open;
    std::optional<obrixnet::Refusal> failure;
    std::deque<std::vector<uint8_t>> queue;
    uint64_t queued_bytes = 0;
    bool closed = false; // set when the call is stopped: the task sends no more
};

// One open stream of the run. Dropping it cancels its task.
struct SurfaceStreamEntry {
    std::string surface;
    std::string method;
    std::string scope; // the scope the method needs
    std::shared_ptr<OwnerAppCarrier> carrier;
    std::shared_ptr<SurfaceStream> state = std::make_shared<SurfaceStream>();
    std::function<void()> wake;
    std::function<void()> cancel; // used at most once

    SurfaceStreamEntry() = default;
    // A moved-from entry cancels nothing.
    SurfaceStreamEntry(SurfaceStreamEntry&& other) noexcept;
    SurfaceStreamEntry& operator=(SurfaceStreamEntry&& other) noexcept;
    ~SurfaceStreamEntry();
    void stop();
};

class SurfaceStreams {
  public:
    std::unordered_map<uint32_t, SurfaceStreamEntry> entries;
    uint32_t last_handle = 0;
    // A handle that is not there is ignored.
    void remove(uint32_t handle) { entries.erase(handle); }
};

class OwnerLink;

// A method a program image declared it calls in one of the owner's apps.
struct DeclaredCall {
    std::string surface;
    std::string scope;
    std::string method;
};

// The run's surfaces state.
struct SurfacesRun {
    struct OwnerContext {
        DeclaredReach declared;
        bool reading_only = false;
        bool in_look = false;
        std::string program;             // the caller named in its requests
        std::vector<DeclaredCall> calls; // what it may ask
    };
    std::optional<OwnerContext> owner;
    std::shared_ptr<SurfacesGrantState> grants;
    SurfaceStreams streams;
    std::shared_ptr<OwnerLink> link; // none: this run reaches none of the owner's apps
    // Requests that went out this turn: a machine's export call, a program's whole run.
    std::shared_ptr<std::atomic<uint64_t>> turn_calls = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<uint64_t>> in_flight = std::make_shared<std::atomic<uint64_t>>(0); // a program's own
    std::string trace_id;
    std::string run_id;
    // A program run's own deadline; a machine's is that of its export call.
    std::optional<MonotonicInstant> export_deadline;
};

struct StreamItem {
    enum class Kind : uint8_t { Message, Pending, End };
    Kind kind = Kind::Pending;
    std::vector<uint8_t> message;
    friend bool operator==(const StreamItem&, const StreamItem&) = default;
};

namespace surfaces {

// 1 to 32 bytes of lowercase letters, digits and `-`, a letter first.
[[nodiscard]] bool is_app_name(std::string_view surface);

// "<surface>.<verb>" under the naming rules, at most 96 bytes.
[[nodiscard]] bool is_scope_of(std::string_view scope, std::string_view surface);

// "owner_denied: a look at this machine reaches none of your apps".
[[nodiscard]] obrixnet::Refusal look_refusal();

// What may be reached now; empty without a signed grant listing "owner".
[[nodiscard]] std::vector<SurfaceReach> compute_reach(const Grant* grant, OwnerAppsProvider* apps,
                                                      const DeclaredReach* declared, bool reading_only);
[[nodiscard]] std::vector<SurfaceReach> reach_for_run(const SurfacesRun& run);

// Whether the stream's call is still allowed: its refusal, or none.
[[nodiscard]] std::optional<obrixnet::Refusal> recheck(const SurfacesRun& run, const SurfaceStreamEntry& entry);

// Hands over the oldest waiting message, or says why there is none. Never waits on the network.
[[nodiscard]] std::expected<StreamItem, obrixnet::Refusal> stream_next(SurfacesRun& run, uint32_t handle);

} // namespace surfaces
} // namespace zemlar_workload
