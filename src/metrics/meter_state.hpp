#pragma once
// The picture of the meters the sampler thread publishes: immutable once in
// the slot, read by the window through a shared reference without a lock.

#include "metrics/history.hpp"
#include "metrics/sample.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::metrics {

struct GpuBusiest {
    GpuAdapter adapter; // as read, its utilisation not clamped
    std::vector<HistoryPoint> history;
    std::uint64_t others = 0;
};
using GpuView = std::variant<GpuNotYet, GpuUnreadable, GpuBusiest>;

struct CpuView {
    std::vector<HistoryPoint> history;
    std::vector<float> cores;
};

struct MemoryView {
    std::vector<HistoryPoint> history;
    std::uint64_t used = 0;
    std::uint64_t total = 0;
    std::uint64_t swap_used = 0;
    std::uint64_t swap_total = 0;
};

struct RateView {
    std::vector<HistoryPoint> read;
    std::vector<HistoryPoint> write;
};

struct AppView {
    std::vector<HistoryPoint> share; // percent of one logical processor
    std::uint64_t memory = 0;
};

struct DriveRow {
    std::string name;
    std::string mount;
    std::uint64_t used = 0;
    std::uint64_t total = 0;
    bool removable = false;
};

struct MeterState {
    GpuView gpu;
    std::vector<DriveRow> drives;
    std::optional<CpuView> cpu;
    std::optional<MemoryView> memory;
    std::optional<RateView> disk;
    std::optional<RateView> network;
    std::optional<AppView> app;
    std::optional<std::array<float, 3>> load_average;
    std::optional<std::chrono::steady_clock::time_point> clock_base;
    double now = 0;
    std::uint64_t samples = 0;
};

struct MeterFlags {
    std::atomic<bool> active{false}; // while false the sampler is parked
    std::atomic<bool> fast{true};    // the short pause between samples
};

struct MeterSlot {
    std::mutex mutex;
    std::shared_ptr<const MeterState> current = std::make_shared<const MeterState>();
    std::uint64_t generation = 0;
};

} // namespace tallowin::metrics
