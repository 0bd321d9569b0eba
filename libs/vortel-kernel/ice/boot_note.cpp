/*
 * Counts boots of the same kind in a row, in one small text note. note_boot reads the stored note,
 * next_boot_count works out the new count from it, and boot_note writes the text that
 * read_boot_note will parse at the next boot.
 */
#include "vortel-kernel/ice/boot_note.hpp"

#include "vortel-kernel/vfs/records.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vortel_kernel::ice {
namespace {

// Indexed by the value of BootKind for writing and searched for reading, so the order must match
// the enum.
constexpr std::array<std::string_view, 4> kKindNames = {"boot", "first", "reboot", "trap"};
constexpr std::uint32_t kMaxCount = 10000;
constexpr std::string_view kMagic = "vortel-boot-note 1";

// Zero becomes 1 and anything above 10000 becomes 10000.
std::uint32_t clamp_count(std::uint64_t count) {
    return count == 0 ? 1 : count > kMaxCount ? kMaxCount : static_cast<std::uint32_t>(count);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto piece : base::split(text, ' '))
        for (auto word : base::split(piece, '\t'))
            if (!word.empty()) out.push_back(word);
    return out;
}

} // namespace

std::string_view boot_kind_name(BootKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string boot_note(BootKind kind, std::uint32_t count, bool lost) {
    const std::uint32_t shown = clamp_count(count);
    std::string note = fmt::format("{} {}\n", kMagic, boot_kind_name(kind));
    // Left out when it would say count 1, not lost; read_boot_note starts from those same values
    // when the line is missing.
    if (shown != 1 || lost) note += fmt::format("count {} lost {}\n", shown, lost ? 1 : 0);
    return note;
}

std::optional<BootNote> read_boot_note(std::span<const std::uint8_t> bytes) {
    const std::string text = lossy_text(bytes);
    const auto lines = vfs::lines_of(text);
    if (lines.empty()) return std::nullopt;
    const auto first = vfs::trim_white(lines[0]);
    if (first.size() <= kMagic.size() || !first.starts_with(kMagic)) return std::nullopt;
    const auto kind_word = vfs::trim_white(first.substr(kMagic.size()));
    BootNote note;
    bool known = false;
    for (std::size_t k = 0; k < kKindNames.size(); ++k)
        if (kind_word == kKindNames[k]) note.kind = static_cast<BootKind>(k), known = true;
    if (!known) return std::nullopt;
    if (lines.size() < 2) return note;
    const auto second = vfs::trim_white(lines[1]);
    // A second line of another shape does not spoil the note: the kind is kept, with count 1 and
    // not lost.
    if (!second.starts_with("count ")) return note;
    const auto parts = words(second.substr(6));
    if (parts.empty()) return note;
    const auto number = base::parse_decimal(parts[0]);
    // A number that does not parse or does not fit 32 bits counts as 1.
    note.count = number && *number <= std::numeric_limits<std::uint32_t>::max() ? clamp_count(*number) : 1;
    note.lost = parts.size() >= 3 && parts[1] == "lost" && parts[2] == "1";
    return note;
}

// A failed read or an unreadable note restarts at 1 and marks the loss; an empty store or a change
// of kind restarts at 1 without it. A trap after a note of trap 3 gives 4, and the lost mark is
// carried along while the kind stays the same.
BootCount next_boot_count(const StoredNote& stored, BootKind kind) {
    if (stored.failed) return {1, true};
    if (!stored.bytes) return {1, false};
    const auto* data = reinterpret_cast<const std::uint8_t*>(stored.bytes->data());
    const auto note = read_boot_note(std::span(data, stored.bytes->size()));
    if (!note) return {1, true};
    if (note->kind != kind) return {1, false};
    const std::uint32_t next = note->count == std::numeric_limits<std::uint32_t>::max() ? note->count : note->count + 1;
    return {next, note->lost};
}

std::expected<BootNote, std::string> note_boot(MachineKv& store, BootKind kind) {
    StoredNote stored;
    if (auto value = store.get(kBootNoteKey); !value) {
        stored.failed = true;
    } else if (*value) {
        stored.bytes = std::string((*value)->begin(), (*value)->end());
    }
    const auto next = next_boot_count(stored, kind);
    const std::string text = boot_note(kind, next.count, next.lost);
    if (auto written =
            store.set(kBootNoteKey, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written)
        return std::unexpected(written.error());
    // After a stored 10000 the next count is 10001. boot_note clamps what it writes, so the answer
    // is clamped too and matches the note.
    return BootNote{kind, std::min(next.count, kMaxCount), next.lost};
}

} // namespace vortel_kernel::ice
