#pragma once
// One agent tab's conversation: the agent it talks to, the transcript, the
// message being typed and the turn that runs, whose events the tab takes in
// once a frame. Touched by the window thread only; a turn reaches it through
// its inbox and the repaint handle.

#include "torvane/chat_client.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::torvane {

class TorvaneShared;

struct AgentSummary {
    std::string name;
    std::string tag; // the discriminator; may be empty
    std::string status = "active";
    std::string description;
    std::array<std::uint8_t, 16> id{};
    friend bool operator==(const AgentSummary&, const AgentSummary&) = default;
};

// "scout#a1"; "scout" while the tag is not known (a run row names no tag).
[[nodiscard]] std::string agent_title(std::string_view name, std::string_view tag);

struct TranscriptLine {
    struct User {
        std::string text;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Assistant {
        std::string text;
        friend bool operator==(const Assistant&, const Assistant&) = default;
    };
    struct Tool {
        std::string name;
        std::string arguments;
        friend bool operator==(const Tool&, const Tool&) = default;
    };
    struct Note {
        std::string text;
        friend bool operator==(const Note&, const Note&) = default;
    };
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    std::variant<User, Assistant, Tool, Note, Error> value;
    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

inline constexpr std::string_view kResumeNote = "Picking up where you left off. Earlier messages are in torvane.";

// Where a running turn leaves its events; never bounded, so the turn never
// waits for the window.
struct TurnInbox;

class TorvaneTab {
  public:
    // Idle, with the resume note when it continues a saved session.
    TorvaneTab(AgentSummary agent, std::optional<std::string> session, std::shared_ptr<TorvaneShared> shared);
    ~TorvaneTab();
    TorvaneTab(const TorvaneTab&) = delete;
    TorvaneTab& operator=(const TorvaneTab&) = delete;

    // Takes in every event that waits, without waiting for more.
    void take_events();
    // Starts a turn with the trimmed input; nothing for a blank input or
    // while a turn runs.
    void send();
    // One event into the transcript; true when it ends the turn.
    bool apply(ChatEvent event);

    [[nodiscard]] bool waiting() const { return inbox_ != nullptr; }

    AgentSummary agent;
    std::vector<TranscriptLine> lines;
    std::string input;
    std::optional<std::string> session;
    std::optional<std::string> status;
    std::optional<std::string> error;
    float input_height = 44;
    // The tile's measure of the transcript at one width: each line's height
    // as last drawn, so that lines out of view are stepped over, not laid out.
    struct LineHeights {
        float width = 0;
        std::vector<float> heights; // negative: not drawn yet
    } line_heights;
    bool input_focused = false;
    // The message field asks for the keyboard on the next frame: a new tab's
    // first, and after every Enter that sent.
    bool focus_input = true;
    // Whether the keyboard belongs to this tile this frame, as the window
    // decides it; none where nothing decides (the tile drawn on its own).
    std::optional<bool> keyboard;

  private:
    void end_turn();

    std::shared_ptr<TorvaneShared> shared_;
    std::shared_ptr<TurnInbox> inbox_;
    std::optional<TurnThread> turn_;
};

} // namespace tallowin::torvane
