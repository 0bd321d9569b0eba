/*
 * Keeps time series bounded by count and age, and turns successive readings of cumulative counters
 * into rates. The caller owns the MeterHistory and RateTracker, and must pass times from one clock
 * in rising order.
 */
#include "metrics/history.hpp"

#include <cmath>
#include <limits>

namespace tallowin::metrics {

namespace {

// More than this is no disk or network: a counter that was reset or reused.
constexpr double kFastestBytesPerSecond = 200'000'000'000.0;

} // namespace

// Trims from the old end after each push; the newest point survives, since the age limit stops at
// one point.
void history_push(MeterHistory& history, double time, float value) {
    if (!std::isfinite(time) || !std::isfinite(value)) return;
    auto& points = history.points;
    if (!points.empty() && points.back().time > time) return;
    points.push_back({time, value});
    while (points.size() > kHistoryPoints) points.pop_front();
    while (points.size() > 1 && points.front().time < time - kHistorySpan) points.pop_front();
}

std::vector<HistoryPoint> history_points(const MeterHistory& history) {
    return {history.points.begin(), history.points.end()};
}

std::optional<std::pair<double, double>> counter_rates(RateTracker& tracker, double time, const IoCounters& counters) {
    // The baseline moves before any check, so a reading that yields no rate still serves the next:
    // after a 25 s gap only one rate is lost.
    RateTracker previous = std::move(tracker);
    tracker = RateTracker{.has_previous = true, .time = time, .counters = {}};
    for (const auto& c : counters.entries) tracker.counters[c.name] = {c.read, c.write};

    const double dt = time - previous.time;
    if (!previous.has_previous || !std::isfinite(dt) || !(dt > 0) || dt > kLongestGap || previous.counters.empty() ||
        counters.entries.empty())
        return std::nullopt;

    constexpr std::uint64_t kWrap = std::uint64_t(1) << 32;
    auto increase = [&](std::uint64_t now, std::uint64_t before) -> std::optional<std::uint64_t> {
        std::uint64_t d = 0;
        if (counters.wraps_at_32_bits && now < kWrap && before < kWrap) {
            // From 4294967290 to 10 the difference modulo 2^32 is 16, a plain wrap. From 1000 to
            // 900 it is 4294967196, over half the range, so it counts as a reset.
            d = (now - before) % kWrap;
            if (d >= kWrap / 2) return std::nullopt; // the 32-bit difference is negative
        } else {
            if (now < before) return std::nullopt;
            d = now - before;
        }
        if (static_cast<double>(d) / dt > kFastestBytesPerSecond) return std::nullopt;
        return d;
    };
    auto add = [](std::uint64_t& sum, std::uint64_t d) {
        // Compares with the room left before adding, so the sum sticks at the maximum instead of
        // wrapping.
        sum = d > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max() : sum + d;
    };
    std::uint64_t read = 0;
    std::uint64_t write = 0;
    bool any = false;
    for (const auto& c : counters.entries) {
        const auto before = previous.counters.find(c.name);
        // A counter that has just appeared has no baseline; its total so far would show as a
        // burst.
        if (before == previous.counters.end()) continue;
        if (auto d = increase(c.read, before->second.first)) {
            add(read, *d);
            any = true;
        }
        if (auto d = increase(c.write, before->second.second)) {
            add(write, *d);
            any = true;
        }
    }
    // Distinguishes no usable lane from idle ones, which give a rate of 0.
    if (!any) return std::nullopt;
    return std::pair{static_cast<double>(read) / dt, static_cast<double>(write) / dt};
}

} // namespace tallowin::metrics
