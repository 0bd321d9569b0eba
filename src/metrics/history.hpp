#pragma once
// Time histories of the meters and the rates made from cumulative counters.

#include "metrics/sample.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallowin::metrics {

struct HistoryPoint {
    double time = 0; // seconds from the first sample
    float value = 0;
};

inline constexpr std::size_t kHistoryPoints = 240;
inline constexpr double kHistorySpan = 210.0; // seconds behind the newest point
// Two readings further apart than this make no rate: the gap is too long.
inline constexpr double kLongestGap = 20.0;

struct MeterHistory {
    std::deque<HistoryPoint> points;
};

void history_push(MeterHistory& history, double time, float value);
[[nodiscard]] std::vector<HistoryPoint> history_points(const MeterHistory& history);

struct RateTracker {
    bool has_previous = false;
    double time = 0;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> counters;
};

// (read, write) bytes a second since the tracker's previous reading, which this
// reading then replaces; none when no lane of any counter could be used.
[[nodiscard]] std::optional<std::pair<double, double>> counter_rates(RateTracker& tracker, double time,
                                                                     const IoCounters& counters);

} // namespace tallowin::metrics
