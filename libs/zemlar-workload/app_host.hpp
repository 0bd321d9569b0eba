#pragma once
// The machine's side of `app`: an app opened by its digest, checked and
// booted; one frame at a time carried to its thread with a budget from the
// export call's deadline, ticks folded into a later frame when the call has
// no time or fuel left; its handle dropped. Every failure is a sentence for
// the machine, never a trap of the machine.

#include "zemlar-workload/app.hpp"
#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/clocks.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct Grant;
struct MachineApps;
struct RunHost;

inline constexpr uint32_t kAppOpensPerCall = 2;
inline constexpr uint32_t kLiveApps = 4;
inline constexpr uint32_t kMostLiveApps = 8;
inline constexpr uint32_t kFrameRunFloorMs = 40;
inline constexpr size_t kPendingInputCap = 65'536;

namespace apps {
// The machine's app host; none when this computer starts no apps for it.
[[nodiscard]] MachineApps* of(RunHost& run);
// Counts the open against the export call, then checks the live apps
// against the grant's cap and the machine's memory gauge; the refusal's text.
[[nodiscard]] std::optional<std::string> admit_open(MachineApps& apps, const Grant* grant);
// `AppStats` as the app host stands now.
void refresh_stats(RunHost& run);
// What both opens share once the bytes are in hand: the context staged,
// then the start.
[[nodiscard]] std::expected<uint32_t, std::string> start(RunHost& run, MachineApps& apps, RunFiles files,
                                                         SecretIdentityOf secrets, AppOpen open);
// The call's statistics and the "app.open" trace event of one open.
void record_open(RunHost& run, std::string_view name, MonotonicInstant started,
                 const std::expected<uint32_t, std::string>& answer);
} // namespace apps

namespace app {

struct OpenArgs {
    std::string digest;
    std::string kid;
    std::vector<uint8_t> signature;
    std::vector<std::string> argv;
    EnvList env;
    std::string cwd;
    uint16_t cols = 0;
    uint16_t rows = 0;
};

struct FrameArgs {
    std::vector<uint8_t> input;
    uint64_t dt_ms = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
};

// The frame a guest sees: no fuel figure.
struct Frame {
    std::vector<uint8_t> output;
    uint64_t wake_ms = 0;
    std::optional<uint8_t> exit;
};

[[nodiscard]] std::expected<uint32_t, std::string> open(RunHost& run, OpenArgs args);
[[nodiscard]] std::expected<Frame, std::string> frame(RunHost& run, uint32_t id, FrameArgs args);
void drop(RunHost& run, uint32_t id);

// The bodies of `app` for the machine world.
[[nodiscard]] ChargedBodies bodies();
// An `app-frame` record.
[[nodiscard]] Val frame_val(Frame frame);

} // namespace app

} // namespace zemlar_workload
