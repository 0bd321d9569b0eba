#pragma once
// An interactive app a machine keeps open: a `vortel-app` or
// `vortel-app-loop` component booted on a "vortel-app" thread of its own and
// driven one frame at a time over a channel with room for one request, each
// answered on a one-shot reply. A frame that fails ends the app, never the
// machine. Every app open on the computer holds one of its 16 app slots.

#include "zemlar-workload/run_identity.hpp"
#include "zemlar-workload/sockets/run_door.hpp"

#include "base/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload {

namespace logging {
class MachineRate;
}
struct AppWorldHost;
struct ExecLocalHost;
struct MachineApps;
struct SecretRun;
class TraceBuffer;
class WorkloadEngine;

struct AppFrameOutcome {
    std::vector<uint8_t> output;
    uint64_t wake_ms = 0;        // the largest value: only when input arrives
    std::optional<uint8_t> exit; // some: the app is done
    uint64_t fuel_used = 0;
};
// An error text ("<code>: <detail>") means the app has ended.
using AppFrameReply = std::expected<AppFrameOutcome, std::string>;

struct AppFrameRequest {
    std::vector<uint8_t> input;
    uint64_t dt_ms = 0;
    uint64_t fuel = 0;
    std::promise<AppFrameReply> reply;
    uint32_t wait_ms = 0; // the frame's time budget
    uint16_t cols = 0;
    uint16_t rows = 0;
};

// What a machine's apps run with, shared by every app it opens.
struct AppRunner {
    std::shared_ptr<const AppWorldHost> worlds;
    std::shared_ptr<const ExecLocalHost> local; // the disk, the image reader, the run slots
};
// None when the engine runs no apps or the machine has no program host.
[[nodiscard]] std::shared_ptr<const AppRunner> app_runner(const WorkloadEngine& engine,
                                                          std::shared_ptr<const ExecLocalHost> local);

// What an open settled before the app starts.
struct PreparedApp {
    RunFiles files;                     // whom its writes count as
    std::shared_ptr<SecretRun> secrets; // none: the computer keeps no secrets
    std::shared_ptr<TraceBuffer> trace;
    sockets::RunDoor door; // what the instance's sockets host is built from
    std::shared_ptr<logging::MachineRate> log_rate; // the machine's minute
};

struct AppOpen {
    std::vector<uint8_t> bytes;
    std::vector<std::string> argv; // [0]: the app's own name
    EnvList env;
    std::string cwd;
    uint16_t cols = 0;
    uint16_t rows = 0;
    sites::SiteList sites; // the internet names the machine lets it reach
};

inline constexpr uint64_t kAppSlots = 16;
inline constexpr uint32_t kAppFrameBudgetMs = 1'000;
inline constexpr uint64_t kAppFrameFuel = 2'000'000'000;
inline constexpr uint64_t kAppMemoryGuarantee = 134'217'728;
inline constexpr uint64_t kAppMemoryCeiling = 536'870'912;

// What an app's open or frame answers when its machine is let go, whichever
// thread sees the halt first: the machine's own halted trap.
[[nodiscard]] std::string app_halted_text();

// A frame's time: what is left of the export call less 20 ms, at most
// `longest` (1 s); `longest` without a deadline.
[[nodiscard]] uint32_t frame_budget_ms(std::optional<std::chrono::steady_clock::time_point> deadline,
                                       std::chrono::steady_clock::time_point now, uint32_t longest = kAppFrameBudgetMs);
// The epoch ticks of a frame's time: one per 10 ms, at least one.
[[nodiscard]] uint64_t frame_epoch_ticks(uint32_t wait_ms);

// One of the computer's app slots, given back when dropped.
class AppSlot {
  public:
    // None when the computer has every slot taken.
    [[nodiscard]] static std::optional<AppSlot> take(std::shared_ptr<std::atomic<uint64_t>> open);
    AppSlot(AppSlot&& other) noexcept = default;
    AppSlot& operator=(AppSlot&&) = delete;
    AppSlot(const AppSlot&) = delete;
    AppSlot& operator=(const AppSlot&) = delete;
    ~AppSlot();

  private:
    explicit AppSlot(std::shared_ptr<std::atomic<uint64_t>> open) : m_open(std::move(open)) {}
    std::shared_ptr<std::atomic<uint64_t>> m_open;
};

struct AppThreadStart;

class AppInstance {
  public:
    AppInstance(base::ChannelPtr<AppFrameRequest> frames, std::shared_ptr<AppSlot> slot);
    // Closes the channel: the app's thread ends once it sees it.
    ~AppInstance();
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    // Boots the app on a thread of its own and enters it in the table of
    // `apps`, taking the context the open prepared there; the new id, or the
    // failure's text with nothing entered.
    [[nodiscard]] static std::expected<uint32_t, std::string> spawn(MachineApps& apps, AppOpen open);
    // The body of the app's thread (app_thread.cpp): it answers only through
    // the boot reply and each frame's reply.
    static void start(AppThreadStart start);

    std::vector<uint8_t> pending_input;
    base::ChannelPtr<AppFrameRequest> frames;
    std::shared_ptr<AppSlot> slot;
    uint64_t pending_ms = 0;
    bool ended = false;
};

} // namespace zemlar_workload
