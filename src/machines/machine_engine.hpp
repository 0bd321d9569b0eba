#pragma once
// What sits between a local machine's driver thread and the workload
// runtime: the one engine every local machine shares, the check that an
// image is a machine with a console, the disk as the runtime's key-value
// store, and the slot the running instance is reached through.

#include "base/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zemlar_workload {
class WorkloadEngine;
class FileDisk;
class HeldMachine;
class KvNamespace;
class MachineInstance;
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
    // The disk itself, for those that only look at it while the machine runs.
    [[nodiscard]] std::weak_ptr<zemlar_workload::FileDisk> file() const { return disk_; }
    // Writes what changed to the file; the error with its causes.
    [[nodiscard]] base::Result<void> persist() const;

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
    void replace(zemlar_workload::MachineInstance fresh) const;
    // The export calls the current instance began, its boot included.
    [[nodiscard]] std::uint64_t calls() const;

  private:
    std::shared_ptr<zemlar_workload::HeldMachine> held_;
};

} // namespace tallowin::machines
