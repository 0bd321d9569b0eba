#pragma once
// A machine's grant: what the machine may do and who it is. The host holds it
// as an immutable value behind a shared handle and replaces it whole when a
// newer one arrives. Beside it lives the machine's meter, which books every
// charge of a rung and outlives traps, reboots and grant changes.

#include "zemlar-workload/clocks.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

// The closed vocabulary of rung names; the value indexes the meter and the
// refusal sentences.
enum class RungKind : uint8_t { Disk, Mail, Fabric, Edge, Infer, Exec, App, Publish, Egress, Gpu, Owner };
inline constexpr size_t kRungKinds = 11;

// "disk" … "owner".
[[nodiscard]] std::string_view rung_name(RungKind kind);
namespace rung_kind {
// The kind of a rung name, matched byte for byte; none for any other text.
[[nodiscard]] std::optional<RungKind> parse(std::string_view name);
} // namespace rung_kind

// A figure of 0 is no figure: the host's own ceiling applies.
struct Budget {
    uint32_t calls_per_minute = 0;
    uint64_t units_per_minute = 0;
    uint64_t units_per_day = 0;
    uint32_t concurrent = 0;
    uint64_t units_out_per_minute = 0;
    friend bool operator==(const Budget&, const Budget&) = default;
};

struct Rung {
    std::string name;
    Budget budget;
    friend bool operator==(const Rung&, const Rung&) = default;
};

struct GrantGrid {
    std::string id; // empty on the public grid
    std::string name = "public";
    std::string mode = "public"; // "public", "open" or "closed"
    bool library = true;
    friend bool operator==(const GrantGrid&, const GrantGrid&) = default;
};

struct Persona {
    std::string name;
    std::string kind; // "person" or "agent"
    friend bool operator==(const Persona&, const Persona&) = default;
};

struct GrantedSite {
    std::string name;
    uint32_t port = 0; // guests see 16 bits
    std::vector<std::string> kinds;
    std::vector<std::string> addresses; // pinned when the grant was made
    uint64_t granted_unix_ms = 0;
    friend bool operator==(const GrantedSite&, const GrantedSite&) = default;
};

struct OwnerAppGrant {
    std::string surface;
    std::vector<std::string> scopes;
    bool reads = false;
    bool writes = false;
    bool reading_by_suffix = false; // a read-only caller keeps the scopes ending ".read"
    bool reading_all = false;       // a read-only caller keeps every scope
    friend bool operator==(const OwnerAppGrant&, const OwnerAppGrant&) = default;
};

struct RangeRole {
    std::string run_id;
    std::string side;
    std::vector<std::pair<std::string, std::string>> flags; // secrets: never logged
    int64_t ends_unix_ms = 0;
    friend bool operator==(const RangeRole&, const RangeRole&) = default;
};

// The record `grant.current` answers.
struct GrantFacts {
    uint64_t generation = 0;
    std::string label;
    GrantGrid grid;
    Persona owner;
    std::vector<Rung> rungs;
    struct Range {
        std::string run_id;
        std::string side;
        uint64_t ends_unix_ms = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    std::optional<Range> range;
    bool is_signed = false;
    friend bool operator==(const GrantFacts&, const GrantFacts&) = default;
};

// One rung's spending as `grant.usage` answers it.
struct RungUse {
    std::string name;
    uint32_t calls_this_minute = 0;
    uint64_t units_this_minute = 0;
    uint64_t units_today = 0;
    uint32_t refused_today = 0;
    friend bool operator==(const RungUse&, const RungUse&) = default;
};

class HostRecord;
struct GrantContext;

// What an admission booked, so that the charge can be trued up later.
struct ChargeTicket {
    RungKind kind = RungKind::Disk;
    uint64_t amount = 0;
    uint64_t second = 0;
    uint64_t meter = 0;  // the instance number of the meter booked into
    bool booked = false; // false: a run without a grant, where nothing is metered
};

struct Grant {
    std::string label;
    GrantGrid grid;
    std::string owner_id; // kept beside the persona; never shown to guests
    Persona owner;
    std::vector<Rung> rungs;
    std::vector<GrantedSite> sites;
    std::vector<OwnerAppGrant> owner_apps;
    std::optional<RangeRole> range;
    uint64_t generation = 0;
    bool is_signed = false;

    // The ten rungs "disk" … "gpu" with no figures; never "owner".
    [[nodiscard]] static std::vector<Rung> open_budgets();
    // What stands in where a run has no grant; nothing shared between two.
    [[nodiscard]] static Grant open();

    // The listed rung of `kind`, if any.
    [[nodiscard]] const Rung* rung(RungKind kind) const;

    // The grant and meter a machine's run works with: the context's, or a
    // fresh open grant and the machine's own meter.
    struct Arc {
        std::shared_ptr<const Grant> grant;
        std::shared_ptr<HostRecord> meter;
    };
    [[nodiscard]] static Arc into_arc(const std::shared_ptr<HostRecord>& machine_meter, const GrantContext& context);
    // The context's grant, or a fresh open grant.
    [[nodiscard]] static std::shared_ptr<const Grant> current_arc(const GrantContext& context);

    // The `grant.usage` answer for `grant`, read from `meter` in one view.
    [[nodiscard]] static std::vector<RungUse> usage_record(HostRecord& meter, const Grant& grant);
    [[nodiscard]] static GrantFacts to_wit(const Grant& grant);

    // Charging (admit.cpp). A refusal is the text the guest gets, whole.
    // One call of `kind` with `amount`: without a grant admitted unbooked
    // ("owner" refused); unsigned, booked against the host's ceilings;
    // signed, only when the rung is listed, else a refused call is booked.
    [[nodiscard]] static std::expected<ChargeTicket, std::string> admit_call(const GrantContext& context, RungKind kind,
                                                                             uint64_t amount);
    // The same, counting no call: the amount alone is booked.
    [[nodiscard]] static std::expected<ChargeTicket, std::string> charge_amount(const GrantContext& context,
                                                                                RungKind kind, uint64_t amount);
    // Trues a ticket up to what was really used.
    static void settle(const GrantContext& context, const ChargeTicket& ticket, uint64_t final_amount);
    // Books `amount` more units of `kind`, counting no call.
    static void add_usage(const GrantContext& context, RungKind kind, uint64_t amount);

    // Reading the figures (meter_figures.cpp); none of these counts anything.
    // Whether the day's unit figure of a listed rung is spent: its refusal, or none.
    [[nodiscard]] static std::optional<std::string> check_day(const GrantContext& context, RungKind kind);
    // Whether the minute's or the day's unit figure of a listed rung is spent.
    [[nodiscard]] static std::optional<std::string> peek_budget(const GrantContext& context, RungKind kind);
    // How many units may still be spent now; none when no unit figure applies.
    [[nodiscard]] static std::optional<uint64_t> remaining(const GrantContext& context, RungKind kind);
    // The figures a rung is held to: a signed grant's listed budget (none when
    // absent); without a signed grant all zero, and none for "owner".
    [[nodiscard]] static std::optional<Budget> rung_budget(const GrantContext& context, RungKind kind);

    friend bool operator==(const Grant&, const Grant&) = default;
};

// One rung kind's spending in a meter.
struct RateSlot {
    bool in_use = false;
    uint64_t index = 0; // the unix second, or the unix hour
    uint64_t units = 0;
    uint32_t calls = 0;
    uint32_t refused = 0;
};
struct RateWindow {
    std::array<RateSlot, 60> seconds{};
    std::array<RateSlot, 25> hours{};
    uint64_t calls = 0;
    uint64_t units = 0;
    uint64_t refused = 0;

    // Books `calls` (0 or 1) and `amount` for `kind` within `budget` and
    // gives the ticket, or books one refused call and gives the budget's
    // sentence. Figures of 0 leave the call to the host's ceilings.
    [[nodiscard]] static std::expected<ChargeTicket, std::string>
    admit(HostRecord& meter, RungKind kind, const Budget& budget, uint32_t calls, uint64_t amount);

    // Sums of the slots live at `now` (meter_figures.cpp).
    [[nodiscard]] uint64_t minute_calls(uint64_t now) const;
    [[nodiscard]] uint64_t minute_units(uint64_t now) const;
    [[nodiscard]] uint64_t day_units(uint64_t now) const;
    // The unit figures' refusal for `kind` at `now`, minute first; none while both leave room.
    [[nodiscard]] std::optional<std::string> spend(uint64_t now, RungKind kind, uint64_t units_per_minute,
                                                   uint64_t units_per_day) const;
    // Seconds until the day's units fall below `figure`: 1 to 86400.
    [[nodiscard]] uint64_t day_resets_in(uint64_t now, uint64_t figure) const;
};

// A machine's meter: one per machine, shared by all its runs, read and
// written under its one mutex. Time in it never runs backwards.
class HostRecord {
  public:
    // `clock`: none reads the computer's wall clock.
    explicit HostRecord(std::shared_ptr<const ClockSource> clock = {});
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    [[nodiscard]] uint64_t instance() const { return instance_; }

    // The meter under its lock; `now` is the larger of the clock and the
    // last second seen, which it becomes.
    class Locked {
      public:
        [[nodiscard]] uint64_t now() const { return now_; }
        [[nodiscard]] RateWindow& window(RungKind kind) { return record_.windows_[size_t(kind)]; }
        [[nodiscard]] uint64_t instance() const { return record_.instance_; }

        // Raises the slots of `now` and the totals of `kind`, each held at its largest value.
        void book(RungKind kind, uint32_t calls, uint64_t units, uint32_t refused);
        // Takes `units` back from the slots of `second` (where they still hold
        // it) and from the total, never below 0.
        void take_back(RungKind kind, uint64_t second, uint64_t units);

      private:
        friend class HostRecord;
        explicit Locked(HostRecord& record);
        std::unique_lock<std::mutex> lock_;
        HostRecord& record_;
        uint64_t now_;
    };
    [[nodiscard]] Locked lock() { return Locked(*this); }

    // Books `amount` of `kind` now, unchecked and counting no call; 0 books nothing.
    void book(RungKind kind, uint64_t amount);
    // Books one refused call of `kind` now.
    void note_refused(RungKind kind);
    // The graphics card's milliseconds booked in the last minute.
    [[nodiscard]] uint64_t gpu_ms_this_minute();

  private:
    std::shared_ptr<const ClockSource> clock_;
    uint64_t instance_;
    std::mutex mutex_;
    uint64_t last_second_ = 0;
    std::array<RateWindow, kRungKinds> windows_{};
};

// The grant a run is given: none, or a grant with its machine's meter; and
// the generation whose range flags were last handed over.
struct GrantContext {
    std::shared_ptr<const Grant> grant;
    std::shared_ptr<HostRecord> meter;
    std::optional<uint64_t> flags_taken_at;

    [[nodiscard]] bool has_grant() const { return grant && meter; }
};

// A machine's current grant, replaced whole; the meter stays.
class SharedGrant {
  public:
    explicit SharedGrant(std::shared_ptr<HostRecord> meter) : meter_(std::move(meter)) {}

    // The context a run starts with: none until a grant was set.
    [[nodiscard]] GrantContext context() const;
    // Puts `next` in place with the generation after the current one (1 for the first).
    void replace(Grant next);
    [[nodiscard]] const std::shared_ptr<HostRecord>& meter() const { return meter_; }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Grant> grant_;
    std::shared_ptr<HostRecord> meter_;
};

} // namespace zemlar_workload
