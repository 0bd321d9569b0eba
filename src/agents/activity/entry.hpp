#pragma once
// The records of the activity log: what an entry is, which agent it belongs
// to, and what producers hand the log. An entry is shared by reference and
// never changes once made, except its result, which is set at most once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::activity {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;
using Uuid = std::array<std::uint8_t, 16>;

// Every text of one entry's steps fits in this budget, and a result in as much.
inline constexpr std::size_t kTextBudget = 32'768;
// No step text is cut shorter than this, whatever is left of the budget.
inline constexpr std::size_t kMinStepBytes = 64;
// Entry lines are at most this many characters.
inline constexpr std::size_t kLineChars = 160;

struct Plain {
    std::string text;
    friend bool operator==(const Plain&, const Plain&) = default;
};
struct Code {
    std::string text;
    friend bool operator==(const Code&, const Code&) = default;
};
struct Edit {
    std::string old_text;
    std::string new_text;
    friend bool operator==(const Edit&, const Edit&) = default;
};
using StepBody = std::variant<Plain, Code, Edit>;

struct ActivityStep {
    std::string name;  // a short lower-case heading: "it said", "file", "command"
    StepBody body;
    friend bool operator==(const ActivityStep&, const ActivityStep&) = default;
};

// Shortens the steps' texts in place to the shared budget: each in turn may
// use what is left, an edit's old side half of it, and every text keeps at
// least its first 64 bytes.
void fit_details(std::vector<ActivityStep>& steps);

struct ActivityResult {
    std::string text;
    std::optional<Duration> took;
    std::optional<Time> ended_at;
    bool failed = false;
    friend bool operator==(const ActivityResult&, const ActivityResult&) = default;
};

// A result written once, by a producer, while the window may be reading: a
// reader sees it empty or complete, never half-written.
class ResultCell {
public:
    ResultCell() = default;
    ResultCell(const ResultCell&) = delete;
    ResultCell& operator=(const ResultCell&) = delete;

    // False, and the result dropped, when the cell already holds one.
    bool set(ActivityResult result) const;
    // Null while empty.
    [[nodiscard]] const ActivityResult* get() const;

private:
    // The cell belongs to an entry that is otherwise immutable and shared as
    // const; it guards itself.
    mutable std::atomic<std::uint8_t> state_{0}; // 0 empty, 1 being written, 2 set
    mutable std::optional<ActivityResult> value_;
};

struct ClaudeSource {
    std::string session_id;
    std::string label;
    std::string cwd;
    std::optional<std::string> helper; // the helper (sub-agent) the entry belongs to
    std::uint32_t pid = 0;
    friend bool operator==(const ClaudeSource&, const ClaudeSource&) = default;
};
struct RemoteSource {
    std::string computer;
    std::string computer_id;
    std::string session_id;
    std::string label;
    friend bool operator==(const RemoteSource&, const RemoteSource&) = default;
};
struct TorvaneSource {
    std::string label;
    std::optional<std::string> machine;
    Uuid agent_id{};
    Uuid run_id{};
    friend bool operator==(const TorvaneSource&, const TorvaneSource&) = default;
};
struct MachineSource {
    std::string machine;
    std::string run_id;
    std::string label;
    friend bool operator==(const MachineSource&, const MachineSource&) = default;
};

struct ActivitySource {
    using Claude = ClaudeSource;
    using Remote = RemoteSource;
    using Torvane = TorvaneSource;
    using Machine = MachineSource;
    std::variant<Claude, Remote, Torvane, Machine> value;
    friend bool operator==(const ActivitySource&, const ActivitySource&) = default;
};

// "cc/{session}", "remote/{computer id}/{session}", "torvane/{agent id}", "machine/{machine}/{label}".
[[nodiscard]] std::string agent_key(const ActivitySource& source);
// Where the agent runs, for the row: empty for this computer's Claude Code.
[[nodiscard]] std::string place_text(const ActivitySource& source);
// The agent's name, which the row shows and the search matches.
[[nodiscard]] const std::string& source_label(const ActivitySource& source);

// What an entry's `kind` says it is.
enum class ActivityKind : std::uint8_t {
    You = 0,      // a prompt the person typed
    Said = 1,     // the agent's own words
    Tool = 2,     // an action or tool call
    ToolGit = 3,  // commits
    Waiting = 4,  // finished its turn, waits on the person
    Working = 5,  // works again
    Started = 6,
    Finished = 7,
    Failed = 8,
    Stopped = 9,
    Note = 10,
};

struct ActivityEntry {
    std::string text;
    std::vector<ActivityStep> steps;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> extra_text;
    ActivitySource source;
    std::optional<Duration> took;
    std::uint64_t seq = 0;
    ResultCell result;
    Time at{};
    bool is_error = false;
    bool expects_result = false;
    ActivityKind kind = ActivityKind::Tool;
};
using EntryPtr = std::shared_ptr<const ActivityEntry>;

// Bytes of text an entry holds (keys are not counted), with its result once set.
[[nodiscard]] std::uint64_t entry_size(const ActivityEntry& entry);

// Orders entries by (`at`, `seq`).
[[nodiscard]] inline bool entry_before(const ActivityEntry& a, const ActivityEntry& b) {
    return a.at < b.at || (a.at == b.at && a.seq < b.seq);
}

struct ActivityEvent {
    struct New {
        std::string text;
        std::vector<ActivityStep> steps;
        std::vector<std::pair<std::string, std::string>> params;
        std::optional<std::string> extra_text;
        ActivitySource source;
        std::optional<Duration> took;
        Time at{};
        bool is_error = false;
        ActivityKind kind = ActivityKind::Tool;
        // One entry per non-empty key, for as long as the log remembers it.
        std::string dedup_key;
        // Where a later `Result` finds this entry.
        std::optional<std::string> result_key;
        std::optional<ActivityResult> result;
    };
    struct Result {
        std::string key;
        ActivityResult result;
    };
    std::variant<New, Result> value;

    ActivityEvent(New e) : value(std::move(e)) {}
    ActivityEvent(Result e) : value(std::move(e)) {}
};

} // namespace tallowin::activity
