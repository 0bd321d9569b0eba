#pragma once
// Reading memories back and the Daemon's diary: the lines a memory search
// shows, the rapport between the Daemon's traits and its picture of the
// operator, and the "## Recent reflections" lines of daemon.md.

#include "base/error.hpp"
#include "daemon/brain/persona.hpp"
#include "daemon/memory/records.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

struct PersonaState;

namespace knowledge {
// "• [{kind}] {body}" for each record, in order.
[[nodiscard]] std::vector<std::string> hit_lines(const std::vector<MemoryRecord>& records);
} // namespace knowledge

// Plain data: the text sits in a fixed buffer, so copies never allocate.
struct Rapport {
    float rapport = 0;
    float urgency_gap = 0;
    float energy_gap = 0;
    float depth_gap = 0;
    std::array<char, 96> text{};
    std::uint8_t length = 0;

    // "rapport=+0.83 (urgency_gap=-0.10, energy_gap=+0.05, depth_gap=+0.00)".
    [[nodiscard]] std::string_view fmt() const;
};

// Cosine of the operator's interaction vector and the Daemon's; 0 when either is zero.
[[nodiscard]] Rapport rapport_of(const UserModel& user, const PersonalityVector& traits);

namespace daemon_md {
inline constexpr std::string_view kHeading = "## Recent reflections";

// Adds "- [YYYY-MM-DDTHH:MMZ] {text}" at the end of the file, under the
// heading (written once, when missing). Blank text writes nothing; a file
// that is not UTF-8 is left as it is and gives the error. The file is
// replaced atomically; a new one is private to the user.
[[nodiscard]] base::Result<void> append_line(const std::filesystem::path& file, std::string_view text,
                                             UtcTime now = utc_now());
// The same under the persona lock, so no two writers lose a line.
[[nodiscard]] base::Result<void> append_line(PersonaState& persona, std::string_view text);
} // namespace daemon_md

} // namespace tallowin::daemon
