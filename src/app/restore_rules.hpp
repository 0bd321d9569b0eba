#pragma once
// The rules of bringing saved tabs back that need no running application:
// which saved keys are adopted, and the command that resumes a coding-agent
// session in a restored shell.

#include "deck/layout.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::session {
struct DeckSnapshot;
}

namespace tallowin::app {

enum class ResumeMode : std::uint8_t { Run, Type, Off };

// "ask"/"type" → Type; "no"/"off"/"false"/"never" → Off; anything else → Run
// (after trimming and lower-casing ASCII letters).
[[nodiscard]] ResumeMode resume_mode(std::string_view resume_agents);

// A saved key is adopted when it has 8 to 64 ASCII letters, digits or '-'.
[[nodiscard]] bool adoptable_key(std::string_view key);

// A session id worth resuming: 1 to 128 ASCII letters, digits, '_' or '-'.
[[nodiscard]] bool resumable_session_id(std::string_view id);

// "claude", the flags of the last command worth keeping, " --resume " and the
// id. An unknown flag or a bad value drops every flag.
[[nodiscard]] std::string resume_command(const std::optional<std::string>& last_command, std::string_view session_id);

// What a restored shell types for a saved agent session: the command, and
// whether Enter follows it. A command that skips the agent's permission
// prompts is only typed, never run unattended.
struct ResumeInput {
    std::string text;
    bool run = false;
};
[[nodiscard]] std::optional<ResumeInput> resume_input(ResumeMode mode, std::string_view agent,
                                                      std::string_view session_id,
                                                      const std::optional<std::string>& last_command);

// The saved deck with its positions turned into the new tab ids (`ids[i]`: the
// tab made from saved tab i, none when it was left out). Cells, columns and
// tray entries of tabs that did not come back are left out, and so is a row
// that keeps no cell; repeats stay for `Deck::sync_with_tabs` to settle.
[[nodiscard]] deck::Deck mapped_deck(const session::DeckSnapshot& saved,
                                     std::span<const std::optional<deck::TabId>> ids);

}  // namespace tallowin::app
