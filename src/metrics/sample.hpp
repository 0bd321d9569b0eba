#pragma once
// One reading of this computer's load, as the sampler hands it to the sampler
// thread: no history, no rates. A part that cannot be read is absent and the
// rest of the reading stands.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::metrics {

inline constexpr const char* kGpuUnreadable = "can't be read on this computer";

struct MemoryReading {
    std::uint64_t used = 0;
    std::uint64_t total = 0;
    std::uint64_t swap_used = 0;
    std::uint64_t swap_total = 0;
};

struct ProcessCost {
    double cpu_seconds = 0;  // user and system time since the process started
    std::uint64_t memory = 0; // bytes it holds of its own
};

struct GpuAdapter {
    std::optional<std::uint64_t> memory_used;
    std::optional<std::uint64_t> memory_total;
    std::optional<std::string> name;
    std::optional<float> drawing;
    std::optional<float> tiling;
    float utilisation = 0; // percent, the busiest engine
};

struct GpuNotYet {};
struct GpuUnreadable {
    std::string message;
};
struct GpuAdapters {
    std::vector<GpuAdapter> list; // busiest first, never empty
};
using GpuMeter = std::variant<GpuNotYet, GpuUnreadable, GpuAdapters>;

struct CpuReading {
    std::vector<float> cores; // percent, in processor order
    float total = 0;
};

struct DriveReading {
    std::string label;       // "{name} ({mount})"
    std::string root;        // the mount point
    std::string file_system; // the file system's type
    std::string mount;
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    bool removable = false;
};

struct IoCounter {
    std::string name;
    std::uint64_t read = 0;
    std::uint64_t write = 0;
};

struct IoCounters {
    std::vector<IoCounter> entries;
    bool wraps_at_32_bits = false;
};

struct MeterSample {
    std::optional<MemoryReading> memory;
    std::optional<ProcessCost> process;
    GpuMeter gpu;
    std::optional<CpuReading> cpu;
    std::optional<std::vector<DriveReading>> drives; // only in samples that rescanned them
    std::optional<IoCounters> disk;
    std::optional<IoCounters> network;
    std::optional<std::array<float, 3>> load_average;
};

} // namespace tallowin::metrics
