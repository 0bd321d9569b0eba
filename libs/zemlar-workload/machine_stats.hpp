#pragma once
// What a machine did, booked for `trace-host` and the kernel's `top`: each
// export call by kind, with its milliseconds, its fuel and a latency bucket.

#include "zemlar-workload/clocks.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemlar_workload {

// The machine's exports in the order the statistics keep them.
enum class ExportKind : uint8_t { Boot, Handle, Exchange, Look, Tick };
inline constexpr size_t kExportKinds = 5;
inline constexpr size_t kExportBuckets = 13;

// Upper bounds of an export call's buckets in milliseconds, inclusive; the
// last bucket holds everything above.
inline constexpr std::array<uint64_t, kExportBuckets - 1> kExportBoundsMs = {1,   2,   5,    10,   20,   50,
                                                                            100, 200, 500, 1000, 2000, 5000};

// "boot" … "tick".
[[nodiscard]] std::string_view export_name(ExportKind kind);
// The bucket of a call of `ms` milliseconds.
[[nodiscard]] size_t export_bucket(uint64_t ms);

struct ExportCell {
    uint64_t count = 0;
    uint64_t sum_ms = 0;   // saturates
    uint64_t sum_fuel = 0; // saturates; never a look's
    std::array<uint64_t, kExportBuckets> buckets{};
    friend bool operator==(const ExportCell&, const ExportCell&) = default;
};

struct ExportTable {
    std::array<ExportCell, kExportKinds> cells{};
    [[nodiscard]] const ExportCell& cell(ExportKind kind) const { return cells[size_t(kind)]; }
    friend bool operator==(const ExportTable&, const ExportTable&) = default;
};

// Two tables take every booking, as with the call statistics: what reports
// them reads the first and keeps the second for looks.
struct MachineStats {
    ExportTable reported;
    ExportTable for_looks;
    MonotonicInstant created{};

    [[nodiscard]] static MachineStats make(MonotonicInstant now) { return MachineStats{.created = now}; }
    // One export call of `ms` whole milliseconds that burned `fuel`.
    void record(ExportKind kind, uint64_t ms, uint64_t fuel);
};

// Who a secret-keeper change was about: a catalog program by its publisher,
// or an image from the machine's own disk.
struct ProgramIdentity {
    std::optional<std::array<uint8_t, 16>> publisher; // none: a local image
    std::string name;

    // "catalog <publisher UUID> <name>" or "local <name>".
    [[nodiscard]] std::string text() const;
    // The reverse of `text`, strictly; none otherwise.
    [[nodiscard]] static std::optional<ProgramIdentity> parse(std::string_view text);
    friend bool operator==(const ProgramIdentity&, const ProgramIdentity&) = default;
};

struct RunHost;
namespace trace {
// Writes a host event of `kind` ("secret.set", "secret.delete",
// "secret.forget") about `program`'s secret `name` ("*" for all of them)
// into the machine's trace buffer; a run without one writes nothing.
void secret_change(RunHost& run, std::string_view kind, const ProgramIdentity& program, std::string_view name);
} // namespace trace

} // namespace zemlar_workload
