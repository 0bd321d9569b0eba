#pragma once
// Booting a machine: the workload pool builds the machine's store and host
// state, tells the guest its limits in its environment, waits for a run
// slot, instantiates the `machine` component, calls `boot` once and hands
// back the running instance, or says why the machine did not boot. Every
// step blocks the machine driver's thread, never an obrix-rt worker.

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/guest_error.hpp"
#include "zemlar-workload/install_local.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/run_slots.hpp"
#include "zemlar-workload/trap_notes.hpp"

#include "base/error.hpp"
#include "wasm/canon/linker.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zemlar_workload {

class WorkloadEngine;
class KvNamespace;
class MailBackEnd;
class FabricBackEnd;
class TopicsCarrier;
class SealedCarrier;
class OutputTail;
struct RunHost;
class WakeSlot;
class TraceObserver;
class EgressCarrier;
class ComponentSource;
namespace machine_http {
struct Request;
struct Response;
} // namespace machine_http

// What a guest is told of its limits, in order: memory, fuel per call and
// deadline (each its default when unset), the fixed kv call cap, and the
// disk quota when there is one above 0.
using LimitsEnv = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] LimitsEnv limits_env(const WorkloadLimits& limits, std::optional<uint64_t> disk_quota);

// The limits a machine keeps for its life when the pool leaves them unset.
inline constexpr uint64_t kMachineFuelPerCall = 10'000'000'000;
inline constexpr uint32_t kMachineDeadlineMs = 30'000;
inline constexpr uint64_t kMachineMemoryBytes = 268'435'456;

// The epoch ticks of a deadline: 10 ms each, rounded down, at least one.
[[nodiscard]] uint64_t epoch_ticks(uint32_t deadline_ms);

struct ConsoleSize {
    uint16_t cols = 80;
    uint16_t rows = 24;
    friend bool operator==(const ConsoleSize&, const ConsoleSize&) = default;
};
// Each of `cols` and `rows` kept within 2..1000, else 80 or 24.
[[nodiscard]] ConsoleSize clamp_console(uint16_t cols, uint16_t rows);

// What the machine driver hands a boot beside the pool's own.
struct BootContext {
    std::optional<WorkloadLimits> limits; // the machine's own; none when the machine world boots it
    GrantContext grant;                   // none: the open grant
    std::shared_ptr<HostRecord> meter;    // the machine's meter; none: a fresh one
    std::shared_ptr<MailBackEnd> mailbox;  // none: the mailbox of a run not on obrixnet
    std::shared_ptr<FabricBackEnd> fabric; // none: the fabric of a run not on it
    std::string fabric_apex;
    std::shared_ptr<TraceObserver> trace_observer; // sees every event the machine's buffer stores
    std::shared_ptr<EgressCarrier> egress;         // the computer's way to the internet; none lends none
    std::shared_ptr<TopicsCarrier> topics;         // none: this computer carries no topics
    std::shared_ptr<SealedCarrier> bus;            // none: this computer seals nothing
    std::string machine_name;                      // what its runs' own IPv6 address is made from
    // The note a boot that came up leaves for the next one, once its own
    // boot has read what the last one left; none leaves no note.
    std::optional<BootKind> boot_note;
    // Where the machine's runs, apps and services fetch components by digest;
    // none: the source that fetches nothing.
    std::shared_ptr<ComponentSource> programs;
    // Programs `programs` serves, whose cards MachineBoot::boot writes in the
    // disk's /usr/bin before the machine boots, in this order.
    std::vector<LocalProgram> install;
    // Set by whoever types into the machine's console to stop the program it
    // runs (Ctrl+C); the driver clears it before each exchange. None: nothing can.
    std::shared_ptr<const std::atomic<bool>> interrupt;
    // The machine's halt (MachineInstance::halt), from its boot on.
    std::shared_ptr<std::atomic<bool>> halt;
};

// A machine that did not boot: why, how long the attempt took and the fuel
// its guest burned (0 when no guest code ran).
struct BootFailure {
    GuestError error;
    std::chrono::nanoseconds elapsed{};
    uint64_t fuel = 0;

    // "the machine did not boot: <error> (after <fuel> fuel, <ms> ms)", the
    // milliseconds rounded down.
    [[nodiscard]] std::string text() const;
};

// A booted machine: its store with the host state, its exports, its limits
// and the run slot it holds for as long as it lives.
class MachineInstance {
  public:
    MachineInstance(MachineInstance&&) noexcept;
    MachineInstance& operator=(MachineInstance&&) noexcept;
    ~MachineInstance();

    [[nodiscard]] wasm::Store& store() { return *m_store; }
    [[nodiscard]] RunHost& host();

    struct Exports {
        wasm::canon::Func boot;
        wasm::canon::Func exchange;
        wasm::canon::Func handle;
    };
    Exports exports;
    std::optional<wasm::canon::Func> look; // none: an owner's read goes through `handle`
    uint64_t fuel_per_call = 0;
    uint32_t deadline_ms = 0;
    std::chrono::steady_clock::time_point booted_at;
    std::shared_ptr<OutputTail> console;
    ConsoleSize size;

    // One export call after boot, the whole discipline: refused on a dead
    // machine, armed, called, classified, its trap notes left, booked. A
    // guest `err` leaves the machine alive; anything else that fails the call
    // kills it until it is rebooted. The holder keeps the instance locked
    // for the whole call and calls it on its own thread.
    [[nodiscard]] ExportOutcome<ConsoleFrame> exchange(std::span<const uint8_t> input, uint64_t since, uint16_t cols,
                                                       uint16_t rows);
    [[nodiscard]] ExportOutcome<machine_http::Response> handle(const machine_http::Request& request);
    // A request to the machine's address: a console exchange when it carries
    // "x-obrixnet-console" (the owner's only), else a page request.
    [[nodiscard]] ExportOutcome<machine_http::Response> serve(machine_http::Request request, bool owner);

    // Fresh fuel, deadlines and per-call counts for the next export call;
    // the deadlines count from `now`, the call's start.
    void arm_call();
    void arm_call(std::chrono::steady_clock::time_point now);
    // Marks the machine dead, records its last failure and says how the call failed.
    CallFailure classify_failure(const wasm::Error& failure);
    // Leaves the notes for the next boot when the machine is dead.
    void leave_trap_notes();
    [[nodiscard]] std::vector<uint8_t> stderr_tail() const;
    [[nodiscard]] uint64_t memory_meter() const;

    // Makes `grant`, metered into `meter`, the machine's own: its runs, its
    // keeper, vault and owner-app calls learn it, and the connections it no
    // longer allows close. The holder keeps the instance locked, so a grant
    // never changes in the middle of an export call.
    void apply_grant(std::shared_ptr<const Grant> grant, std::shared_ptr<HostRecord> meter);
    // Carries the machine's internet through `carrier` from now on; the
    // connections the current grant no longer allows close. Locked likewise.
    void attach_network(std::shared_ptr<EgressCarrier> carrier);

    uint64_t calls = 1; // export calls begun, boot included
    bool dead = false;
    std::optional<TrapRecord> trap;
    uint64_t memory_baseline = 0;
    std::shared_ptr<WakeSlot> wake;                  // none: nothing wakes this machine
    std::shared_ptr<const BootNoteRules> boot_notes; // none: no boot note is left after a trap
    std::optional<std::chrono::steady_clock::time_point> call_deadline;
    uint64_t armed_ticks = 0; // the epoch ticks the current call may run
    // Raised from any thread, it stops the running call at its next epoch
    // tick and every later one, leaving no trap notes: the holder is letting
    // the machine go. The waits of the call's host functions and of the
    // apps, services, programs and workers it started end with it (the
    // thread's stop, wasm/wasi/deadline.hpp). None: calls run to their deadline.
    std::shared_ptr<std::atomic<bool>> halt;

  private:
    friend class WorkloadPool;
    MachineInstance();
    std::optional<SlotPermit> m_permit; // given back after the store is gone
    std::unique_ptr<wasm::Store> m_store;
};

// A boot that failed in the guest, or for any other reason (a plain error,
// passed on as it is).
using InstantiateFailure = std::variant<BootFailure, base::Error>;

class WorkloadPool {
  public:
    // `slots`: none admits every machine at once.
    WorkloadPool(std::shared_ptr<WorkloadEngine> engine, WorkloadLimits limits, std::shared_ptr<RunSlots> slots = {});

    // Boots `image` on `disk` at the first viewer's console size. Blocks;
    // refused on an obrix-rt worker.
    [[nodiscard]] std::expected<MachineInstance, InstantiateFailure> instantiate(std::span<const uint8_t> image,
                                                                                 std::shared_ptr<KvNamespace> disk,
                                                                                 BootContext context, uint16_t cols,
                                                                                 uint16_t rows) const;

    [[nodiscard]] const WorkloadLimits& limits() const { return m_limits; }

  private:
    std::shared_ptr<WorkloadEngine> m_engine;
    WorkloadLimits m_limits;
    std::shared_ptr<RunSlots> m_slots;
};

namespace MachineBoot {
// Writes the cards of `context.install` on `disk`, in order; the first
// failure ends it, the cards before it staying written.
[[nodiscard]] std::expected<void, base::Error> install_programs(const std::shared_ptr<KvNamespace>& disk,
                                                                const BootContext& context);
// Boots a machine as the local machine driver does: the cards of
// `context.install` written first (the first that fails is the boot's
// error), a fresh host state around `disk`, and a failed boot as one sentence. `context` carries the
// machine's grant and its way to the internet, when it has them.
[[nodiscard]] std::expected<MachineInstance, base::Error>
boot(const std::shared_ptr<WorkloadEngine>& engine, const WorkloadLimits& limits, std::shared_ptr<KvNamespace> disk,
     std::span<const uint8_t> image, uint16_t cols, uint16_t rows, const BootContext& context = {});
} // namespace MachineBoot

} // namespace zemlar_workload
