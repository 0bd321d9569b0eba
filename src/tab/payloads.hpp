#pragma once
// The payloads of the tiles that are not terminals. Each belongs to its own
// view (viewer, agent chat, Daemon, kestrin), which fills it in; the tab
// record holds only what it and the session file read.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tallowin::viewer {
struct ViewerDoc;
}

namespace tallowin::daemon {
class Daemon;
class Avatar;
}

namespace tallowin::kestrin::tile {
class KestrinTile;
}

namespace tallowin::torvane {
class TorvaneTab;
}

namespace tallowin::tab {

struct ViewerState {
    enum class Content : std::uint8_t { Image, Markdown, Text };
    std::optional<std::filesystem::path> path;
    Content content = Content::Text;
    // What the tile shows (viewer/doc.hpp); none until loaded.
    std::shared_ptr<viewer::ViewerDoc> doc;
};

struct AgentChat {
    std::string name;
    std::string tag; // may be empty
    std::array<std::uint8_t, 16> agent_id{};
    std::optional<std::string> session_id;
    // The connection is idle: no turn running, nothing connecting.
    bool idle = true;
    // The conversation the tile shows; the fields above are what the session
    // file keeps of it, brought up to date by the tile each frame.
    std::shared_ptr<torvane::TorvaneTab> chat;
};

// One Daemon tile: the Daemon it shows and what the tile keeps between
// frames, touched by the window thread only.
struct DaemonView {
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<daemon::Daemon> daemon;
    // Without a Daemon (a second window): the sentence the tile shows instead.
    std::string absent_note;
    // Copies of [app] avatar_mode, wispet_unlocked and wispet_active, kept
    // current by the application.
    std::string avatar_mode = "zeln";
    bool wispet_unlocked = false;
    bool wispet_active = false;
    // A face choice for the application: "__pick__", "pixel" or "zeln".
    std::optional<std::string> avatar_choice;
    // The persona face from avatar.zeln, loaded once per `avatar_tried`.
    std::shared_ptr<daemon::Avatar> avatar;
    bool avatar_tried = false;
    // The application's face-switch count this face was loaded under.
    std::uint64_t avatar_epoch = 0;
    // The composer's text, whether it had the keyboard last frame, and a
    // request to give it the keyboard next frame.
    std::string input;
    bool input_had_focus = false;
    bool focus_input = false;
    // Whether the keyboard belongs to this tile this frame, as the window
    // decides it; none where nothing decides (the tile drawn on its own).
    std::optional<bool> keyboard;
    // Text was put in while the composer did not have the keyboard: its caret goes after it.
    bool caret_to_end = false;
    // Ids of long messages shown in full.
    std::set<std::string> expanded;
    // The height of each message row last drawn, and at which width, body
    // text size and font atlas generation, so rows out of sight are skipped
    // instead of laid out again.
    struct RowHeight {
        float width = 0;
        float height = 0;
        bool expanded = false;
        float text_size = 0;
        std::uint64_t fonts = 0;
    };
    std::map<std::string, RowHeight, std::less<>> row_heights;
    // Where the transcript last put itself to keep a reply in view; a scroll
    // elsewhere is the user's, and the view stops following until the bottom.
    std::optional<float> auto_scroll;
    std::string held_reply; // the reply it was for
    std::optional<Clock::time_point> flash_since;
    std::uint64_t seen_revision = 0;
    std::uint8_t last_mood = 0;
    // The wispet scene shown last and when it started.
    std::string scene;
    Clock::time_point scene_since{};
};

struct KestrinView {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> module;
    std::string slug;
    std::string room;
    // The plug-in's current title.
    std::string title;
    // Raised by the plug-in during a frame when it did something.
    bool activity = false;
    // What the tile shows and runs (kestrin/tile/tile.hpp); made on first use
    // by kestrin::tile::tile_of.
    std::shared_ptr<kestrin::tile::KestrinTile> tile;
};

} // namespace tallowin::tab
