/*
 * Builds avatars and avatar files from a fixed table of drawings embedded in the binary.
 * `to_avatar` and `install` both go through `canonical_text`, which parses the embedded ZELN, adds
 * the mood animations and writes the document back out as text, so a played face and an installed
 * one start from the same text. `ensure_avatar` works on a folder: it installs the first table row
 * when no regular file is there, and otherwise replaces the file only when its first sprite's
 * name, size and digest match a given record. The table is constant and there is no other shared
 * state, so calls need no particular order.
 */
#include "daemon/face/presets.hpp"

#include "daemon/face/zeln_anims.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "halvane/sigv4.hpp"
#include "mosaikon/reply.hpp"
#include "mosaikon/views.hpp"

#include <algorithm>

// Declares the two symbols that bound an embedded asset and defines `face_<name>()` over the bytes
// between them. `_end` lies one past the last byte, so a start of 0x1000 and an end of 0x1400 give
// a span of 1024 bytes. Expand it at namespace scope, because a linkage specification is not
// allowed inside a function.
#define TALLOWIN_FACE_ASSET(name)                                                                   \
    extern "C" const std::byte tallowin_asset_face_##name[];                                       \
    extern "C" const std::byte tallowin_asset_face_##name##_end[];                                 \
    namespace {                                                                                     \
    std::span<const std::byte> face_##name() {                                                      \
        return {tallowin_asset_face_##name,                                                         \
                static_cast<std::size_t>(tallowin_asset_face_##name##_end - tallowin_asset_face_##name)}; \
    }                                                                                               \
    }

// A new face needs a line here, the matching pair of symbols at link time, and a row in `kPresets`
// with the array size raised.
TALLOWIN_FACE_ASSET(glyph)
TALLOWIN_FACE_ASSET(owl)
TALLOWIN_FACE_ASSET(fox)
TALLOWIN_FACE_ASSET(wisp)
TALLOWIN_FACE_ASSET(crab)
TALLOWIN_FACE_ASSET(core)

namespace tallowin::daemon::presets {

namespace {

constexpr std::string_view kPresetsLog = "tallowin::daemon::presets";
constexpr std::string_view kDaemonLog = "tallowin::daemon";
// Both sides of a stored drawing must equal this before it is considered for an upgrade.
constexpr std::uint16_t kEarlierSide = 24;

// No earlier 24×24 editions shipped: these digests match no drawing, so the
// upgrade path only runs for digests handed in.
constexpr std::array<Preset, 6> kPresets = {{
    {"glyph", "the prompt itself",
     "A shell prompt given a body — slate terminal slab, cyan `>_` on its screen, two antennae, stubby feet.",
     "a small slate-grey terminal with a glowing cyan prompt on its screen, two antennae and stubby feet, pixel art",
     face_glyph, "7de8c08a1901d313367a0ab5ef6d8d1ff4a741d1da0c8755940adcac69425e03"},
    {"owl", "watchful, warm",
     "A round nut-brown owl with ear tufts, enormous eyes and a cream breast. Sits still and looks at you.",
     "a round brown owl with ear tufts, huge white eyes, a cream breast and orange feet, pixel art", face_owl,
     "c887de34ba719e4bbba6f41c7788f7c1971c4ec01d851fb5e5fc339eac0cf68d"},
    {"fox", "quick and curious", "An orange fox with tall ears, a pale muzzle and a tail sweeping up behind it.",
     "an orange fox with tall pointed ears, a cream muzzle and a big bushy tail, pixel art", face_fox,
     "853631d10baf60174fff8ad68df8d05aa10b728eb4e7f0549fefdb2e2b4c7e0c"},
    {"wisp", "quiet company", "A lilac spirit with a ragged hem and two dark eyes. No feet, no hurry.",
     "a floating lilac ghost with a ragged wavy hem and two large dark eyes, pixel art", face_wisp,
     "810014f103565ff0236beeac6a1633b240a0148f0bd3f8c2abb78d56a6fb72c8"},
    {"crab", "small and pointed", "A red crab with raised claws and two stalk eyes. Opinionated about memory safety.",
     "a red crab with two raised claws, stalk eyes and eight legs, pixel art", face_crab,
     "ca7d2f04e6dea56d9d6bf49b38785e5aa3dfd4601c2db42c128146aebcd4b722"},
    {"core", "no face, all attention",
     "A dark compute core with a jade ring where a face would be, and sparks at its corners.",
     "a dark grey floating cube with a glowing jade ring in its centre and small green sparks around it, pixel art",
     face_core, "86b0356f780b50ea644500bb84315990021cad2d2f66986a060570a3d99cb1f0"},
}};

} // namespace

// The view points into the embedded bytes, so it stays valid while the program runs. Nothing here
// adds a terminating zero: use the size and don't pass `data()` on as a C string.
std::string_view Preset::source() const {
    auto bytes = source_bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Diagnostics are gathered into one warning and do not stop the build; only a document without
// sprites is an error.
base::Result<std::string> Preset::canonical_text() const {
    auto parsed = mosaikon::zeln::parse_reply(source());
    std::string notes;
    std::size_t count = 0;
    for (const auto& issue : parsed.issues) {
        // Expression sprites are meant to be unused until the mood animations are added.
        if (issue.code == mosaikon::LintCode::W302) continue;
        // The old value of `count` is tested, so the line feed goes between notes and not before
        // the first: two notes become "a\nb".
        if (count++) notes += '\n';
        notes += mosaikon::to_string(issue);
    }
    if (count) base::log::warn(kPresetsLog, "avatar preset `{}` parsed with {} diagnostic(s):\n{}", name, count, notes);
    // A reference, so the animations added in place below are part of what `to_text` writes.
    auto& document = parsed.document;
    if (document.sprites.empty()) return base::fail("preset `" + std::string(name) + "` defines no sprites");
    zeln_anims::fill_mood_anims(document);
    return document.to_text();
}

// Goes through the text instead of using the parsed document directly, so the avatar is read from
// the same words `install` would write. Either failure is logged under the preset's name and gives
// nothing.
std::optional<Avatar> Preset::to_avatar() const {
    auto text = canonical_text();
    if (!text) {
        base::log::warn(kPresetsLog, "avatar preset `{}` failed to build: {}", name, text.error().message);
        return std::nullopt;
    }
    auto avatar = Avatar::from_text(*text);
    if (!avatar) {
        base::log::warn(kPresetsLog, "avatar preset `{}` failed to build: {}", name, avatar.error().message);
        return std::nullopt;
    }
    return std::move(*avatar);
}

// The row order matters to callers: the first row is the default face, and positions in this span
// serve as indexes.
std::span<const Preset> all() { return kPresets; }

const Preset& default_preset() { return kPresets.front(); }

// The pointer refers to the constant table, so callers do not own it and may keep it.
const Preset* find(std::string_view name) {
    auto it = std::ranges::find(kPresets, name, &Preset::name);
    return it == kPresets.end() ? nullptr : &*it;
}

// The text is built before the disk is touched, so a preset that fails to build leaves the folder
// and any existing avatar as they were. A file already at the path is replaced.
base::Result<std::filesystem::path> install(const Preset& preset, const std::filesystem::path& folder) {
    auto text = preset.canonical_text();
    if (!text) return base::fail(text.error().message, "invalid_data");
    TALLOWIN_TRY(base::create_private_folders(folder));
    auto path = folder / kAvatarFile;
    TALLOWIN_TRY(base::write_file_atomic(path, *text));
    base::log::info(kPresetsLog, "avatar :: installed preset `{}` at {}", preset.name, path.string());
    return path;
}

EarlierDigests recorded_digests() {
    EarlierDigests out;
    for (const auto& p : kPresets) out.emplace(std::string(p.name), std::string(p.earlier_digest));
    return out;
}

// Hashes the rows as text, so the result depends on the palette's keys as well as on the pixel
// indexes. Rows `kN` and `Nk` are hashed as "kN\nNk", with no line feed at the end.
std::string grid_digest(const mosaikon::Grid& grid, const mosaikon::Palette& palette) {
    std::string text;
    for (const auto& row : mosaikon::rows_text(grid, palette)) {
        if (!text.empty()) text += '\n';
        text += row;
    }
    return halvane::aws::sha256_hex(text);
}

void ensure_avatar(const std::filesystem::path& folder) { ensure_avatar(folder, recorded_digests()); }

void ensure_avatar(const std::filesystem::path& folder, const EarlierDigests& digests) {
    const auto path = folder / kAvatarFile;
    std::error_code ec;
    // The `error_code` overload does not throw. A folder at this path, or a lookup that fails,
    // gives false and takes the install branch just as a missing file does.
    if (!std::filesystem::is_regular_file(path, ec)) {
        const auto& preset = default_preset();
        if (auto done = install(preset, folder); !done) {
            // A failed install is only logged, so the caller goes on without an avatar file.
            base::log::warn(kPresetsLog, "avatar :: could not install the default preset: {}", done.error().text());
            return;
        }
        base::log::info(kDaemonLog,
                        "daemon :: no avatar yet — installed the `{}` preset (⌘K → “Choose the Daemon's face…” to "
                        "change it)",
                        preset.name);
        return;
    }
    auto text = base::read_file(path, kMaxAvatarFileBytes);
    // From here on, each early return leaves the stored file untouched.
    if (!text) return;
    auto parsed = mosaikon::zeln::parse_reply(*text);
    const auto& sprites = parsed.document.sprites;
    if (sprites.empty()) return;
    // Only the first sprite is compared; in the built-in faces it carries the preset's name.
    const auto& first = sprites.front();
    if (first.grid.width != kEarlierSide || first.grid.height != kEarlierSide) return;
    const auto* preset = find(first.name);
    if (!preset) return;
    auto recorded = digests.find(first.name);
    // The digest is computed last, after the size and name checks have ruled out most other
    // drawings.
    if (recorded == digests.end() || recorded->second != grid_digest(first.grid, parsed.document.palette)) return;
    if (auto done = install(*preset, folder); !done) {
        base::log::warn(kPresetsLog, "avatar :: could not upgrade preset `{}`: {}", preset->name, done.error().text());
        return;
    }
    base::log::info(kPresetsLog, "avatar :: `{}` is now the 32×32 drawing with poses", preset->name);
}

} // namespace tallowin::daemon::presets
