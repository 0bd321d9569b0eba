#pragma once
// The per-kestrin record every host import works on: the data of the
// kestrin's WebAssembly store. It reads texts out of guest memory, keeps the
// log and notice budgets, the counted notes, the last words of `env.abort`
// and what the engine needs to stop a call (deadline, stop flag, memory cap).

#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/host_event.hpp"
#include "kestrin-runtime/imports/bridge.hpp"
#include "kestrin-runtime/manifest.hpp"
#include "wasm/store.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrin_runtime {

class ImageLoader;

// Time as a kestrin sees it; shared by the instance and its imports.
class Clock {
  public:
    virtual ~Clock() = default;
    // Whole milliseconds since 1970 (0 before it).
    [[nodiscard]] virtual double epoch_ms() const = 0;
    // Milliseconds, with fraction, since the clock was made.
    [[nodiscard]] virtual double monotonic_ms() const = 0;
};

class SystemClock final : public Clock {
  public:
    [[nodiscard]] double epoch_ms() const override;
    [[nodiscard]] double monotonic_ms() const override;

  private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// A token bucket that refills continuously from the time of the last attempt.
struct RateLimit {
    bool started = false;
    double last_ms = 0;
    double tokens = 0;
    double period_ms = 0;
    std::uint64_t dropped = 0; // attempts refused since the last accepted one
    std::uint32_t capacity = 0;

    RateLimit(std::uint32_t capacity_, double period_ms_)
        : tokens(capacity_), period_ms(period_ms_), capacity(capacity_) {}
    bool try_take(double now_ms);
};

// Pointers and lengths: NaN is 0; below 0 or at 2^53 and above is refused;
// the rest truncated toward zero.
[[nodiscard]] std::optional<std::uint64_t> guest_index(double value);
// Ids, lines and answers declared i32: not finite is 0, else truncated and taken modulo 2^32.
[[nodiscard]] std::uint32_t wrap_u32(double value);

inline constexpr std::uint64_t kTextCap = 64 * 1024;     // every text an import reads
inline constexpr std::uint64_t kKvValueCap = 256 * 1024; // the value of kv_set
inline constexpr std::uint64_t kHostCallFuel = 1000;
inline constexpr std::uint64_t kDefaultMemoryLimit = 64ULL * 1024 * 1024;

// The kestrin's private copy of its key/value store: reads are answered from
// it, every change is passed on to the shared store through the bridge.
struct KvView {
    std::shared_ptr<HostBridge> bridge;
    KvEntries entries;
    std::uint64_t used = 0;
    StorageScope scope = StorageScope::Install;

    // Filled once from the shared store as it is when the instance is built.
    [[nodiscard]] static KvView open(std::shared_ptr<HostBridge> bridge, StorageScope scope);
};

// The three kinds of request that wait for an answer; the value is the contract's.
enum class RequestClass : std::uint8_t { TextPrompt = 0, HostCall = 1, AiQuestion = 2 };

// An answer made up inside the runtime, handed to the guest as if the host had sent it.
struct QueuedAnswer {
    std::string text;
    std::uint32_t code = 0;
    std::uint32_t id = 0;
    bool ok = false;
};

inline constexpr std::size_t kMaxPendingPerClass = 64;
inline constexpr std::size_t kMaxQueuedAnswers = 64;
inline constexpr std::size_t kMaxSubscriptions = 64;

struct HostState {
    HostState(std::vector<Capability> capabilities, std::shared_ptr<const Clock> clock, std::string host_name,
              std::shared_ptr<const std::atomic<bool>> stop = {});

    RateLimit log_limit{50, 1000};
    RateLimit notify_limit{1, 10'000};
    RateLimit open_url_limit{1, 1000};
    RateLimit set_embed_limit{4, 1000};
    std::vector<HostEvent> outbox; // what the imports hand the instance loop, oldest first
    std::optional<Canvas> canvas;  // made at the manifest's size when the instance is built
    std::optional<std::string> abort_message; // the last words of env.abort; never emptied
    std::shared_ptr<const Clock> clock;
    std::optional<wasm::Memory> memory; // the guest's exported memory once instantiated
    std::vector<Capability> capabilities;
    std::uint64_t host_call_fuel = kHostCallFuel;
    double start_ms = 0;
    std::uint64_t bad_pointer_notes = 0;
    std::uint64_t refused_write_notes = 0;
    std::string host_name; // the application's name in the notes

    // The running call's wall-clock deadline (monotonic ms), and the tile's stop request.
    std::optional<double> call_deadline_ms;
    std::shared_ptr<const std::atomic<bool>> stop;
    // The store's memory cap, and whether a growth past it was ever refused.
    std::uint64_t memory_limit_bytes = kDefaultMemoryLimit;
    bool memory_limit_hit = false;
    // An import body threw: the call was ended, and the fault is the host's, not the guest's.
    bool host_panicked = false;

    // Storage: present only when STORAGE_KV is effective and the host gave a bridge.
    std::optional<KvView> kv;
    // Where the host answers refusals and delivers realtime messages.
    ServiceChannel channel;
    std::shared_ptr<HostBridge> bridge;
    // Requests: the manifest's "<surface>:<verb>" names, and the ids sent and not answered.
    std::vector<std::string> declared_host_calls;
    std::unordered_map<std::uint32_t, RequestClass> pending;
    std::int32_t next_request_id = 1;
    std::deque<QueuedAnswer> queued_answers;
    // Realtime: allowed with a room and REALTIME; live once the instance runs.
    std::unordered_map<std::string, std::int32_t> subscriptions;
    std::int32_t next_subscription_id = 1;
    bool realtime_allowed = false;
    bool realtime_live = false;
    // Images: a loader only with IMAGE; ids handed out whose event has not been delivered.
    std::shared_ptr<ImageLoader> images;
    std::uint64_t pending_images = 0;

    // `length` bytes at `pointer`, lossy UTF-8 without a leading byte-order
    // mark; nothing when they are not all inside the memory or over `cap`.
    [[nodiscard]] std::optional<std::string> read_str(double pointer, double length, std::uint64_t cap) const;
    void note_bad_pointer(std::string_view name);
    void note_refused_write(std::string_view reason);
    void push_log(std::string line);
    [[nodiscard]] bool has(Capability capability) const;
    // The guest's memory as it is now; empty before instantiation.
    [[nodiscard]] std::span<std::uint8_t> memory_bytes() const;
};

// The store's HostState, or nullptr when it holds none.
[[nodiscard]] inline HostState* host_state(wasm::Store& store) { return store.data<HostState>(); }

// Asked by the engine at each epoch tick past a store's deadline: one tick
// more while the call's deadline is ahead and no stop was asked; else interrupt.
[[nodiscard]] wasm::EpochUpdate on_epoch_deadline(const HostState& state);

} // namespace kestrin_runtime
