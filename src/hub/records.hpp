/*
 * Defines plain records for machines, devices, network contribution and readiness, then tells the
 * JSON reader how each maps to its wire keys. A worker names a record as the type to decode, and
 * the matching Record specialisation pairs camelCase keys with members. Nested records are
 * described ahead of those that contain them. A new member needs both a declaration in its struct
 * and an entry in its field table, or it will not be read.
 */
#pragma once
// The records the Meridel's machine service ("/gantrel/api") and the hub's
// network share ("/api/net/contribution") answer with. Reading is strict: a
// key given twice, a null where none is allowed, or a count with a fraction
// or an exponent fails the whole reply; unknown keys are skipped.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::hub {

// A device of the user on which a machine can be made.
struct EligibleDevice {
    // The new-machine dialog stores this as its selection and sends it back as "deviceId".
    std::string id;
    std::string name;
    std::string platform;
    // The dialog's default choice prefers the first device with this set, but an offline one may
    // still be selected.
    bool online = false;
    // Like the other counts, a signed 64-bit whole number that starts at zero.
    std::int64_t max_services = 0;
    std::int64_t pinned_services = 0;
    friend bool operator==(const EligibleDevice&, const EligibleDevice&) = default;
};

// The device a machine runs on.
struct MachineDevice {
    // Unlike EligibleDevice's id, this one is marked Default in the field table.
    std::string id;
    std::string name;
    bool online = false;
    friend bool operator==(const MachineDevice&, const MachineDevice&) = default;
};

// One element of the machine list, and also the whole reply to a creation.
struct Machine {
    std::string label;
    std::string url;
    // Kept as the service's own text rather than an enum, so a status word unknown to this program
    // still decodes.
    std::string status;
    std::string kind;
    MachineDevice device;
    // A reported zero stays distinct from no report, which a plain integer could not express.
    std::optional<std::int64_t> requests_today; // none: not reported
    std::optional<std::string> created_at;      // as the service writes it
    friend bool operator==(const Machine&, const Machine&) = default;
};

// What the user's devices gave the network over the window.
struct NetTotals {
    // A count, unlike the member of the same name in Contribution, which is the list of devices.
    std::int64_t machines = 0;
    std::int64_t jobs_run = 0;
    std::int64_t compute_seconds = 0;
    std::int64_t tokens_generated = 0;
    std::int64_t tokens_read = 0;
    std::int64_t inference_jobs = 0;
    std::int64_t hosted_requests = 0;
    std::int64_t hosted_errors = 0;
    std::int64_t models_held = 0;
    // Needs the 64-bit width: 3,000,000,000 bytes is already past the 2,147,483,647 a signed
    // 32-bit integer holds.
    std::int64_t disk_used_bytes = 0;
    friend bool operator==(const NetTotals&, const NetTotals&) = default;
};

// One device's row, with five of the ten counters in NetTotals; the token, inference and disk
// figures exist only in the totals.
struct NetDevice {
    std::string device_id;
    std::string name;
    std::int64_t jobs_run = 0;
    std::int64_t compute_seconds = 0;
    std::int64_t hosted_requests = 0;
    std::int64_t hosted_errors = 0;
    std::int64_t models_held = 0;
    friend bool operator==(const NetDevice&, const NetDevice&) = default;
};

// The whole reply of the contribution request: the window, the sums over it and a row per device.
struct Contribution {
    std::int64_t window_days = 0;
    // Held as text and not parsed here, so the date's form is not checked.
    std::string since;
    NetTotals totals;
    std::vector<NetDevice> machines;
    friend bool operator==(const Contribution&, const Contribution&) = default;
};

// A surface's readiness check.
struct Readiness {
    // probe_readiness compares this with "up" in any letter case, so an empty status counts as not
    // ready.
    std::string status;
};

// {"deviceId":"…","label":"…"}, the body that creates a machine.
[[nodiscard]] base::json::Value machine_creation_body(std::string_view device_id, std::string_view label);

} // namespace tallowin::hub

// A specialisation must be declared before the first use that would instantiate the template for
// this type, which is why it sits beside the struct. The id is the one field listed without
// Default.
template <>
struct base::json::Record<tallowin::hub::EligibleDevice> {
    using T = tallowin::hub::EligibleDevice;
    static constexpr std::string_view name = "EligibleDevice";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("name", &T::name, Default),
        field("platform", &T::platform, Default),
        field("online", &T::online, Default),
        field("maxServices", &T::max_services, Default),
        field("pinnedServices", &T::pinned_services, Default),
    };
};

// Each field here carries Default, so this table is more lenient than the one for EligibleDevice.
template <>
struct base::json::Record<tallowin::hub::MachineDevice> {
    using T = tallowin::hub::MachineDevice;
    static constexpr std::string_view name = "MachineDevice";
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Default),
        field("name", &T::name, Default),
        field("online", &T::online, Default),
    };
};

// The label is the one plain value without Default. The last two fields have no mark either, but
// their members are optionals, which hold "none" themselves.
template <>
struct base::json::Record<tallowin::hub::Machine> {
    using T = tallowin::hub::Machine;
    static constexpr std::string_view name = "Machine";
    static constexpr auto fields = std::tuple{
        field("label", &T::label),
        field("url", &T::url, Default),
        field("status", &T::status, Default),
        field("kind", &T::kind, Default),
        field("device", &T::device, Default),
        field("requestsToday", &T::requests_today),
        field("createdAt", &T::created_at),
    };
};

// All ten counters carry Default, matching the zero initialisers in the struct.
template <>
struct base::json::Record<tallowin::hub::NetTotals> {
    using T = tallowin::hub::NetTotals;
    static constexpr std::string_view name = "NetTotals";
    static constexpr auto fields = std::tuple{
        field("machines", &T::machines, Default),
        field("jobsRun", &T::jobs_run, Default),
        field("computeSeconds", &T::compute_seconds, Default),
        field("tokensGenerated", &T::tokens_generated, Default),
        field("tokensRead", &T::tokens_read, Default),
        field("inferenceJobs", &T::inference_jobs, Default),
        field("hostedRequests", &T::hosted_requests, Default),
        field("hostedErrors", &T::hosted_errors, Default),
        field("modelsHeld", &T::models_held, Default),
        field("diskUsedBytes", &T::disk_used_bytes, Default),
    };
};

// The device id is listed without Default; the name and the counters have it.
template <>
struct base::json::Record<tallowin::hub::NetDevice> {
    using T = tallowin::hub::NetDevice;
    static constexpr std::string_view name = "NetDevice";
    static constexpr auto fields = std::tuple{
        field("deviceId", &T::device_id),
        field("name", &T::name, Default),
        field("jobsRun", &T::jobs_run, Default),
        field("computeSeconds", &T::compute_seconds, Default),
        field("hostedRequests", &T::hosted_requests, Default),
        field("hostedErrors", &T::hosted_errors, Default),
        field("modelsHeld", &T::models_held, Default),
    };
};

// The totals object is listed without Default, although each field inside it has the mark. The
// wire key "machines" holds an array here and a number inside the totals.
template <>
struct base::json::Record<tallowin::hub::Contribution> {
    using T = tallowin::hub::Contribution;
    static constexpr std::string_view name = "Contribution";
    static constexpr auto fields = std::tuple{
        field("windowDays", &T::window_days, Default),
        field("since", &T::since, Default),
        field("totals", &T::totals),
        field("machines", &T::machines, Default),
    };
};

// With Default on its one field, the status starts from the empty string, which the probe reads as
// not ready.
template <>
struct base::json::Record<tallowin::hub::Readiness> {
    using T = tallowin::hub::Readiness;
    static constexpr std::string_view name = "Readiness";
    static constexpr auto fields = std::tuple{field("status", &T::status, Default)};
};
