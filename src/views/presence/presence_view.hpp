#pragma once
// The Daemon's floating face over the deck: a square figure in a borderless
// foreground layer of the main window, with its shadow, mood marks, speech
// bubbles and the card shown while the pointer rests on it. Window thread only.

#include "daemon/face/painter.hpp"
#include "presence/presence.hpp"
#include "presence/talk.hpp"
#include "ui/theme_colors.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon::presets {
struct Preset;
}

namespace tallowin::views::presence_view {

using presence::Box;
using presence::Mono;
using presence::Presence;
using presence::Utc;

// What the face is given each frame.
struct PresenceFrame {
    Box area; // the deck's rectangle, in points
    std::string name;
    std::filesystem::path daemon_dir;
    // The running Daemon; none while it is off.
    std::shared_ptr<presence::PresenceDaemon> daemon;
    float face_size = 144;
    Utc now{};
    Mono mono{};
    bool wispet = false;
    // Drawn faint and deaf to the pointer (a running plug-in tile is in the deck).
    bool dimmed = false;
    // The interface scale (font size over 16).
    float ui_scale = 1;
    // The face used when avatar.zeln cannot be built; the built-in glyph when none.
    const daemon::presets::Preset* fallback_face = nullptr;
    // Where the user types and reads: the focused tile's cursor and typed
    // rows, or its input and status rows, which the face stands clear of.
    std::vector<Box> keep_clear;

    [[nodiscard]] bool daemon_running() const { return daemon && daemon->running(); }
};

// What the face asks the application to do after the frame.
struct PresenceCommand {
    enum class Kind : std::uint8_t {
        OpenConversation,
        ChooseFace,
        TurnDaemonOn,
        PutIdleTilesAway,
        BackToTile,
        ShowTile
    };
    Kind kind = Kind::OpenConversation;
    std::string key; // ShowTile's agent
    friend bool operator==(const PresenceCommand&, const PresenceCommand&) = default;
};

// What the face's widgets queue within a frame.
struct PresenceAction {
    enum class Kind : std::uint8_t { Talk, Command, Hush };
    Kind kind = Kind::Talk;
    PresenceCommand command;
    std::string key; // Hush's topic
};

struct PresenceOutcome {
    std::vector<PresenceCommand> commands;
    // When the face next needs a frame; never sooner than 8 ms.
    std::optional<std::chrono::milliseconds> repaint_after;
};

inline constexpr float kDefaultFaceSize = 144;
inline constexpr float kDimmedOpacity = 0.22f;
inline constexpr auto kMinRepaint = std::chrono::milliseconds(8);

[[nodiscard]] PresenceOutcome presence_view_ui(Presence& p, const PresenceFrame& frame);

// The face's side in points: the setting (144 when not finite) in 48..288,
// times the interface scale held in 0.8..1.6.
[[nodiscard]] float face_side(float face_size, float ui_scale);
// The centre that keeps a square of `side` inside `area`.
[[nodiscard]] presence::FacePos clamp_face_center(presence::FacePos centre, const Box& area, float side);
struct FacePlace {
    presence::FacePos centre;
    float side = 0;
    friend bool operator==(const FacePlace&, const FacePlace&) = default;
};
// Where a face of `side` with its centre asked at `centre` stands in `area`
// clear of every box of `clear`: there when that is clear, else at the
// nearest place beside a box; when none is clear it shrinks down to `least`
// and looks again. None when not even the least face finds a place.
[[nodiscard]] std::optional<FacePlace> place_face_clear(presence::FacePos centre, const Box& area, float side,
                                                        float least, std::span<const Box> clear);
// "speaking", "typing", "celebrating" for a pulse; else by the Daemon's activity.
[[nodiscard]] std::string_view mood_word(const Presence& p);
// Time to the next 125 ms step of the pulse's age; none once it has lived out.
[[nodiscard]] std::optional<std::chrono::milliseconds> pulse_next_tick(const presence::Pulse& pulse, Mono now);

// A mark's rows ('#' filled) with cells `px` square at (x, y), over a
// one-cell outline of `shade` scaled by the colour's alpha.
void draw_mark(daemon::face::Painter& painter, float x, float y, float px, std::span<const std::string_view> rows,
               daemon::face::PremulColor color, daemon::face::PremulColor shade);

// The marks' cell: a whole number of device pixels of the sprite, at least 2 points.
[[nodiscard]] float mark_cell(const Presence& p, float side, float pixels_per_point);
// The pulse's marks, or the bang of an unseen waiting item, around the face.
void draw_marks(const Presence& p, daemon::face::Painter& painter, const Box& face, float px, Mono now,
                const app::ThemeColors& theme);

inline constexpr std::array<std::string_view, 5> kStarMark = {"..#..", ".###.", "#####", ".###.", ".#.#."};
inline constexpr std::array<std::string_view, 5> kPlusMark = {"..#..", "..#..", "##.##", "..#..", "..#.."};
inline constexpr std::array<std::string_view, 6> kBangMark = {"##", "##", "##", "##", "..", "##"};

// ---------------------------------------------------------------- bubbles and card

// Where the shown bubbles stand, nearest the face first.
struct BubbleStack {
    bool above = true;
    std::vector<Box> boxes;
};
[[nodiscard]] BubbleStack place_bubbles(const Box& face, const Box& area, bool right_half,
                                        std::span<const std::array<float, 2>> sizes);

// Retires, draws and answers the two newest bubbles; when they next need a frame.
std::optional<std::chrono::milliseconds> presence_bubble_ui(Presence& p, const Box& face, const Box& area,
                                                            bool right_half, std::vector<PresenceCommand>& commands,
                                                            Mono now, float text_scale);

// The card's top left corner beside the face.
[[nodiscard]] presence::FacePos card_origin(const Box& face, bool right_half);
// "turned off" without a Daemon, else its activity.
[[nodiscard]] std::string_view card_activity(const Presence& p, bool daemon_running);
// Draws the card beside the face and records where in `card_rect`.
void presence_card_ui(Presence& p, const Box& face, bool right_half, const PresenceFrame& frame,
                      std::vector<PresenceAction>& actions);

// ---------------------------------------------------------------- card contents and menu

inline constexpr float kCardWidth = 250;
inline constexpr float kMenuWidth = 190;

// One "waiting on you" row of the card.
struct CardRow {
    std::string key;
    std::string what;
    std::int64_t minutes = 0;
};
[[nodiscard]] std::vector<CardRow> card_rows(const Presence& p);
// "your OBRIX Daemon" for a blank name or one that says Daemon or OBRIX
// Daemon in any case (the name as given, untrimmed); else the name.
[[nodiscard]] std::string card_title(std::string_view name);
void face_card_ui(float width, std::string_view name, std::string_view activity, std::span<const CardRow> rows,
                  std::vector<PresenceAction>& actions);
void face_menu_ui(std::vector<PresenceAction>& actions);

// ---------------------------------------------------------------- talk box

// The box's content width for a deck area: 20 narrower, at most 360, at least 200.
[[nodiscard]] float talk_content_width(const Box& area);
// The box's top left corner: beside the face on the side with room, its
// bottom level with the face's, held inside the area.
[[nodiscard]] presence::FacePos talk_origin(const Box& face, const Box& area, bool right_half,
                                            std::array<float, 2> size);

struct Decision {
    std::string line_id;
    std::string action_id;
    friend bool operator==(const Decision&, const Decision&) = default;
};
struct TalkResult {
    std::optional<std::string> line; // to send
    std::optional<Decision> decision;
    bool close = false;
};

// Places, frames and runs the box; a repaint is wanted when its measured size changed.
std::optional<std::chrono::milliseconds> presence_talk_window(Presence& p, const Box& face, const Box& area,
                                                              bool right_half, const PresenceFrame& frame,
                                                              std::vector<PresenceCommand>& commands);
TalkResult presence_talk_ui(Presence& p, float width, const PresenceFrame& frame,
                            std::vector<PresenceCommand>& commands);
void presence_message_list_ui(std::span<const daemon::ChatMessage> lines, float width,
                              std::optional<Decision>& decision, bool thinking);
void presence_message_card_ui(float width, const daemon::ChatMessage& line, bool own,
                              std::optional<Decision>& decision);
// The line's actions as buttons on rows `width` wide, wrapping when they do not fit.
void presence_consent_buttons_ui(float width, const daemon::ChatMessage& line, std::optional<Decision>& decision);

} // namespace tallowin::views::presence_view
