#pragma once
// A run's file scope: the paths it may read and write, as the machine wrote
// them in the run's environment ("r=/srv rw=/tmp/work rw-one=/srv/a%20b").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortel_kernel {

// In sort order.
enum class ScopeMode : std::uint8_t { r, rw, rw_nodot, rw_file, r_file, rw_one };

struct ScopeEntry {
    std::string path; // absolute, in normal form
    ScopeMode mode = ScopeMode::r;
    friend auto operator<=>(const ScopeEntry&, const ScopeEntry&) = default;
};

// Sorted by path then mode, no entry twice, nothing for /bin or /net.
struct ScopeList {
    std::vector<ScopeEntry> entries;

    // `path` is absolute and in normal form; `writing` for writes and for
    // changes to a folder's entries.
    [[nodiscard]] bool allows(std::string_view path, bool writing) const;
    // Whether `path` is a folder on the way to an entry.
    [[nodiscard]] bool leads_to(std::string_view path) const;
    [[nodiscard]] bool holds(std::string_view path, ScopeMode mode) const;
    friend bool operator==(const ScopeList&, const ScopeList&) = default;
};

using RunEnv = std::vector<std::pair<std::string, std::string>>;

namespace fs_scope {

inline constexpr std::string_view kVariable = "VORTEL_FS_SCOPE";
inline constexpr std::string_view kRefusal = "the machine could not say what this program may touch, so it was not run";

// The list, or the sentence naming the first bad entry.
[[nodiscard]] std::expected<ScopeList, std::string> parse(std::string_view text);

// Takes every VORTEL_FS_SCOPE out of `env`; none when there was none,
// `kRefusal` when there were two or the one does not parse.
[[nodiscard]] std::expected<std::optional<ScopeList>, std::string> for_run(RunEnv& env);

} // namespace fs_scope

} // namespace vortel_kernel
