/*
 * Turns activity entries, times and counts into the strings the window shows, copies or searches.
 * entry_page is the widest path: it joins the entry's source, clock time and duration into a meta
 * line, then renders params, steps and the result as Markdown. The fence, diff and duration
 * helpers feed that page, while input_text goes through the same step_text as the edits there, so
 * a copied diff reads like the displayed one. No function here keeps state between calls, and the
 * time texts depend on the process's local time zone.
 */
#include "agents/activity/page.hpp"

#include "agents/activity/text.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fmt/format.h>

namespace tallowin::activity {

// Above a minute the smaller unit is truncated, not rounded: 90,061 seconds gives 25 hours and
// 1501 % 60 = 1 minute, and the last second is dropped.
std::string format_duration(std::uint64_t seconds, std::uint32_t nanos) {
    // Whole milliseconds as seconds and a remainder, so that no product can overflow.
    const std::uint64_t carry = nanos / 1'000'000'000;
    // A 32-bit nanos can hold up to 4 whole seconds, so they are carried over. Near the top of the
    // range the sum sticks at UINT64_MAX instead of wrapping to a tiny duration.
    seconds = seconds > UINT64_MAX - carry ? UINT64_MAX : seconds + carry;
    const std::uint64_t rest_ms = (nanos % 1'000'000'000) / 1'000'000;
    if (seconds == 0) return fmt::format("{}ms", rest_ms);
    // The product is formed only below 60 seconds, so it stays under 60,000.
    if (seconds < 60) return fmt::format("{:.1f}s", static_cast<double>(seconds * 1000 + rest_ms) / 1000.0);
    if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
    return fmt::format("{}h {}m", seconds / 3600, (seconds / 60) % 60);
}

std::string format_duration(Duration d) {
    // A negative duration becomes zero and prints as "0ms"; without the clamp the cast to unsigned
    // would turn it into a huge number.
    const auto ns = std::max<std::int64_t>(0, d.count());
    return format_duration(static_cast<std::uint64_t>(ns / 1'000'000'000),
                           static_cast<std::uint32_t>(ns % 1'000'000'000));
}

std::optional<Duration> entry_duration(const ActivityEntry& entry) {
    if (entry.took) return entry.took;
    const ActivityResult* r = entry.result.get();
    if (!r) return std::nullopt;
    if (r->took) return r->took;
    // An end equal to the start counts as a duration of zero, not as unknown.
    if (r->ended_at && *r->ended_at >= entry.at) return *r->ended_at - entry.at;
    return std::nullopt;
}

std::string code_fence(std::string_view text, std::string_view language) {
    std::size_t longest = 0, run = 0;
    for (const char c : text) {
        // A run ends at any other character, line feeds included, so only adjacent backticks add
        // up.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // Text with a run of three backticks gets a fence of four, so the run inside can't close the
    // block. Runs of one or two still fit within the minimum of three.
    const std::string fence(longest < 3 ? 3 : longest + 1, '`');
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return fmt::format("{}{}\n{}\n{}", fence, language, text, fence);
}

std::string diff_text(std::string_view old_text, std::string_view new_text) {
    std::string out;
    for (const DiffLine& line : line_diff(old_text, new_text)) {
        // The separator goes before every line but the first. Each line adds its two-character
        // mark at least, so an empty first line still counts as written.
        if (!out.empty()) out += '\n';
        switch (line.kind) {
        case DiffKind::Same: out += "  "; break;
        case DiffKind::Removed: out += "- "; break;
        case DiffKind::Added: out += "+ "; break;
        case DiffKind::Skipped: out += "  … "; break;
        }
        out += line.text;
    }
    return out;
}

std::string page_title(const ActivityEntry& entry) {
    return source_label(entry.source) + " · " + clip_line(entry.text, 40);
}

namespace {

// Points into the given source, so the result must not outlive it. Null means either another kind
// of source or a session without a helper.
const std::string* helper_of(const ActivitySource& source) {
    const auto* claude = std::get_if<ClaudeSource>(&source.value);
    return claude && claude->helper ? &*claude->helper : nullptr;
}

std::string step_text(const StepBody& body) {
    if (const auto* p = std::get_if<Plain>(&body)) return p->text;
    if (const auto* c = std::get_if<Code>(&body)) return c->text;
    // The last alternative is taken without a test: a further kind of step body would make
    // std::get throw here until it has its own branch.
    const auto& e = std::get<Edit>(body);
    return diff_text(e.old_text, e.new_text);
}

} // namespace

std::string entry_page(const ActivityEntry& entry, std::string_view extra) {
    std::string page = "# " + entry.text + "\n\n";
    std::string meta = "**" + source_label(entry.source) + "**";
    if (const std::string* helper = helper_of(entry.source)) meta += " · helper: " + *helper;
    if (!extra.empty()) meta += " · " + std::string(extra);
    meta += " · " + local_clock(entry.at, true);
    if (const auto took = entry_duration(entry)) meta += " · took " + format_duration(*took);
    page += meta + "\n";
    for (const auto& [key, value] : entry.params) page += "\n- " + key + ": " + value + "\n";
    for (const ActivityStep& step : entry.steps) {
        page += "\n## " + step.name + "\n\n";
        // Plain text goes in unfenced, so Markdown inside it takes effect on the page; code and
        // diffs are fenced and show literally.
        if (const auto* p = std::get_if<Plain>(&step.body)) page += p->text;
        else if (const auto* c = std::get_if<Code>(&step.body)) page += code_fence(c->text, "");
        else page += code_fence(step_text(step.body), "diff");
        page += "\n";
    }
    const ActivityResult* r = entry.result.get();
    if (!r) {
        if (entry.expects_result) page += "\n_still waiting for its result_\n";
        return page;
    }
    page += r->failed ? "\n## result — it failed\n\n" : "\n## result\n\n";
    page += r->text.empty() ? std::string("_nothing came back_") : code_fence(r->text, "");
    page += "\n";
    return page;
}

std::string input_text(const ActivityEntry& entry) {
    std::string out;
    // A single step is copied bare, so that pasting it gives just the input without a heading.
    const bool named = entry.steps.size() > 1;
    for (const ActivityStep& step : entry.steps) {
        if (!out.empty()) out += "\n\n";
        if (named) out += step.name + ":\n";
        out += step_text(step.body);
    }
    return out;
}

std::size_t source_group(const ActivitySource& source) {
    struct Group {
        std::size_t operator()(const ClaudeSource&) const { return 0; }
        // A run on a machine is grouped with the machine sources, so the group depends on this
        // field as well as on the type. std::visit needs an overload for each alternative, so a
        // new source type fails to compile until it gets a group.
        std::size_t operator()(const TorvaneSource& t) const { return t.machine ? 2 : 1; }
        std::size_t operator()(const MachineSource&) const { return 2; }
        std::size_t operator()(const RemoteSource&) const { return 3; }
    };
    return std::visit(Group{}, source.value);
}

namespace {

std::tm local_tm(Time at) {
    // floor goes to the earlier second even before 1970, where a plain cast would round half a
    // second before the epoch up to 0.
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm tm{};
    // localtime_r writes to the caller's own struct, so concurrent calls don't overwrite each
    // other's result as they could with localtime.
    localtime_r(&secs, &tm);
    return tm;
}

constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string time_label(Time at, Time now) {
    const std::tm a = local_tm(at), n = local_tm(now);
    // The year is compared too, since the day of the year alone would match the same date a year
    // earlier.
    if (a.tm_year == n.tm_year && a.tm_yday == n.tm_yday) return fmt::format("{:02}:{:02}", a.tm_hour, a.tm_min);
    return fmt::format("{} {} {:02}:{:02}", kMonths[static_cast<std::size_t>(a.tm_mon) % 12], a.tm_mday, a.tm_hour,
                       a.tm_min);
}

std::string local_clock(Time at, bool with_date) {
    const std::tm t = local_tm(at);
    const std::string clock = fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec);
    if (!with_date) return clock;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return fmt::format("{:04}-{:02}-{:02} {}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, clock);
}

std::string paused_banner(std::size_t held) {
    if (held == 0) return "paused · resume";
    return fmt::format("paused · {} new · resume", held);
}

std::string paused_badge(std::size_t held) {
    if (held == 0) return "‖";
    if (held < 1000) return fmt::format("‖{}", held);
    // The integer division cuts to tenths before formatting, so the badge never rounds up: 1,999
    // gives 19 and then "1.9k", not "2.0k".
    return fmt::format("‖{:.1f}k", static_cast<double>(held / 100) / 10.0);
}

namespace {

char32_t lower_char(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    // These blocks keep the small letter 32 places after its capital. The two exceptions are the
    // multiplication sign, which is no letter, and an unassigned Greek code point.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 32;
    // This Cyrillic row lies 80 below its small letters: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    // Here capitals and small letters alternate, and which parity is the capital changes between
    // ranges: U+0100 becomes U+0101, while U+0139 becomes U+013A.
    const bool pairs_even = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool pairs_odd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((pairs_even && c % 2 == 0) || (pairs_odd && c % 2 == 1)) return c + 1;
    return c;
}

} // namespace

std::string lower_text(std::string_view text) {
    std::string out;
    // The mappings keep a character's UTF-8 length, so well-formed text comes out with as many
    // bytes as it had.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const base::Utf8Char ch = base::decode_utf8(text, at);
        if (ch.cp < 0x80) out += static_cast<char>(lower_char(ch.cp));
        else if (ch.length == 1) out += text[at]; // a stray byte stays as it is
        else base::append_utf8(out, lower_char(ch.cp));
        // The loop advances only by the decoded length, so it relies on decode_utf8 giving at
        // least 1 for a stray byte too.
        at += ch.length;
    }
    return out;
}

} // namespace tallowin::activity
