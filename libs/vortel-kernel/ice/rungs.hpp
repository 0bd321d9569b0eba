#pragma once
// What a machine may do, as the kernel holds the grant it lives under, and
// the names of the network services the kernel's texts and gate compare with.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

// Settings of the kernel, given when a machine's file system is opened.
struct NetworkNames {
    std::string signer;       // the service that signs grants
    std::string domain;       // the machine network's service domain
    std::string service_host; // the service's own host name, which the gate guards
};

// A figure of 0 is no figure of its own.
struct RungBudget {
    std::uint32_t calls_per_minute = 0;
    std::uint64_t units_per_minute = 0;
    std::uint64_t units_per_day = 0;
    std::uint32_t concurrent = 0;
    std::uint64_t units_out_per_minute = 0;
    friend bool operator==(const RungBudget&, const RungBudget&) = default;
};

struct MachineRung {
    std::string name;
    RungBudget budget;
    friend bool operator==(const MachineRung&, const MachineRung&) = default;
};

struct MachineFacts {
    struct Grid {
        std::string id; // empty on the public grid
        std::string name = "public";
        std::string mode = "public";
        bool library = true;
        friend bool operator==(const Grid&, const Grid&) = default;
    };
    struct Persona {
        std::string name;
        std::string kind;
        friend bool operator==(const Persona&, const Persona&) = default;
    };
    struct Range {
        std::string run_id;
        std::string side;
        std::uint64_t ends_unix_ms = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    std::uint64_t generation = 0;
    std::string label;
    Grid grid;
    Persona owner;
    std::vector<MachineRung> rungs;
    std::optional<Range> range;
    bool is_signed = false;

    // Every rung but "owner" without figures, the public grid, not signed.
    [[nodiscard]] static MachineFacts unsigned_facts();
    friend bool operator==(const MachineFacts&, const MachineFacts&) = default;
};

struct RungUsage {
    std::string name;
    std::uint32_t calls_this_minute = 0;
    std::uint64_t units_this_minute = 0;
    std::uint64_t units_today = 0;
    std::uint32_t refused_today = 0;
    friend bool operator==(const RungUsage&, const RungUsage&) = default;
};

namespace ice {

inline constexpr std::array<std::string_view, 11> kRungVocabulary = {
    "disk", "mail", "fabric", "edge", "infer", "exec", "app", "publish", "egress", "gpu", "owner"};

// The word a rung's figures are counted in: "messages" for mail, "units" for
// a name outside the vocabulary.
[[nodiscard]] std::string_view unit_word(std::string_view rung);
// The rungs shown, each once with its first figures: the vocabulary's in
// order, then other names in the grant's order; unsigned, the ten bare ones.
[[nodiscard]] std::vector<MachineRung> rung_order(const MachineFacts& facts);
// A signed grant's missing rungs ("owner" never counts); unsigned, none.
[[nodiscard]] std::vector<std::string_view> not_allowed(const MachineFacts& facts);
// Zero use for every rung of the unsigned facts.
[[nodiscard]] std::vector<RungUsage> unsigned_usage();

} // namespace ice

} // namespace vortel_kernel
