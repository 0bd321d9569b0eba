#pragma once
// The notes a trapped machine leaves on its own disk for its next boot: the
// kernel's boot note under "boot.note" and what the trap was under
// "boot.trap". The boot note's form and counting are the kernel's; the host
// is handed them as `BootNoteRules`.

#include "zemlar-workload/kv.hpp"
#include "zemlar-workload/machine_instance.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemlar_workload {

inline constexpr std::string_view kBootNoteKey = "boot.note";
inline constexpr std::string_view kBootTrapKey = "boot.trap";
inline constexpr size_t kTrapNoteBytes = 4096;

enum class BootKind : uint8_t { Boot, First, Reboot, Trap };

struct BootCount {
    uint32_t count = 1;
    bool lost = false;
    friend bool operator==(const BootCount&, const BootCount&) = default;
};

// What a read of the previous note gave: its bytes, nothing, or a failure.
using BootNoteRead = std::expected<std::optional<KvBytes>, KvError>;

// The kernel's rules for the boot note.
class BootNoteRules {
  public:
    virtual ~BootNoteRules() = default;
    [[nodiscard]] virtual BootCount next_boot_count(const BootNoteRead& previous, BootKind kind) const = 0;
    [[nodiscard]] virtual std::string boot_note(BootKind kind, uint32_t count, bool lost) const = 0;
};

// The note of a boot of `kind` that came up, written over the one the boot
// found: what the store refused, or nothing.
[[nodiscard]] std::optional<KvError> leave_boot_note(KvNamespace& disk, const BootNoteRules& rules, BootKind kind);

// "trap: <message>\n", then the end of `output` under "stderr:\n", then the
// frames under "backtrace:\n"; at most 4,096 bytes. No record: "the machine stopped".
[[nodiscard]] std::string trap_note(const std::optional<TrapRecord>& trap, std::span<const uint8_t> output);

} // namespace zemlar_workload
