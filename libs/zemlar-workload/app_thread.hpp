#pragma once
// The life of one app on its own thread: its view of the machine's disk,
// its store, the boot, then one frame per request with the request's fuel
// and time. A call-shaped app answers `frame`; a loop app keeps its own main
// loop and hands each frame over through `app-loop.present`, which parks the
// thread until the next request.

#include "zemlar-workload/app.hpp"

#include "wasm/canon/val.hpp"
#include "wasm/store.hpp"
#include "wasm/wasi/deadline.hpp"

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct MemoryLender;

inline constexpr std::string_view kAppLog = "obrixnet::app";
inline constexpr std::string_view kAppThreadName = "vortel-app";
inline constexpr size_t kAppStackBytes = 8'388'608;

// What the thread is handed; it owns all of it from then on.
struct AppThreadStart {
    std::string name;
    std::vector<std::string> argv;
    EnvList env;
    std::string cwd;
    uint16_t cols = 0;
    uint16_t rows = 0;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const AppRunner> runner;
    PreparedApp prepared;
    std::shared_ptr<MemoryLender> lender; // none: the app borrows no memory
    uint32_t boot_budget_ms = 0;
    std::promise<std::expected<void, std::string>> booted;
    base::ChannelPtr<AppFrameRequest> frames;
    wasm::wasi::StopFlag stop; // the opener's: the app stops with the machine that opened it
};

namespace app_loop {
// The host body of `app-loop.present`: answers the frame the machine waits
// on and parks until the next request, which it returns as a `tick`. Fails
// (trapping the guest) when the app has ended or the machine closed it.
[[nodiscard]] wasm::Result<wasm::canon::Val> present(wasm::Store& store, const wasm::canon::Val& frame);
} // namespace app_loop

namespace app_log {
// The guest's diagnostic bytes as one debug record, escaped; nothing for none.
void guest_text(std::span<const uint8_t> bytes);
} // namespace app_log

} // namespace zemlar_workload
