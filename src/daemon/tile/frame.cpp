/*
 * Turns plain numbers and flags into what the tile shows: face choice and size, header chips,
 * timing and hover texts. The functions keep no state and take the current time as an argument, so
 * equal inputs give equal results. The two hover builders format whole figure structs, and the
 * usage one gets its hit rate from cache_hit.
 */
#include "daemon/tile/frame.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace tallowin::daemon::tile {

std::string_view face_mode(bool wispet_unlocked, bool wispet_active, bool has_avatar) {
    // Being active is not enough: a wispet that is on but locked falls through to the avatar
    // check.
    if (wispet_unlocked && wispet_active) return "pixel";
    return has_avatar ? "zeln" : "none";
}

std::vector<HeaderChip> header_chips(bool wispet_unlocked, std::string_view face_mode, std::string_view name) {
    std::vector<HeaderChip> chips;
    if (wispet_unlocked) {
        // The chip offers the face that is not showing, so its label and choice name the target of
        // the switch and not the current mode.
        if (face_mode == "pixel") chips.push_back({"persona", "⌘B — back to its own face", "zeln"});
        else chips.push_back({"pixel", "⌘B — switch to pixel-daemon", "pixel"});
    }
    chips.push_back({"face", "choose a different face", "__pick__"});
    chips.push_back({"reflect", fmt::format("force {} to reflect now", name), std::nullopt});
    return chips;
}

FaceLayout face_layout(float width) {
    if (width >= 520.0f) return {true, 150.0f};
    // Below 520 the side follows the width within its limits: 400 gives 240, 200 stays 200 and 80
    // gives 120, wider than the tile itself.
    return {false, std::clamp(width, 120.0f, 240.0f)};
}

std::string_view mood_activity(std::uint8_t mood) {
    switch (mood) {
    case 1: return "thinking";
    case 2: return "watching";
    case 3: return "explaining";
    // Zero and every byte above 3 read as idle.
    default: return "idle";
    }
}

std::optional<std::chrono::milliseconds> flash_left(std::chrono::steady_clock::time_point since,
                                                    std::chrono::steady_clock::time_point now) {
    const auto gone = now < since ? std::chrono::steady_clock::duration::zero() : now - since;
    if (gone >= kFlash) return std::nullopt;
    // Rounds up so that a flash with a fraction of a millisecond left never reports zero: 899.5 ms
    // gone leaves 1 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(kFlash - gone);
}

std::chrono::milliseconds repaint_delay(std::chrono::milliseconds wanted) {
    return std::max(wanted, std::chrono::milliseconds(8));
}

std::string cache_hit(std::uint64_t cache_read, std::uint64_t input, std::uint64_t cache_write) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = cache_read;
    // Each sum stops at the largest value instead of wrapping, since a wrapped total could be tiny
    // or zero and give an absurd percentage.
    total = input > max - total ? max : total + input;
    total = cache_write > max - total ? max : total + cache_write;
    if (total == 0) return "—";
    // With 300 read, 600 input and 100 written the total is 1000, which shows as "30.0%". The
    // total is nonzero here, so the division is defined.
    return fmt::format("{:.1f}%", static_cast<double>(cache_read) / static_cast<double>(total) * 100.0);
}

std::string usage_hover(const UsageFigures& usage, const ContextFigures& context) {
    std::string out = fmt::format("session totals across {} brain call(s):\n", usage.calls);
    out += fmt::format("  input:        {:>10}\n", usage.input);
    out += fmt::format("  output:       {:>10}\n", usage.output);
    out += fmt::format("  cache reads:  {:>10}\n", usage.cache_read);
    out += fmt::format("  cache writes: {:>10}\n", usage.cache_write);
    out += fmt::format("  cost:         ${:.6f}\n", usage.cost_usd);
    out += fmt::format("  cache hit:    {}\n", cache_hit(usage.cache_read, usage.input, usage.cache_write));
    out += "context:\n";
    out += fmt::format("  compactions:  {:>10}\n", context.compactions);
    out += fmt::format("  summary chars:{:>10}\n", context.summary_chars);
    out += fmt::format("  loaded files: {:>10}\n", context.loaded_files);
    // The last line carries no line feed, so the hover does not end in an empty row.
    out += fmt::format("  loaded bytes: {:>10}", context.loaded_bytes);
    return out;
}

std::string budget_hover(const BudgetFigures& budget) {
    // The hourly cap is unsigned, so only 0 means no cap; the dollar cap below also treats
    // negative values that way.
    std::string out = budget.hourly_cap > 0
                          ? fmt::format("{} of {} brain calls this hour", budget.calls_this_hour, budget.hourly_cap)
                          : fmt::format("{} brain calls this hour (no cap)", budget.calls_this_hour);
    out += '\n';
    out += budget.daily_cap_usd > 0
               ? fmt::format("${:.4f} of ${:.2f} estimated today", budget.spent_usd, budget.daily_cap_usd)
               : fmt::format("${:.4f} estimated today (no cap)", budget.spent_usd);
    out += fmt::format("\n{} call(s) today in total\n\n", budget.calls_today);
    out += "At either ceiling, unprompted work stops first and your own messages keep going until the full limit. "
           "Adjust or reset in Settings → assistant → ambient & budget.";
    return out;
}

} // namespace tallowin::daemon::tile
