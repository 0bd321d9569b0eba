#pragma once
// The note every boot leaves under "boot.note", which tells the next boot how
// the last ones of the same kind went.

#include "vortel-kernel/vfs/store.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vortel_kernel::ice {

inline constexpr std::string_view kBootNoteKey = "boot.note";

enum class BootKind : std::uint8_t { Boot, First, Reboot, Trap };

struct BootNote {
    BootKind kind = BootKind::Boot;
    std::uint32_t count = 1; // 1 to 10000
    bool lost = false;       // an earlier note could not be read
    friend bool operator==(const BootNote&, const BootNote&) = default;
};

[[nodiscard]] std::string_view boot_kind_name(BootKind kind);
// "vortel-boot-note 1 trap\n", and "count 3 lost 0\n" unless count 1, not lost.
[[nodiscard]] std::string boot_note(BootKind kind, std::uint32_t count, bool lost);
// None when the bytes are not a note.
[[nodiscard]] std::optional<BootNote> read_boot_note(std::span<const std::uint8_t> bytes);

// What reading "boot.note" gave.
struct StoredNote {
    bool failed = false;              // the store answered an error
    std::optional<std::string> bytes; // none: nothing stored
};
struct BootCount {
    std::uint32_t count = 1;
    bool lost = false;
    friend bool operator==(const BootCount&, const BootCount&) = default;
};
[[nodiscard]] BootCount next_boot_count(const StoredNote& stored, BootKind kind);

// Reads the last note from `store`, writes this boot's and answers it; a
// failed read only makes the note lost, a failed write is the store's error.
[[nodiscard]] std::expected<BootNote, std::string> note_boot(MachineKv& store, BootKind kind);

} // namespace vortel_kernel::ice
