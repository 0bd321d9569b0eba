#pragma once
// What sits between a local machine's driver thread and the workload
// runtime: the one engine every local machine shares, the check that an
// image is a machine with a console, the disk as the runtime's key-value
// store, and the slot the running instance is reached through.

#include "base/error.hpp"
#include "zemlar-workload/disk_blocks.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zemlar_workload {
class WorkloadEngine;
class FileDisk;
class HeldMachine;
class KvNamespace;
class MachineInstance;
class InferenceEngine;
struct ConsoleFrame;
class GuestError;
} // namespace zemlar_workload

namespace tallowin::machines {

struct MachineEngine {
    // Built on first use and kept for the process; a failed build is tried
    // again by the next caller.
    [[nodiscard]] static std::expected<std::shared_ptr<zemlar_workload::WorkloadEngine>, std::string> shared();
};

struct MachineImage {
    // Nothing when `bytes` are a machine with a console, else the sentence why not.
    [[nodiscard]] static std::optional<std::string> check(const zemlar_workload::WorkloadEngine& engine,
                                                          std::span<const std::uint8_t> bytes);
};

// A machine's disk file, open for as long as the machine runs.
class MachineDisk {
  public:
    // Makes the disk's folder when missing; the sentence when it cannot be opened.
    [[nodiscard]] static std::expected<MachineDisk, std::string> open(const std::filesystem::path& path);
    // The store the machine's guests write through.
    [[nodiscard]] std::shared_ptr<zemlar_workload::KvNamespace> store() const { return store_; }
    [[nodiscard]] std::uint64_t key_count() const;
    // A damaged or unreadable disk file copied aside at open, or an unfinished
    // last save skipped: what the user is told (what was kept, where the copy
    // is) and what the log keeps. A disk that lost saves is told with their
    // count, `lost`, which `count_lost` makes from the copy after the boot.
    struct Damage {
        std::string told;
        std::string logged;
    };
    [[nodiscard]] std::optional<Damage> damage(const std::filesystem::path& path,
                                               const std::optional<zemlar_workload::disk_blocks::Lost>& lost) const;
    // Whether what the damage lost is still to be counted.
    [[nodiscard]] bool lost_to_count() const;
    [[nodiscard]] std::optional<zemlar_workload::disk_blocks::Lost>
    count_lost(const zemlar_workload::disk_blocks::CountLimits& limits = {}) const;
    // The disk itself, for those that only look at it while the machine runs.
    [[nodiscard]] std::weak_ptr<zemlar_workload::FileDisk> file() const { return disk_; }
    // Writes what changed to the file; the error with its causes, and the system's own reason.
    struct FlushFailure {
        std::string text;
        std::string reason;
    };
    [[nodiscard]] std::expected<void, FlushFailure> persist() const;
    // Whether the file lacks something the machine wrote.
    [[nodiscard]] bool unsaved() const;

  private:
    std::shared_ptr<zemlar_workload::FileDisk> disk_;
    std::shared_ptr<zemlar_workload::KvNamespace> store_;
};

// The running instance behind one lock, so that exchanges and the swap to a
// rebooted instance never interleave.
class MachineSlot {
  public:
    explicit MachineSlot(zemlar_workload::MachineInstance instance);
    [[nodiscard]] std::expected<zemlar_workload::ConsoleFrame, zemlar_workload::GuestError>
    exchange(std::uint64_t since, std::span<const std::uint8_t> input, std::uint16_t cols, std::uint16_t rows) const;
    // Whether the instance died in its last call and must be rebooted.
    [[nodiscard]] bool dead() const;
    // Puts a rebooted instance in place, given `model` when there is one.
    void replace(zemlar_workload::MachineInstance fresh,
                 const std::shared_ptr<zemlar_workload::InferenceEngine>& model = {}) const;
    // Gives the instance's programs a model to ask through `infer`, or takes
    // it away (none); sessions already open stay with a new model. Every
    // exchange gives the model's answers a fresh time budget.
    void set_model(std::shared_ptr<zemlar_workload::InferenceEngine> model) const;
    // What wakes the instance (data arriving on its connections) calls `nudge`,
    // and the next exchange sees the wake-up; an instance with nothing that
    // could wake it changes nothing.
    void wake_through(std::function<void()> nudge) const;
    // The export calls the current instance began, its boot included.
    [[nodiscard]] std::uint64_t calls() const;
    // The holder itself, for what reaches the machine from elsewhere under its
    // lock: its page server, its network's grant changes.
    [[nodiscard]] const std::shared_ptr<zemlar_workload::HeldMachine>& holder() const { return held_; }

  private:
    friend class RunningMachines;
    explicit MachineSlot(std::shared_ptr<zemlar_workload::HeldMachine> held) : held_(std::move(held)) {}
    std::shared_ptr<zemlar_workload::HeldMachine> held_;
};

// The local machines running in this process, for whoever looks for what
// runs inside them (the agent runs of a machine's disk).
class RunningMachines {
  public:
    struct Entry {
        std::string name;
        std::uint64_t serial = 0;
        MachineSlot machine;
    };
    // A machine's place in the list, for as long as the value lives.
    class Listed {
      public:
        explicit Listed(std::uint64_t serial) : serial_(serial) {}
        Listed(Listed&& other) noexcept : serial_(std::exchange(other.serial_, 0)) {}
        Listed& operator=(Listed&&) = delete;
        Listed(const Listed&) = delete;
        ~Listed();

      private:
        std::uint64_t serial_;
    };
    [[nodiscard]] static Listed add(std::string name, const MachineSlot& machine);
    // The machines still running, in the order they started.
    [[nodiscard]] static std::vector<Entry> list();
};

} // namespace tallowin::machines
