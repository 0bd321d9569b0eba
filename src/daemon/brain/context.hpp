#pragma once
// What the Daemon sees of the world at the start of one brain turn: clock,
// schedule, git state, files it has read, the chat and the watched terminal.
// Gathered afresh for every turn and dropped after the call.

#include "daemon/brain/chat_line.hpp"
#include "daemon/persona.hpp"

#include <cstddef>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

class Confinement;

// One memory as the persona block lists it.
struct RecentMemory {
    std::string kind; // project, preference, incident, person, note
    std::vector<std::string> tags;
    std::string body;
};

// The knowledge store as the prompts read it: the newest memories (oldest
// first) and the rapport line of the user model against the traits.
struct KnowledgeView {
    std::function<std::vector<RecentMemory>(std::size_t count)> recent;
    std::function<std::string(const UserModel&, const PersonalityVector&)> rapport;
};

// A file the Daemon has read, with its last-write time then (when known).
struct LoadedFile {
    std::string contents;
    std::optional<std::filesystem::file_time_type> modified;
    std::chrono::system_clock::time_point loaded_at{};
};
struct LoadedFiles {
    std::mutex mutex;
    std::map<std::filesystem::path, LoadedFile> files;
};

// A copy of the chat as the transcript holds it.
struct TranscriptView {
    std::vector<ChatMessage> messages; // newest last
    std::string summary;
    std::size_t summarized = 0; // leading messages the summary covers
    std::string display_name;
};

// Where the turn context is read from; each source is copied under its own lock by its owner.
struct TurnSources {
    std::function<std::string()> wall_clock;                    // the `now` tool's text
    std::function<std::optional<std::string>()> schedule_text;  // none: the Daemon has no schedule
    std::optional<std::string> cwd;                             // the followed folder
    std::function<std::string()> terminal_text;
    std::function<TranscriptView()> transcript;
    std::shared_ptr<LoadedFiles> loaded_files;
    std::shared_ptr<PersonaState> persona;
    std::shared_ptr<KnowledgeView> knowledge;
    std::shared_ptr<const Confinement> confinement; // none: the turn has no git state
};

struct TurnContext {
    std::string stable_prefix;
    std::string active_tail;
    std::string chat_tail;
    std::string wall_clock;
    std::string schedule_text;
    std::string git_state;
    std::string loaded_files;
    std::string compaction_summary;
    std::string chain_ask;
    std::shared_ptr<PersonaState> persona;
    std::shared_ptr<KnowledgeView> knowledge;
};

// Gathers one turn's context. Never fails; its one lasting effect is that
// loaded files edited or gone since they were read are forgotten.
[[nodiscard]] TurnContext gather_turn_context(const TurnSources& sources, std::optional<std::string> chain_ask);

// The pieces, for callers and tests.
// Read in the sandbox that shows the folder, so a repository or work tree
// outside it stays unread.
[[nodiscard]] std::string git_state_of(const std::optional<std::string>& folder, const Confinement& confinement);
struct TerminalSplit {
    std::string stable_prefix;
    std::string active_tail;
};
[[nodiscard]] TerminalSplit split_terminal(std::string_view text);
void forget_stale_files(LoadedFiles& files);
[[nodiscard]] std::string render_loaded_files(LoadedFiles& files);
[[nodiscard]] std::string render_chat_tail(const TranscriptView& transcript);

// One chat line for a prompt: "label: first line", the rest framed below.
[[nodiscard]] std::string prompt_chat_line(bool untrusted, Speaker speaker, std::string_view daemon_name,
                                           std::string_view body);

// The first line that is not blank, cut to `max` characters with "…".
[[nodiscard]] std::string first_line_cut(std::string_view text, std::size_t max);

} // namespace tallowin::daemon
