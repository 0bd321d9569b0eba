#pragma once
// This computer's load read from /proc and /sys. The sampler keeps what
// turning counters into shares needs (the previous processor and GPU engine
// counts), when the drives were last scanned, and what that scan found of
// the disks and network interfaces, so that the samples between scans read
// counters alone.

#include "metrics/sample.hpp"
#include "platform/meters.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::metrics {

using SteadyClock = std::chrono::steady_clock;

// A network interface with hardware behind it and where its counters are read.
struct NetworkInterface {
    std::string index;
    platform::KeptMeterFile rx_bytes, tx_bytes;
};

class Sampler {
public:
    explicit Sampler(platform::MeterRoots roots);
    [[nodiscard]] MeterSample sample(SteadyClock::time_point now);

private:
    struct CpuTimes {
        std::uint64_t busy = 0;
        std::uint64_t all = 0;
    };
    // Engine busy nanoseconds summed over the clients of one device.
    struct EngineReading {
        SteadyClock::time_point at;
        std::map<std::string, std::map<std::string, std::uint64_t>> busy_ns; // device → engine → ns
    };

    std::optional<CpuReading> read_cpu();
    std::optional<std::vector<DriveReading>> read_drives();
    const std::map<std::string, std::string>& block_layout();
    std::optional<IoCounters> read_disk();
    GpuMeter read_gpu(SteadyClock::time_point now);

    platform::MeterRoots roots_;
    // The files every sample reads, kept open between samples.
    struct Files {
        platform::KeptMeterFile meminfo, stat, loadavg, own_statm;
    } files_;
    std::optional<CpuTimes> previous_total_;
    std::map<unsigned, CpuTimes> previous_cores_;
    std::optional<SteadyClock::time_point> last_drive_scan_;
    std::optional<EngineReading> previous_engines_;
    std::vector<platform::KeptMeterFile> disk_counters_;  // the whole disks' stat files
    // The disks with a device behind them and their partitions, as the
    // kernel's list of partitions stood when they were found.
    struct BlockLayout {
        std::optional<std::string> partitions;
        std::map<std::string, std::string> disk_of;  // disk or partition → its disk
    };
    std::optional<BlockLayout> layout_;
    std::optional<std::vector<NetworkInterface>> interfaces_;  // none without /sys/class/net
    std::vector<std::string> interface_names_;                  // all of /sys/class/net when they were found
    std::vector<std::string> cards_;  // the graphics cards of /sys/class/drm, listed with the drives
};

// Opens the sampler on the thread that will use it.
struct LinuxProbe {
    platform::MeterRoots roots;
    [[nodiscard]] std::unique_ptr<Sampler> open() const { return std::make_unique<Sampler>(roots); }
};

// Texts of /proc and /sys, read apart so that tests can feed them directly.
[[nodiscard]] std::optional<MemoryReading> parse_meminfo(std::string_view text);
[[nodiscard]] std::optional<std::array<float, 3>> parse_loadavg(std::string_view text);
// The anonymous memory of a /proc/<pid>/statm line in bytes (the resident
// memory when none is anonymous, as in a kernel that counts none apart).
[[nodiscard]] std::optional<std::uint64_t> parse_statm_bytes(std::string_view text, std::uint64_t page_size);
// Mount table fields with the kernel's octal escapes (\040 for a blank) decoded.
[[nodiscard]] std::string decode_mount_field(std::string_view field);
// A udev label name with its \xHH escapes decoded.
[[nodiscard]] std::string decode_udev_label(std::string_view name);

} // namespace tallowin::metrics
