/*
 * Builds the feature lists a guest reads to learn what its run can do. Each list starts from fixed
 * names and gains further ones from the state of the run: a service's from its fabric, mailbox,
 * clock, grant and stream link, a program's from its clocks, worker cap, secret store and owner
 * flag. Nothing is stored, so each call reflects the run as it stands then.
 */
#include "zemlar-workload/host_info.hpp"

#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/run_host.hpp"

namespace zemlar_workload::host_info {

namespace {

// A real back end is offered when the grant, if signed, holds its rung; an
// unsigned grant or none asks for no rung.
bool offered(bool real, const GrantContext& grant, RungKind kind) {
    if (!real) return false;
    return !(grant.grant && grant.grant->is_signed) || grant.grant->rung(kind) != nullptr;
}

} // namespace

std::string_view version() { return executor_version; }

std::vector<std::string> service_features(const RunHost& run, std::optional<StreamLink> link) {
    std::vector<std::string> out = {"host-info", "refusals", "kv", "kv-typed", "usage"};
    // Kept in a variable because `fabric-stream` below depends on it too; when true it also proves
    // `run.fabric` is set, which that dereference needs.
    const bool fabric = offered(run.fabric && run.fabric->is_real(), run.grant, RungKind::Fabric);
    if (fabric) out.emplace_back("fabric");
    if (offered(run.mailbox && run.mailbox->is_real(), run.grant, RungKind::Mail)) out.emplace_back("mail");
    if (wall_clock::now_unix_ms(run.clocks) != 0) out.emplace_back("wall-clock");
    if (link) {
        if (link->body_stream) out.emplace_back("body-stream");
        if (fabric && run.fabric->carries_streams()) out.emplace_back("fabric-stream");
    }
    return out;
}

std::vector<std::string> program_features(const ProgramRun& run) {
    std::vector<std::string> out = {"host-info", "refusals", "program-fs", "program-fs-ranged", "program-io"};
    // A pinned time wins over the computer's clock even when it is 0, so a run pinned to 0 does
    // not list `wall-clock`.
    if (run.pinned_wall_ms.value_or(wall_clock::now_unix_ms(run.clocks)) != 0) out.emplace_back("wall-clock");
    if (run.worker_cap.value_or(0) != 0) out.emplace_back("workers");
    for (std::string_view always : {"trace", "program-fs-scoped", "shelf-signatures", "gpu"})
        out.emplace_back(always);
    if (run.secrets_available) out.emplace_back("secrets");
    if (run.owner_apps_flag && run.owner_apps_flag()) out.emplace_back("surfaces");
    return out;
}

} // namespace zemlar_workload::host_info
