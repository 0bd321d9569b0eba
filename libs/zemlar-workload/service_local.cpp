/*
 * Opens a service from an image on the machine's own disk and offers that to guests as
 * `open-service`. The guest's values become `LocalServiceArgs`, `open_service` times the attempt,
 * and `open_from_disk` admits it, reads and checks the image, settles identity and sites from the
 * environment, then hands over to `services::start`. A failure at any step comes back as text,
 * which is both recorded as the call's outcome and returned to the guest.
 */
#include "zemlar-workload/service_local.hpp"

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/exec_local_bodies.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/nested_identity.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secrets/names.hpp"
#include "zemlar-workload/service.hpp"
#include "zemlar-workload/svc_host.hpp"

#include "base/sha256.hpp"
#include "obrixnet-wire/refusal.hpp"
#include "vortel-kernel/sites.hpp"

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

std::string local_service_refusal(ExecError::Kind kind, std::string detail) {
    return ExecError(kind, std::move(detail)).text();
}

// The image's bytes and the name it keeps secrets under, read as the owner.
struct ReadService {
    std::vector<uint8_t> bytes;
    std::optional<std::string> name;
};

std::expected<uint32_t, std::string> open_from_disk(RunHost& run, LocalServiceArgs args) {
    MachineServices* services = services::of(run);
    if (!services)
        return std::unexpected(local_service_refusal(ExecError::Kind::Unreachable, "this machine cannot run services"));
    // Admitted with 0 bytes and ahead of the disk read, so a call the grant refuses never touches
    // the image.
    if (auto admitted = Grant::admit_call(run.grant, RungKind::Exec, 0); !admitted)
        return std::unexpected(std::move(admitted).error());
    // The sense is reversed from the line above: a value here is the refusal, and an empty result
    // means go on.
    if (auto refused = services::admit_open(*services)) return std::unexpected(std::move(*refused));
    if (!services->runner->local->disk)
        return std::unexpected(
            local_service_refusal(ExecError::Kind::Io, "this machine has no disk to root a service's files in"));
    const ExecLocalHost& local = *services->runner->local;

    // The lambda borrows `local` and `args` by reference; that holds because the call hands back
    // the finished result, so this frame outlives the work.
    auto read = on_program_thread([&]() -> std::expected<ReadService, std::string> {
        auto reader = local.disk();
        auto bytes = exec_local::read_image(*reader, nullptr, std::nullopt, "/", args.path);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        auto image = check_image_kind(*local.programs.images, *bytes, ImageKind::Service, args.path);
        if (!image) return std::unexpected(std::move(image).error());
        // The name is worked out from the bytes, so this must come before they are moved into the
        // result.
        auto name = secrets::program_name(*bytes, args.path);
        return ReadService{std::move(*bytes), std::move(name)};
    });
    if (!read) return std::unexpected(std::move(read).error());

    // Whom the service writes as: the identity variables never reach it.
    auto files = LocalRun::identity(args.env, std::nullopt);
    if (!files) return std::unexpected(files.error().text());
    // Read here but tested after the sites, so when both fail the caller hears about the sites.
    auto owners = owner_scope_from_env(args.env);
    auto sites = sites::from_run_env(args.env, sites::RunKind::service);
    if (!sites)
        return std::unexpected(local_service_refusal(
            ExecError::Kind::Io,
            "the machine could not say which sites this service may reach, so it was not started"));
    if (!owners) return std::unexpected(owners.error().text());
    (void)env_flag_builds(args.env);

    // The hash needs the bytes and `is_owner` needs `files`; both are moved away in the call to
    // `services::start`, so these two lines have to stay above it.
    BuiltMemo memo(local.built, base::sha256(read->bytes));
    SecretIdentityOf identity = secrets::identity_for_disk_run(read->name, files->is_owner(), run.in_look, memo);
    return services::start(run, *services, {std::move(*files), std::move(identity)},
                           ServiceStart{.bytes = std::move(read->bytes),
                                        .argv = std::move(args.argv),
                                        .env = std::move(args.env),
                                        .root = std::move(args.root),
                                        .sites = sites::SiteList{std::move(*sites)}});
}

} // namespace

namespace exec_local {

std::expected<uint32_t, std::string> open_service(RunHost& run, LocalServiceArgs args) {
    // Taken before any work, so the recorded time covers the image read and the boot, for refused
    // opens as well as good ones.
    const MonotonicInstant started = run.clocks.monotonic();
    auto answer = open_from_disk(run, std::move(args));
    TraceStats::observe_call(run, CallFamily::SvcOpen, started,
                             answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error()));
    return answer;
}

} // namespace exec_local

ChargedBodies exec_local_service_bodies() {
    // A slot shared by the two lambdas below: `bound` fills it with the resource type and
    // `open-service` reads it on each call. Binding therefore has to come before the first open,
    // or the handle is made with the empty type.
    auto instance = std::make_shared<wasm::canon::ResourceType>();
    ChargedBodies b{exec_local_bodies(), {}};
    // Sets this one entry in the table from `exec_local_bodies`; the other entries stay as they
    // came.
    b.table.functions["open-service"] = [instance](RunHost& run, std::span<Val> p,
                                                   std::span<Val> out) -> wasm::Result<void> {
        LocalServiceArgs args{
            .path = p[0].as_string(), .argv = string_list_of(p[1]), .env = env_list_of(p[2]), .root = p[3].as_string()};
        auto opened = exec_local::open_service(run, std::move(args));
        // A refusal travels to the guest as an error value while the host call itself succeeds, so
        // the guest can read the text and carry on.
        out[0] = opened ? Val::ok(Val::own(*instance, *opened)) : Val::err(Val::string(std::move(opened).error()));
        return {};
    };
    b.bound = [instance](const BoundResources& types) {
        // When the name isn't among the bound types, the slot keeps what it had.
        if (auto it = types.find("service-instance"); it != types.end()) *instance = it->second;
    };
    return b;
}

} // namespace zemlar_workload
