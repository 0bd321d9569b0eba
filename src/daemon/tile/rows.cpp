/*
 * Produces the texts of the tile's transcript, status and spending rows, and saves snippets to
 * disk. The status line draws on the transcript first, then the activity byte, and falls back to a
 * rotating quip. Functions that depend on time take it as an argument, while the folder lookup
 * reads the environment and a settings file. Saving takes a folder and a stamp from the caller and
 * returns either the path written or an error message.
 */
#include "daemon/tile/rows.hpp"

#include "base/text.hpp"
#include "platform/helpers.hpp"
#include "platform/private_file.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace tallowin::daemon::tile {
namespace {

// The size is spelled out, so removing a quip without lowering it would leave an empty entry that
// idle_quip could pick.
constexpr std::array<std::string_view, 30> kIdleQuips{
    "gills humming, idle threads warm",
    "watching the buffer, not the clock",
    "stay caffeinated, stay curious",
    "every pipeline is a love letter to your past self",
    "your shell is listening, even when I'm not",
    "the bug you can describe out loud is half-fixed",
    "small commits, fewer tears",
    "rest is a feature, not a bug",
    "the cursor blinks. so do I.",
    "ssh-ing in is just a long handshake",
    "every greppable thought is a saved memory",
    "don't fight the linter. negotiate.",
    "axolotls regenerate. so do drafts.",
    "no panic logs is a kind of love",
    "yes, your nine open tabs are also valid",
    "if it compiles, kiss the keyboard",
    "remember to look away from the screen sometimes",
    "the warning isn't yelling — it's whispering",
    "production is just dev with worse manners",
    "a fresh shell is a fresh chance",
    "your future self is reading your variable names",
    "tests aren't homework, they're armor",
    "deep breath, then `git status`",
    "the daemon dreams of electric sheep",
    "every refactor is a small reincarnation",
    "neon doesn't fix race conditions, but it helps",
    "sometimes the answer is `restart it`",
    "merge with intention. branch with abandon.",
    "you don't owe the prompt a sentence",
    "the gills go pink when we ship",
};

constexpr std::size_t kLongLines = 14;
constexpr std::size_t kLongChars = 800;
constexpr std::size_t kTitleChars = 40;
constexpr auto kPendingWindow = std::chrono::seconds(90);
constexpr int kMaxSuffix = 10'000;

// Trait values strictly between 0.35 and 0.7 are neither high nor low, so !high() does not imply
// low().
bool high(float v) { return v >= 0.7f; }
bool low(float v) { return v <= 0.35f; }

} // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n)
        at += base::decode_utf8(text, at).length;
    return n;
}

// A final line feed ends its line without opening another: "a\nb" has 2 lines, "a\n" has 1 and ""
// has 0.
std::size_t line_count(std::string_view text) {
    std::size_t n = 0;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
        ++n;
        start = at + 1;
    }
    return start < text.size() ? n + 1 : n;
}

bool is_long_body(std::string_view body) {
    // Both limits are still short: 14 lines or 800 characters pass, and the fifteenth line or the
    // 801st character makes the body long.
    return line_count(body) > kLongLines || char_count(body) > kLongChars;
}

std::string tools_label(bool expanded, std::size_t chars, std::size_t lines) {
    return fmt::format("{} {} chars · {} lines", expanded ? "⤒" : "⤓", chars, lines);
}

std::string speaker_word(Speaker speaker, std::string_view display_name) {
    switch (speaker) {
    case Speaker::User: return "you";
    case Speaker::Daemon: return std::string(display_name);
    case Speaker::System: return "system";
    case Speaker::Tool: return "tool";
    }
    // Reached only if the value matches no enumerator.
    return "system";
}

std::string tab_title(Speaker speaker, std::string_view display_name, std::string_view body) {
    const std::string word = speaker_word(speaker, display_name);
    // Without a line feed, find returns npos and substr takes the whole body. Trimming comes after
    // the cut, so leading blanks use up part of the 40 characters, and a blank first line gives
    // the "output" title even when later lines have text.
    const std::string_view first = base::trim(base::first_chars(body.substr(0, body.find('\n')), kTitleChars));
    if (first.empty()) return word + " output";
    return fmt::format("{} · {}", word, first);
}

std::string action_button_text(const ProposedAction& action, bool resolved) {
    return resolved ? "· " + action.label : action.label;
}

std::string action_hover(ActionKind kind, std::string_view display_name) {
    switch (kind) {
    case ActionKind::Affirm: return fmt::format("click to run · {} carries this out", display_name);
    case ActionKind::Dismiss: return fmt::format("click to decline — {} remembers", display_name);
    case ActionKind::Custom: return "click to follow up";
    }
    return "click to follow up";
}

std::optional<std::string> submitted_line(std::string_view input) {
    // The trimmed view points into the caller's input, so the result is copied into its own
    // string. Input made only of blanks submits nothing.
    const std::string_view line = base::trim(input);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

std::optional<std::string> pending_choice(std::span<const ChatMessage> transcript,
                                          std::chrono::system_clock::time_point now) {
    // Walks from the newest message back and stops at the first open card. Newer messages that are
    // resolved, have no actions or come from another speaker do not hide an older card that still
    // waits.
    for (auto it = transcript.rbegin(); it != transcript.rend(); ++it) {
        if (it->speaker != Speaker::Daemon || it->resolved || it->actions.empty()) continue;
        // A card exactly 90 seconds old has already lapsed. One stamped later than now gives a
        // negative age and still counts as waiting.
        if (now - it->at >= kPendingWindow) continue;
        // A sentence that names the buttons, never the bare labels side by
        // side: those would read as buttons, and this line is not one.
        std::string text = "waiting for your click on the card below: ";
        const std::size_t n = it->actions.size();
        for (std::size_t i = 0; i < n; ++i) {
            // The separator goes before each label but the first, and "or" before the last: three
            // labels read “A”, “B” or “C”.
            if (i > 0) text += i + 1 == n ? " or " : ", ";
            text += fmt::format("“{}”", it->actions[i].label);
        }
        return text;
    }
    return std::nullopt;
}

std::string_view idle_quip(std::uint64_t persona_revision, std::uint64_t message_count,
                           std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // The quip moves on every 18 seconds. Times before the epoch are held at slot 0, because a
    // negative count cast to unsigned would become huge.
    const std::uint64_t slot = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) / 18;
    // At second 40 the slot is 2, so revision 3 with 7 messages picks index 12. A new message or
    // persona revision therefore also changes the quip at once.
    return kIdleQuips[(persona_revision + message_count + slot) % kIdleQuips.size()];
}

StatusLine status_line(std::span<const ChatMessage> transcript, std::uint8_t activity,
                       std::uint64_t persona_revision, std::chrono::system_clock::time_point now) {
    // An open card outranks the activity, so the line asks for the click even while the daemon is
    // thinking.
    if (auto choice = pending_choice(transcript, now)) return {"◆", std::move(*choice), StatusTone::Amber, false};
    if (activity == 1) return {"◌", "thinking…", StatusTone::Amber, false};
    if (activity == 2) return {"●", "listening", StatusTone::Cyan, false};
    // Activity 3 has no words of its own: it shows the same quip as idle in a brighter tone. The
    // last flag is true only for quips.
    return {"◦", std::string(idle_quip(persona_revision, transcript.size(), now)),
            activity == 3 ? StatusTone::Bright : StatusTone::Muted, true};
}

std::string_view caption_word(std::uint8_t activity) {
    switch (activity) {
    case 1: return "PROCESSING";
    case 2: return "ONLINE";
    case 3: return "TRANSMIT";
    default: return "STANDBY";
    }
}

// The first match wins, so the order of the tests is part of the result. Combined traits must
// stand before their single forms: with frustration 0.8 and urgency 0.9 the first line answers,
// and it could never do so if the frustration test came above it.
std::string mood_word(const PersonalityVector& t) {
    if (high(t.frustration) && high(t.urgency)) return "frayed, ready to flag";
    if (high(t.frustration)) return "going-in-circles tired";
    if (high(t.urgency)) return "flag-this-now";
    if (low(t.confidence) && high(t.curious)) return "speculating, hedging";
    if (low(t.confidence)) return "uncertain";
    if (high(t.focus) && high(t.perfectionist)) return "deep, exacting";
    if (high(t.focus)) return "heads-down";
    if (high(t.blunt) && high(t.perfectionist)) return "sharp + exacting";
    if (high(t.curious) && high(t.playful)) return "curious, in a good mood";
    if (high(t.curious) && high(t.helpful)) return "leaning in, ready";
    if (high(t.curious) && high(t.blunt)) return "blunt";
    if (high(t.curious) && high(t.perfectionist) && low(t.playful)) return "no-nonsense";
    // Catches every remaining curious vector, so the tests below may assume that curious is not
    // high.
    if (high(t.curious)) return "curious";
    if (high(t.helpful) && high(t.perfectionist) && low(t.playful)) return "no-nonsense";
    if (high(t.helpful) && high(t.playful)) return "playful";
    if (high(t.helpful) && high(t.blunt)) return "blunt";
    if (high(t.helpful)) return "helpful";
    // Neither curious nor helpful is high from here on, which leaves perfectionist to split the
    // remaining cases.
    if (!high(t.perfectionist) && high(t.playful)) return "playful";
    if (!high(t.perfectionist) && high(t.blunt)) return "blunt";
    if (!high(t.perfectionist) && low(t.helpful)) return "withdrawn";
    if (!high(t.perfectionist)) return "even-keeled";
    // Perfectionist is certainly high here, because the line above returned for everything else.
    // Playful then decides, and a middling value falls through to the last word.
    if (low(t.playful)) return "no-nonsense";
    if (high(t.playful)) return "playful";
    return "perfectionist";
}

std::string cost_text(double dollars) {
    // Amounts under a cent get a fifth decimal, so 0.00042 shows as $0.00042 and not $0.0004. Zero
    // and negative amounts both end as $0.00.
    if (dollars >= 0.01) return fmt::format("${:.4f}", dollars);
    if (dollars > 0.0) return fmt::format("${:.5f}", dollars);
    return "$0.00";
}

std::string cache_text(std::uint64_t input, std::uint64_t cache_read, std::uint64_t cache_write) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t d = input;
    // The sums are held at the maximum instead of wrapping, which keeps the zero test and the
    // division below meaningful.
    d = cache_read > max - d ? max : d + cache_read;
    d = cache_write > max - d ? max : d + cache_write;
    // An empty string lets the caller append the result unconditionally; otherwise the text brings
    // its own leading separator.
    if (d == 0) return {};
    // Input 100, cache reads 300 and no writes give 300 of 400, shown as 75%.
    const float p = static_cast<float>(cache_read) * 100.0f / static_cast<float>(d);
    return fmt::format(" · cache {:.0f}%", p);
}

bool budget_is_near(std::uint32_t calls_this_hour, std::uint32_t hourly_cap, double spent_today, double daily_cap) {
    // Near means 80 percent or more: with an hourly cap of 10, the eighth call sets it. A cap of 0
    // switches this half off.
    const bool calls = hourly_cap > 0 && static_cast<double>(calls_this_hour) >= 0.8 * hourly_cap;
    // The tiny allowance keeps rounding in 0.8 * daily_cap from missing a spend that sits exactly
    // on the threshold.
    const bool dollars = daily_cap > 0.0 && spent_today >= 0.8 * daily_cap - 1e-9;
    return calls || dollars;
}

std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home) {
    // The loop does not stop at a match, so the last usable entry wins, as it would if a shell
    // read the assignments in order.
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        std::string_view line = base::trim(raw);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        // The key must open the trimmed line, which also skips entries commented out with "#".
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        // The length test comes first, since a lone quote would otherwise count as both the
        // opening and the closing one.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);
        // "$HOME/" is the only variable form expanded, its six characters being replaced by home.
        // Other values must be absolute; a relative one leaves the earlier result standing.
        if (line.starts_with("$HOME/")) found = home / line.substr(6);
        else if (line.starts_with('/')) found = std::filesystem::path(line);
    }
    return found;
}

std::filesystem::path downloads_folder() {
    const auto home = platform::home_env();
    // Without a home folder there is nowhere to look for settings, so the current directory is
    // used.
    if (!home) return ".";
    std::ifstream in(*home / ".config" / "user-dirs.dirs");
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (auto dir = download_dir_from_user_dirs(text.str(), *home)) return *dir;
    }
    // Reached when the settings file cannot be opened or names no usable folder.
    return *home / "Downloads";
}

namespace {

std::string local_text(std::chrono::system_clock::time_point at, const char* form) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // localtime_r fills the caller's own struct, whereas localtime shares one static buffer
    // between threads.
    localtime_r(&t, &local);
    std::array<char, 32> buf{};
    // strftime returns 0 when the text does not fit, which would yield an empty string. The two
    // forms used here need 8 and 15 characters, well inside the 32.
    const std::size_t n = std::strftime(buf.data(), buf.size(), form, &local);
    return std::string(buf.data(), n);
}

} // namespace

std::string clock_text(std::chrono::system_clock::time_point at) { return local_text(at, "%H:%M:%S"); }

std::string snippet_stamp(std::chrono::system_clock::time_point now) { return local_text(now, "%Y%m%d-%H%M%S"); }

base::Result<std::filesystem::path> save_snippet(const std::filesystem::path& folder, std::string_view stamp,
                                                 std::string_view body) {
    std::error_code ec;
    // A folder that already exists is not an error here, so repeated saves pass straight through.
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::fail(fmt::format("The folder {} could not be created: {}.", folder.string(), ec.message()));
    const std::string stem = fmt::format("daemon-snippet-{}", stamp);
    // Tries the plain name first, then -1, -2 and so on, so a second snippet with the same stamp
    // ends in "-1.md". The upper bound keeps a crowded folder from looping forever.
    for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
        const auto path = folder / (suffix == 0 ? stem + ".md" : fmt::format("{}-{}.md", stem, suffix));
        // The create call itself reports whether the name is taken. A separate existence check
        // beforehand would leave a gap in which another process could claim the name.
        auto written = platform::create_private_file(path, body);
        if (written) return path;
        // Only a taken name is worth another suffix; any other failure ends the search and is
        // returned with its path.
        if (written.error().code != "exists")
            return base::fail(fmt::format("{} could not be written: {}.", path.string(), written.error().message));
    }
    return base::fail(fmt::format("Every snippet name for {} in {} is taken.", stamp, folder.string()));
}

} // namespace tallowin::daemon::tile
