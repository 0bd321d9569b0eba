#pragma once
// The Daemon's schedule: reminders, prompts and tool runs due at a set time,
// once or repeatedly. In memory a list behind one lock; on disk the
// append-only operation log schedule.jsonl (add, cancel, fired), replayed at
// start. The firing of due entries reaches the turn loop through a narrow
// interface so it can be driven without one.

#include "base/error.hpp"
#include "base/json.hpp"
#include "daemon/brain/schedule_kind.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::daemon {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Recurrence {
    std::uint64_t interval_secs = 0;
    std::optional<UtcTime> until;
    std::optional<std::uint32_t> runs_remaining; // further fires after this one; none: no count
    friend bool operator==(const Recurrence&, const Recurrence&) = default;
};

struct ScheduleEntry {
    std::string id; // lower-case hyphenated UUID
    UtcTime at;
    UtcTime created_at;
    std::optional<std::string> note;
    ScheduleKind kind;
    std::optional<Recurrence> recurrence;
    bool by_operator = false;
    friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

struct LogEntry {
    struct Add {
        ScheduleEntry entry;
    };
    struct Cancel {
        std::string id;
        UtcTime at;
    };
    struct Fired {
        std::string id;
        UtcTime at;
    };
    // A repeating entry after a fire: the same id, its next time and what is
    // left of its count.
    struct Next {
        ScheduleEntry entry;
    };
    std::variant<Add, Cancel, Fired, Next> op;

    [[nodiscard]] std::string serialize() const;
    // One line, strictly: a repeated key, an unknown `op` or text after the object is an error.
    [[nodiscard]] static base::Result<LogEntry> parse_line(std::string_view line);
};

// Appends one line (the file created 0600, never through a link).
[[nodiscard]] base::Result<void> append_log_entry(const std::filesystem::path& log, const LogEntry& entry);

// "reminder: …", "prompt: …" or "tool: <label>".
[[nodiscard]] std::string kind_line(const ScheduleKind& kind);
// A UTC time in the computer's local zone: "16:30 +02:00" or "2026-05-04 16:30 +02:00".
[[nodiscard]] std::string local_time_short(UtcTime at);
[[nodiscard]] std::string local_time_long(UtcTime at);
// The same to the second: "2026-05-04 16:30:05 +02:00".
[[nodiscard]] std::string local_time_seconds(UtcTime at);

class Schedule {
  public:
    using Clock = std::function<UtcTime()>;

    // Replays schedule.jsonl in the Daemon folder: every add line without a
    // cancel or fired line of its id, in file order, as the last next line of
    // its id left it. A log of more than 1,000
    // lines holding over four times the live entries is rewritten with only
    // those (atomically, same format).
    [[nodiscard]] static base::Result<std::shared_ptr<Schedule>> open(const std::filesystem::path& daemon_dir,
                                                                      Clock clock = {});

    // Writes the add line first; the entry exists only when that succeeded.
    [[nodiscard]] base::Result<ScheduleEntry> add(UtcTime at, std::optional<std::string> note, ScheduleKind kind,
                                                  std::optional<Recurrence> recurrence, bool by_operator);
    // Removes every live entry with the id (a repeating one between its fire
    // and its next time too) and writes a cancel line; false when none was live.
    [[nodiscard]] base::Result<bool> cancel(std::string_view id);
    // Moves every entry due at `now` out of the list, in list order, writing a
    // fired line for each that does not repeat.
    [[nodiscard]] std::vector<ScheduleEntry> take_due(UtcTime now);
    // Puts a repeating entry that take_due moved out back under its own id,
    // as given (its next time and what is left of its count), writing a next
    // line; false when it was cancelled meanwhile, and then it stays gone.
    [[nodiscard]] base::Result<bool> put_back(const ScheduleEntry& entry);
    // A repeating entry that take_due moved out will not come back: its fired line.
    void let_go(std::string_view id);
    [[nodiscard]] std::vector<ScheduleEntry> sorted_entries() const;
    [[nodiscard]] static std::string render_list(const std::vector<ScheduleEntry>& entries);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] UtcTime now() const { return clock_(); }

    Schedule(std::filesystem::path path, std::vector<ScheduleEntry> entries, Clock clock);

  private:
    const std::filesystem::path path_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<ScheduleEntry> pending_;
    std::set<std::string, std::less<>> repeating_out_; // taken by take_due, not yet put back
};

// The first `at` + k × interval (k ≥ 1; an interval of 0 steps by one second)
// strictly after `now`; none when it cannot be represented.
[[nodiscard]] std::optional<UtcTime> next_occurrence(UtcTime at, std::uint64_t interval_secs, UtcTime now);

// What firing needs of the turn loop.
struct FiringHooks {
    std::function<void(std::string line)> record_line;   // a System chat line
    // As a self-effect; `by_operator`: the user approved the entry, not the Daemon alone.
    std::function<void(const ToolCall& call, bool by_operator)> run_tool;
    std::function<void()> repaint;
    // One turn for a due prompt: the text, and whether the user scheduled it.
    std::function<void(std::string text, bool by_operator)> run_prompt;
};

// The text a due prompt is put to the brain with.
[[nodiscard]] std::string due_prompt_text(std::string_view body, const std::optional<std::string>& note,
                                          bool by_operator);

// One firing pass: reminders and tool entries, repetitions, a repaint, then the prompt turns.
void fire_due_schedule(Schedule& schedule, const FiringHooks& hooks);

} // namespace tallowin::daemon
