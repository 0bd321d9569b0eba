#pragma once
// The sampler thread's working state, and how each reading folds into it.

#include "metrics/history.hpp"
#include "metrics/meter_state.hpp"
#include "metrics/sample.hpp"

#include <chrono>
#include <optional>

namespace tallowin::metrics {

struct SamplerState {
    std::chrono::steady_clock::time_point clock_base;
    double last_time = 0;
    std::uint64_t samples = 0;
    MeterHistory cpu;
    MeterHistory memory;
    MeterHistory gpu;
    MeterHistory app_share;
    std::optional<std::pair<MeterHistory, MeterHistory>> disk;    // read, write
    std::optional<std::pair<MeterHistory, MeterHistory>> network; // received, sent
    std::vector<float> cores;
    std::optional<MemoryReading> memory_values;
    std::optional<std::uint64_t> app_memory;
    RateTracker disk_tracker;
    RateTracker network_tracker;
    std::optional<std::pair<double, double>> app_previous; // time, processor seconds
    std::variant<GpuNotYet, GpuUnreadable, std::pair<GpuAdapter, std::uint64_t>> gpu_view;
    std::vector<DriveRow> drives;
    std::optional<std::array<float, 3>> load_average;
};

// Folds one reading taken at `now`; the first creates the state.
void fold_sample(std::optional<SamplerState>& state, const MeterSample& sample, std::chrono::steady_clock::time_point now);
[[nodiscard]] MeterState build_state(const SamplerState& state);

} // namespace tallowin::metrics
