#pragma once
// The dock's meters strip: disk with a row per drive, network and what this
// program costs, under the processor, graphics and memory sections that the
// meters' own views draw through hooks. Before the first sample it only says
// that it is reading.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::metrics {
struct MeterState;
}

namespace tallowin::metrics_panel {

struct StripDrive {
    std::string name;
    std::string kind;
    std::uint64_t used = 0;
    std::uint64_t total = 0;
    bool removable = false;
};

struct MetersStripInput {
    std::uint64_t samples = 0;
    // The newest value of each rate history, none while it is empty; the
    // section is left out when its histories are absent.
    struct Rates {
        std::optional<double> first, second;
    };
    std::optional<Rates> disk;
    std::optional<Rates> network;
    std::vector<StripDrive> drives;
    // This program's share of one core (newest), and the memory it holds.
    std::optional<std::optional<double>> own_share;
    std::uint64_t own_memory = 0;
    // The processor, graphics and memory sections, drawn by the meters' views.
    std::function<void()> sections;
    // The history chart under the disk, network or own-cost header.
    enum class Chart : std::uint8_t { Disk, Network, Own };
    std::function<void(Chart)> chart;
    // The folded rail's compact meters.
    std::function<void()> compact;
};

// The strip's input from the sampler's newest state.
[[nodiscard]] MetersStripInput strip_input(const metrics::MeterState& state);
// The same with the rows, charts and tiles drawn from that state, which the
// hooks hold on to.
[[nodiscard]] MetersStripInput strip_input(std::shared_ptr<const metrics::MeterState> state);

// "—" for negative or not finite; "512 B", "1.5 KB", "120 GB" in steps of 1000, "1.5 KiB" in steps of 1024.
[[nodiscard]] std::string format_bytes(double value, double base);
// format_bytes with base 1000, then "/s".
[[nodiscard]] std::string format_rate(double bytes_per_second);
// "120 of 500 GB", the unit chosen by the total, in steps of 1000 or of 1024 ("2.0 of 8.0 GiB").
[[nodiscard]] std::string format_used_of(std::uint64_t used, std::uint64_t total, bool base_1024);
// "7.5%", "12%", "—".
[[nodiscard]] std::string cpu_share_label(double percent);
// Used of total in percent, within 0..100 (0 for a total of 0).
[[nodiscard]] float used_percent(std::uint64_t used, std::uint64_t total);
// The drive row's right-hand text: the used text when it fits, else the percent.
[[nodiscard]] std::string drive_right_text(std::uint64_t used, std::uint64_t total, float row_width, float text_width,
                                           float scale);

// Draws the strip into the current window.
void meters_strip_ui(const MetersStripInput& in);

} // namespace tallowin::metrics_panel
