/*
 * Formats memories for display, measures how closely the Daemon's traits match its picture of the
 * operator, and adds dated lines to the diary in daemon.md. The three parts don't call one
 * another. The diary part rewrites the whole file on each call, and its PersonaState overload puts
 * that entire read and write under the persona's mutex.
 */
#include "daemon/memory/recall.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "daemon/persona.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

namespace tallowin::daemon {

std::vector<std::string> knowledge::hit_lines(const std::vector<MemoryRecord>& records) {
    std::vector<std::string> out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back(fmt::format("• [{}] {}", kind_text(r.kind), r.body));
    return out;
}

// The view points into this object, so it must not be used after the Rapport is gone.
std::string_view Rapport::fmt() const {
    const std::string_view stored(text.data(), length);
    return base::valid_utf8(stored) ? stored : std::string_view("(rapport: utf8 err)");
}

Rapport rapport_of(const UserModel& user, const PersonalityVector& traits) {
    // Slot i here is compared with slot i of d below, so both arrays must keep the same order.
    // Patience is turned round: 0.25 counts as 0.75.
    const std::array<float, 5> u{user.exploration_vs_goal, 1.0f - user.patience, user.detail_preference, user.urgency,
                                 user.energy};
    // In the second slot, blunt 0.8, perfectionist 0.6 and playful 0.4 give 0.7 - 0.2 = 0.5. The
    // clamp matters when playful outweighs the other two and the difference would fall below zero.
    const std::array<float, 5> d{
        traits.playful,
        std::clamp((traits.blunt + traits.perfectionist) / 2.0f - traits.playful / 2.0f, 0.0f, 1.0f),
        traits.focus,
        traits.urgency,
        (traits.helpful + traits.curious) / 2.0f,
    };
    float dot = 0, uu = 0, dd = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        dot += u[i] * d[i];
        uu += u[i] * u[i];
        dd += d[i] * d[i];
    }
    Rapport r;
    // The test for zero prevents 0/0, which would put NaN into the value and its text.
    r.rapport = uu == 0.0f || dd == 0.0f ? 0.0f : dot / (std::sqrt(uu) * std::sqrt(dd));
    // Each gap is trait minus operator, so it is positive when the Daemon's side is higher:
    // playful 0.7 against energy 0.4 gives +0.30.
    r.urgency_gap = traits.urgency - user.urgency;
    r.energy_gap = traits.playful - user.energy;
    r.depth_gap = traits.focus - user.detail_preference;
    const auto written =
        fmt::format_to_n(r.text.data(), r.text.size(), "rapport={:+.2f} (urgency_gap={:+.2f}, energy_gap={:+.2f}, "
                                                       "depth_gap={:+.2f})",
                         r.rapport, r.urgency_gap, r.energy_gap, r.depth_gap);
    // format_to_n reports the length the full text would have had, even when it was cut, so it is
    // limited to the buffer's 96 bytes.
    r.length = static_cast<std::uint8_t>(std::min<std::size_t>(written.size, r.text.size()));
    return r;
}

base::Result<void> daemon_md::append_line(const std::filesystem::path& file, std::string_view text, UtcTime now) {
    const std::string_view trimmed = base::trim(text);
    if (trimmed.empty()) return {};
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
    std::tm utc{};
    gmtime_r(&t, &utc);
    const std::string line = fmt::format("- [{:04}-{:02}-{:02}T{:02}:{:02}Z] {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                                         utc.tm_mday, utc.tm_hour, utc.tm_min, trimmed);
    std::string content;
    // A missing file counts as empty and is created below. Any other read error is returned, so a
    // file that exists but can't be read is not replaced.
    if (auto read = read_daemon_md(file)) {
        content = std::move(*read);
    } else if (read.error().code != base::kNotFound) {
        return std::unexpected(std::move(read).error());
    }
    // Rewriting a file we could not read as text would lose the persona it holds.
    if (!base::valid_utf8(content))
        return base::fail(fmt::format("`{}` is not UTF-8 text, so no line was added to it.", file.string()));
    while (!content.empty() && content.back() == '\n') content.pop_back();
    // Trailing line breaks are gone by now, so the new entry follows the last one directly, and a
    // new heading gets exactly one blank line above it.
    if (content.find(kHeading) != std::string::npos) {
        content += '\n';
    } else {
        content += "\n\n";
        content += kHeading;
        content += '\n';
    }
    content += line;
    return base::write_file_atomic(file, content, base::kPrivateFile);
}

base::Result<void> daemon_md::append_line(PersonaState& persona, std::string_view text) {
    std::lock_guard lock(persona.mutex);
    return append_line(persona.daemon_md, text);
}

} // namespace tallowin::daemon
