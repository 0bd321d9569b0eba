#pragma once
// The record an agent run inside a machine keeps in its folder's run.json:
// strict about who the run is and acts as, lenient about the rest (absent
// text is empty, absent counts are zero, a few limits are clamped).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

namespace json {
struct Value;
}

enum class RunState : std::uint8_t { running, completed, stopped, failed };
enum class RunAs : std::uint8_t { owner, agent };
enum class AgentTool : std::uint8_t { shell, list_dir, read_file, edit_file, write_file };

namespace run_state {
// The word exactly as written: case and blanks count.
[[nodiscard]] std::optional<RunState> parse(std::string_view text);
} // namespace run_state

namespace run_as {
// Trimmed and lower-cased first.
[[nodiscard]] std::optional<RunAs> parse(std::string_view text);
} // namespace run_as

struct RunRecord {
    std::string id;
    RunState state = RunState::running;
    RunAs as = RunAs::agent;
    std::string name; // trimmed and lower-cased
    std::vector<AgentTool> tools;
    std::string cwd;
    std::string home;
    bool native = false;
    std::string reason;
    std::string model;
    std::uint32_t context_len = 0;
    std::string origin;
    std::string started_by;
    std::string correlation;
    std::string goal;
    std::string system;
    std::uint32_t max_steps = 1;
    std::uint64_t max_tokens = 1;
    std::uint32_t max_minutes = 1;
    std::uint32_t steps = 0;
    std::uint64_t tokens_in = 0;
    std::uint64_t tokens_out = 0;
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::uint64_t order = 0;
    std::string answer;
    std::uint64_t next_seq = 1;
    std::uint32_t resumes = 0;
    std::uint32_t window_steps = 0;
    std::uint64_t window_tokens = 0;
    std::int64_t window_at = 0;
    std::uint64_t window_ms = 0;

    // `folder` is the name of the run's folder, which the id must equal.
    [[nodiscard]] static std::expected<RunRecord, std::string> parse(std::string_view text, std::string_view folder);
};

// "r" and 12 of 0-9 a-f.
[[nodiscard]] bool is_run_id(std::string_view text);

// Field readers over an object; the first member of a name counts.
[[nodiscard]] std::expected<std::string, std::string> json_text(const json::Value& object, std::string_view key,
                                                                std::size_t limit);
[[nodiscard]] std::expected<std::uint64_t, std::string> json_count(const json::Value& object, std::string_view key);
[[nodiscard]] std::expected<std::int64_t, std::string> json_time(const json::Value& object, std::string_view key);

} // namespace vortel_kernel
