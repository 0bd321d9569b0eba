/*
 * Holds the wording rules the verbs share, so that names, statuses, durations and cut lists read
 * alike in their answers. Status text comes from the service in varying case and punctuation, and
 * is normalized in one way for display and in another for comparison. The functions keep no state.
 */
#include "plugins/torvane/format.hpp"

#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tallowin::plugins::torvane {

std::string agent_label(const TAgent& agent) {
    std::string name = util::one_line(agent.name, 60);
    const std::string tag = util::one_line(agent.discriminator, 12);
    if (!tag.empty()) name += "#" + tag;
    return name;
}

std::string status_word(std::string_view status) {
    std::string word = platform::text::ascii_lower(util::one_line(status, 40));
    std::ranges::replace(word, '_', ' ');
    // Lower-casing came first, so "CANCELLED" matches too. The replacement no longer contains the
    // searched word, so searching again from the same place moves on.
    for (std::size_t at = word.find("cancelled"); at != std::string::npos; at = word.find("cancelled", at))
        word.replace(at, 9, "canceled");
    return word.empty() ? "?" : word;
}

bool is_in_flight(std::string_view status) {
    std::string word = platform::text::ascii_lower(base::trim(status));
    // "In Progress", "in-progress" and "IN_PROGRESS" are one status.
    std::ranges::replace_if(word, [](char c) { return c == ' ' || c == '-'; }, '_');
    return word == "queued" || word == "pending" || word == "running" || word == "in_progress";
}

std::string duration_text(std::int64_t millis) {
    const std::int64_t n = std::max<std::int64_t>(millis, 0);
    if (n < 1'000) return fmt::format("{}ms", n);
    if (n < 60'000) return fmt::format("{}s", n / 1'000);
    // Units are cut, not rounded: 187,999 ms is 3 minutes and 187 % 60 = 7 seconds, giving "3m
    // 07s".
    if (n < 3'600'000) return fmt::format("{}m {:02}s", n / 60'000, (n / 1'000) % 60);
    return fmt::format("{}h {:02}m", n / 3'600'000, (n / 60'000) % 60);
}

std::int64_t now_millis(const util::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
}

std::string lines_within_budget(std::string_view header, const std::vector<std::string>& lines, std::size_t count,
                                std::string_view hint) {
    std::string text(header);
    std::size_t added = 0;
    for (const std::string& line : lines) {
        // The 1 is for the line feed: at 3,000 bytes a line of 799 still fits and makes exactly
        // 3,800.
        if (added > 0 && text.size() + line.size() > kListBytes - 1) break;
        text += '\n';
        text += line;
        ++added;
    }
    // `count` is the full total and may exceed `lines`: 10 lines shown of a count of 40 gives "+30
    // more".
    if (added < count) {
        const std::string_view trimmed = base::trim(hint);
        text += trimmed.empty() ? fmt::format("\n(+{} more)", count - added)
                                : fmt::format("\n(+{} more — {})", count - added, trimmed);
    }
    return text;
}

} // namespace tallowin::plugins::torvane
