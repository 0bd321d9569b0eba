#pragma once
// Small pieces every vibe text shares: short commit ids, token counts, the
// Quorvel's call, author labels, a vibe's web address, and lists that stop
// early enough to leave room for their "(+n more)" note.

#include "plugins/util/text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

// Room each list item leaves behind it for the lines that follow.
inline constexpr std::size_t kListReserve = 91;
// The budget of every vibe answer built line by line.
inline constexpr std::size_t kAnswerBudget = 4'000;

[[nodiscard]] bool blank(std::string_view text);
[[nodiscard]] bool blank(const std::optional<std::string>& text);
[[nodiscard]] inline bool blank(const std::string& text) { return blank(std::string_view(text)); }

// ASCII letters in capitals: the forge's status words are compared so.
[[nodiscard]] std::string ascii_upper(std::string_view text);

// The first 8 characters (all of a shorter text).
[[nodiscard]] std::string short_sha(std::string_view sha);

// 999, 1k (truncated toward zero), 1.0M; the sign kept.
[[nodiscard]] std::string token_count(std::int64_t count);

// "no call yet", the recommendation, or "{recommendation} (0.87)".
[[nodiscard]] std::string verdict_phrase(const std::optional<std::string>& recommendation,
                                         std::optional<double> confidence);

// "you" for the signed-in user, else the URN's kind and the start of its id.
[[nodiscard]] std::string author_label(std::string_view urn, std::string_view user_id);

[[nodiscard]] std::string vibe_web_link(std::string_view web_base, std::string_view repo, std::string_view vibe_id);

// Pushes an item line when it leaves the reserve free; false, without
// marking the budget cut, when it would not.
[[nodiscard]] bool push_item(util::CappedText& out, std::string_view line, std::size_t reserve = kListReserve);

// "  (+{n} more — {hint})", or "  (+{n} more)" without a hint, when items were left out.
void push_more(util::CappedText& out, std::size_t shown, std::size_t total, std::string_view hint = {});

// A heading, up to `most` item lines under the reserve rule, and the more
// note; nothing when the heading does not fit. `line(i)` makes item i.
template <class Line>
void push_list(util::CappedText& out, std::string_view heading, std::size_t total, std::size_t most, Line&& line,
               std::string_view hint = {}) {
    if (!out.push_line(heading)) return;
    std::size_t shown = 0;
    while (shown < total && shown < most && push_item(out, line(shown))) ++shown;
    push_more(out, shown, total, hint);
}

} // namespace tallowin::plugins::kilnor_vibes
