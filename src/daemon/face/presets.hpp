#pragma once
// The six faces that come with the program, and installing one as the
// Daemon's `avatar.zeln`.

#include "daemon/face/zeln_avatar.hpp"

#include "base/error.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::daemon::presets {

struct Preset {
    std::string_view name;
    std::string_view tagline;
    std::string_view description;
    std::string_view image_prompt;
    // The face as ZELN text, built into the program.
    std::span<const std::byte> (*source_bytes)();
    // SHA-256 of the grid text of the face's earlier 24×24 drawing.
    std::string_view earlier_digest;

    [[nodiscard]] std::string_view source() const;
    // The text a preset is installed and recognised by: its own drawing with
    // the mood animations added. The same every time.
    [[nodiscard]] base::Result<std::string> canonical_text() const;
    // Nothing when the face cannot be built; the reason is logged.
    [[nodiscard]] std::optional<Avatar> to_avatar() const;
};

[[nodiscard]] std::span<const Preset> all();
// The first is the default face.
[[nodiscard]] const Preset& default_preset();
// Exact, case-sensitive match.
[[nodiscard]] const Preset* find(std::string_view name);

inline constexpr std::string_view kAvatarFile = "avatar.zeln";

// Writes the preset's canonical text as `avatar.zeln` in `folder` (created
// when missing) and gives its path.
[[nodiscard]] base::Result<std::filesystem::path> install(const Preset& preset, const std::filesystem::path& folder);

// Recorded digests of earlier 24×24 editions, by preset name.
using EarlierDigests = std::map<std::string, std::string, std::less<>>;
[[nodiscard]] EarlierDigests recorded_digests();

// At start-up: installs the default face when `folder` has no avatar file, and
// replaces an untouched earlier edition of a preset by its current drawing.
// A face the user drew, generated or edited is never replaced.
void ensure_avatar(const std::filesystem::path& folder);
void ensure_avatar(const std::filesystem::path& folder, const EarlierDigests& digests);

// The SHA-256 digest (lower-case hex) of a grid's rows joined by line feeds.
[[nodiscard]] std::string grid_digest(const mosaikon::Grid& grid, const mosaikon::Palette& palette);

} // namespace tallowin::daemon::presets
