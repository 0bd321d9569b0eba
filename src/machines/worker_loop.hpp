#pragma once
// The running machine's loop on its driver thread: it gathers what the tile
// typed, exchanges it with the machine at most 30 ms apart while the tile is
// shown, forwards the machine's output, flushes what the machine wrote to
// its disk file within 500 ms (and at most every 500 ms) and reboots the
// machine on the same disk after a trap.

#include "machines/console_input.hpp"
#include "machines/local_machine.hpp"
#include "machines/machine_engine.hpp"
#include "machines/releases.hpp"

#include "base/channel.hpp"
#include "zemlar-workload/install_local.hpp"
#include "zemlar-workload/trap_notes.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemlar_workload {
class WorkloadEngine;
class MachineInstance;
class ComponentSource;
struct WorkloadLimits;
}

namespace tallowin::machines {

namespace machine_pages {
class PageServer;
}
struct MachineNetHandle;

// Ctrl+C pressed at the console and not yet handed to the machine as input:
// while one is, the program the machine runs stops (its workers at once).
class ConsoleInterrupts {
  public:
    // From the tile, as the keys are typed.
    void pressed(std::size_t count);
    // From the driver, once an exchange handed `count` of them to the machine.
    void delivered(std::size_t count);
    [[nodiscard]] std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }

  private:
    std::mutex mutex_;
    std::size_t pending_ = 0;
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// The handle's and the driver's ends; unbounded, so neither side ever waits
// to send: the input the driver holds is bounded by the tile, against `input`.
struct DriverChannels {
    base::ChannelPtr<DriverCommand> commands;
    base::ChannelPtr<pty::Chunk> output;
    std::shared_ptr<ConsoleInterrupts> interrupts = std::make_shared<ConsoleInterrupts>();
    std::shared_ptr<ConsoleInputGauge> input;
    // Raised when the handle goes: the machine's running call stops at once.
    std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
    [[nodiscard]] static std::shared_ptr<DriverChannels> make(std::size_t input_bound = ConsoleInputBounds{}.driver);
    // "\r\n⌁ <name> · <text>\r\n" as one chunk of output; false when the tile is gone.
    bool notice(std::string_view name, std::string_view text) const;
};

// What the driver thread works with, whatever stage it is in.
struct DriverSide {
    std::string name;
    std::shared_ptr<DriverChannels> channels;
    std::shared_ptr<MachineStatus> status;
    DriverTiming timing;
    AddressOpener open_address;

    // "\r\n⌁ <name> · <text>\r\n" as one chunk; false when the tile is gone.
    bool notice(std::string_view text) const;
    // Logs, shows and sets `refused` with `reason`, then discards commands until the tile lets go.
    void fail_and_drain(const std::string& reason) const;
};

// A machine's page server on 127.0.0.1, and the address with its key.
struct MachinePages {
    std::uint16_t port = 0;
    std::string address; // with the key, for the browser alone
    std::string page;    // without it: what the screen shows
    std::shared_ptr<machine_pages::PageServer> server; // stops when the last holder lets go
    // Serves the pages of `machine` under the same lock as its console; the sentence when it cannot.
    [[nodiscard]] static std::expected<MachinePages, std::string> open(const MachineSlot& machine);
};

// What a machine booted on a vortel release runs on.
struct RunRelease {
    FolderPair folders;
    std::shared_ptr<const VortelLock> lock;
    DiskRecord record; // as saved once it booted
    RuntimeVersion version;
    UpdatesState* updates = nullptr; // the record its release is leased in
};

// A machine that is up, as the boot hands it to the loop.
struct MachineRun {
    std::string name;
    std::shared_ptr<zemlar_workload::WorkloadEngine> engine;
    std::vector<std::uint8_t> module;
    MachineDisk disk;
    std::optional<MachineSlot> instance;
    std::string pending_input; // the clock command at hand-over
    std::optional<std::filesystem::path> start_marker;
    std::chrono::steady_clock::time_point last_flush;
    // While the disk file cannot be written: the sentence the tile shows.
    std::optional<std::string> unkept;
    std::uint64_t since = 0;
    std::uint64_t wake_ms = 0;
    bool reading_input = false; // see input_to_hand
    std::optional<RunRelease> release;      // none: booted from a component file
    std::optional<std::string> image_name;  // what the status line says booted, when it says
    bool types_clock = true;                // the clock command is typed at every boot
    std::optional<MachinePages> pages;      // its page server, once one runs
    ModelBridgeMaker model_bridge;          // made anew for every instance
    std::shared_ptr<const MachineNetHandle> network; // its sites and carrier, attached at every boot
    // What its runs fetch by digest, and the cards of it written at every boot.
    std::shared_ptr<zemlar_workload::ComponentSource> programs;
    std::vector<zemlar_workload::LocalProgram> install;
    std::shared_ptr<ConsoleInterrupts> interrupts; // none: Ctrl+C stops no program
    std::shared_ptr<std::atomic<bool>> halt;         // given to every instance booted
    // Dropped with the run: the release it holds and its place among the running machines.
    std::optional<ReleaseLease> lease;
    std::optional<RunningMachines::Listed> listed;
    // The count of what damage to its disk lost, asked to stop when the run ends.
    std::jthread damage_count;
};

// Input goes to the machine at most this many bytes per exchange.
inline constexpr std::size_t kExchangeInputCap = 65536;
// While the machine still reads what it was given, it is handed no more than
// this a pass, and a Ctrl+C at once: what it has not read stays here.
inline constexpr std::size_t kInputWhileReading = 8;

// How much of `pending` the next exchange hands over; `reading`: the machine
// answered the input it was last given by asking back at once.
[[nodiscard]] std::size_t input_to_hand(std::string_view pending, bool reading);

// Returns when the tile let go of the machine or a reboot failed and the tile then let go.
void run_machine(const DriverSide& side, MachineRun& run);

// The note beside a running machine's state: the image it booted when that
// is named, where its pages are, and a newer release it starts on next time;
// none when there is none of them.
[[nodiscard]] std::optional<std::string> status_text(std::optional<std::string_view> image,
                                                     std::optional<std::string_view> pages_address,
                                                     std::optional<RuntimeVersion> newer);
// The release this disk would start on now, when newer than the one it runs.
[[nodiscard]] std::optional<RuntimeVersion> newer_release(const RunRelease& release);

// Makes what wakes `machine` reach the driver as a nudge, so that a parked
// machine answers what arrived for it at once.
void wake_driver_through(const MachineSlot& machine, const std::shared_ptr<DriverChannels>& channels);

// The limits a local machine runs under.
[[nodiscard]] zemlar_workload::WorkloadLimits local_limits();
// Boots a fresh instance of the machine at the tile's size; once it is up it
// leaves the note of a boot of `kind` for the next one.
[[nodiscard]] base::Result<zemlar_workload::MachineInstance>
boot_instance(const MachineRun& run, std::uint16_t cols, std::uint16_t rows, zemlar_workload::BootKind kind);
// Removes the start marker at `marker`; why it could not be, logged.
[[nodiscard]] std::optional<std::string> clear_start_marker(const std::filesystem::path& marker);
// What the console says of a start marker that cannot be removed.
[[nodiscard]] std::string stuck_marker_sentence(const std::filesystem::path& marker, std::string_view why);
// Removes the marker of this start and forgets it; one that stays is said in the console.
void remove_start_marker(const DriverSide& side, std::optional<std::filesystem::path>& marker);

// What the tile says while its disk file cannot be written, from the system's reason.
[[nodiscard]] std::string unkept_sentence(std::string_view reason);
// Flushes the disk now; a failure is said at once in the tile and kept in its
// status line until a flush succeeds.
void flush_now(const DriverSide& side, MachineRun& run);

} // namespace tallowin::machines
