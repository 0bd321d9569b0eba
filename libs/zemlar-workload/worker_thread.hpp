#pragma once
// One worker's thread: its own store under its grant, the call's memory
// share and a deadline 20 ms before the call's, one `run-worker` call, its
// standard error to the host's log, and its result on the call's board.
// Every way it ends leaves exactly one result there.

#include "zemlar-workload/workers.hpp"

#include "wasm/store.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

// Why the host stopped a running worker; the error the epoch check stops
// the guest with carries it.
enum class WorkerStop : uint8_t { Cancelled, Deadline };
[[nodiscard]] std::string_view describe(WorkerStop stop);

// What `spawn` hands the thread.
struct WorkerWork {
    uint32_t handle = 0;
    std::string entry;
    std::vector<uint8_t> input;
    uint64_t grant = 0;
    std::chrono::steady_clock::time_point deadline{};
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<MemoryShare> share;
    std::shared_ptr<DoneBoard> board;
    std::shared_ptr<WorkersHost> host;
    std::optional<WorkerPermit> permit;
};

// The thread's body; answers through the board.
void worker_main(WorkerWork work);

// The worker store's epoch callback; `interrupt`, when given, and the
// thread's stop cancel as `cancel` does.
[[nodiscard]] wasm::Result<wasm::EpochUpdate> worker_epoch_check(const std::atomic<bool>& cancel,
                                                                 std::chrono::steady_clock::time_point deadline,
                                                                 const std::atomic<bool>* interrupt = nullptr);

inline constexpr std::string_view kWorkerLogTarget = "obrixnet::worker";
inline constexpr size_t kWorkerLogLines = 32;
inline constexpr size_t kWorkerLogLineChars = 1024;

// The first 32 non-empty lines, each cut at 1,024 characters and escaped,
// at info level; a warning when more were written.
void log_worker_stderr(std::string_view entry, std::span<const uint8_t> bytes);

} // namespace zemlar_workload
