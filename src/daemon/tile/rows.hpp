#pragma once
// The texts and decisions of the Daemon tile's panel and transcript rows,
// kept apart from the drawing so they can be checked without a window.

#include "base/error.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/persona.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::daemon::tile {

// Unicode scalar values, and lines as a line iterator counts them ("a\n" is one).
[[nodiscard]] std::size_t char_count(std::string_view text);
[[nodiscard]] std::size_t line_count(std::string_view text);

// Bodies past 14 lines or 800 characters are boxed and get the tools row.
[[nodiscard]] bool is_long_body(std::string_view body);

// "⤓ {chars} chars · {lines} lines", "⤒" while expanded.
[[nodiscard]] std::string tools_label(bool expanded, std::size_t chars, std::size_t lines);

// The speaker as a tab title names it: "you", the display name, "system", "tool".
[[nodiscard]] std::string speaker_word(Speaker speaker, std::string_view display_name);

// "{speaker} · {first line}", or "{speaker} output" when the first line is blank.
[[nodiscard]] std::string tab_title(Speaker speaker, std::string_view display_name, std::string_view body);

[[nodiscard]] std::string action_button_text(const ProposedAction& action, bool resolved);
[[nodiscard]] std::string action_hover(ActionKind kind, std::string_view display_name);

// The composer's submit: the trimmed line to send, or nothing for blank input.
[[nodiscard]] std::optional<std::string> submitted_line(std::string_view input);

// "waiting for your click on the card below: “a” or “b”" for the newest
// unresolved Daemon message with actions younger than 90 s.
[[nodiscard]] std::optional<std::string> pending_choice(std::span<const ChatMessage> transcript,
                                                        std::chrono::system_clock::time_point now);

[[nodiscard]] std::string_view idle_quip(std::uint64_t persona_revision, std::uint64_t message_count,
                                         std::chrono::system_clock::time_point now);

// The panel's first status row: a pending choice, else the activity's line.
enum class StatusTone { Amber, Cyan, Bright, Muted };
struct StatusLine {
    std::string glyph;
    std::string text;
    StatusTone tone = StatusTone::Muted;
    bool idle = false; // an idle line, due to change within 18 s
};
[[nodiscard]] StatusLine status_line(std::span<const ChatMessage> transcript, std::uint8_t activity,
                                     std::uint64_t persona_revision, std::chrono::system_clock::time_point now);

// The face caption's word for an activity byte: "STANDBY", "PROCESSING", "ONLINE", "TRANSMIT".
[[nodiscard]] std::string_view caption_word(std::uint8_t activity);

[[nodiscard]] std::string mood_word(const PersonalityVector& traits);

// "$0.0120", "$0.00420", "$0.00".
[[nodiscard]] std::string cost_text(double dollars);
// " · cache 30%", empty when no input tokens were counted.
[[nodiscard]] std::string cache_text(std::uint64_t input, std::uint64_t cache_read, std::uint64_t cache_write);

// The budget line turns amber at 80% of the hourly call cap or of the daily dollars.
[[nodiscard]] bool budget_is_near(std::uint32_t calls_this_hour, std::uint32_t hourly_cap, double spent_today,
                                  double daily_cap);

// The downloads folder named by a user-dirs.dirs text, "$HOME" expanded.
[[nodiscard]] std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                               const std::filesystem::path& home);

// XDG_DOWNLOAD_DIR of ~/.config/user-dirs.dirs, else ~/Downloads, else ".".
[[nodiscard]] std::filesystem::path downloads_folder();

// "%H:%M:%S" in local time, the header row's clock.
[[nodiscard]] std::string clock_text(std::chrono::system_clock::time_point at);

// "%Y%m%d-%H%M%S" in local time.
[[nodiscard]] std::string snippet_stamp(std::chrono::system_clock::time_point now);

// Writes the body to "daemon-snippet-{stamp}.md" in the folder (made when
// missing), never over an existing file: a taken name gets "-1", "-2", ….
[[nodiscard]] base::Result<std::filesystem::path> save_snippet(const std::filesystem::path& folder,
                                                               std::string_view stamp, std::string_view body);

} // namespace tallowin::daemon::tile
