#pragma once
// The older local memory files, memory.jsonl.zst and reflections.jsonl.zst:
// zstd streams of JSON lines, one record per line. They are only read, for
// their migration into the knowledge store, and then renamed aside.

#include "daemon/memory/records.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::string_view kLegacyMemoryFile = "memory.jsonl.zst";
inline constexpr std::string_view kLegacyReflectionFile = "reflections.jsonl.zst";

template <class Record>
struct LegacyRead {
    std::vector<Record> records;  // in file order; malformed lines skipped with a warning
    std::optional<std::string> error; // why the file was not read to its end
};

[[nodiscard]] LegacyRead<MemoryRecord> read_legacy_memories(const std::filesystem::path& file);
[[nodiscard]] LegacyRead<ReflectionRecord> read_legacy_reflections(const std::filesystem::path& file);

// One line of either file, strictly: unknown keys skipped, a key given
// twice or anything after the value refused.
[[nodiscard]] base::Result<MemoryRecord> read_legacy_memory_line(std::string_view line);
[[nodiscard]] base::Result<ReflectionRecord> read_legacy_reflection_line(std::string_view line);

// "{name}.migrated-YYYYMMDD-HHMMSS" in local time: the last extension "zst"
// becomes "zst.migrated-…".
[[nodiscard]] std::filesystem::path retired_name(const std::filesystem::path& file,
                                                 std::chrono::system_clock::time_point now);
void retire_legacy_file(const std::filesystem::path& file);

} // namespace tallowin::daemon
