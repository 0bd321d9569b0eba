/*
 * Opens an app from an image on the machine's own disk and adds that opening to the `exec-local`
 * bodies. An open has to pass the grant, the live-app limits and the settings read from `env`
 * before the disk is touched. The image is then read and checked on a program thread, and its
 * bytes go to the same start that opens by digest use. Failures travel back as text, and the
 * outcome is recorded either way. The body wraps the new id in a handle whose type is filled in
 * later, when the resources are bound.
 */
#include "zemlar-workload/app_local.hpp"

#include "zemlar-workload/app_host.hpp"
#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/exec_local_bodies.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/nested_identity.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secrets/names.hpp"

#include "base/sha256.hpp"
#include "vortel-kernel/sites.hpp"

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

std::string local_app_refusal(ExecError::Kind kind, std::string detail) {
    return ExecError(kind, std::move(detail)).text();
}

// The image's bytes and the name it keeps secrets under.
struct ReadApp {
    std::vector<uint8_t> bytes;
    std::optional<std::string> name;
};

std::expected<uint32_t, std::string> open_app_from_disk(RunHost& run, LocalAppArgs args) {
    MachineApps* apps = apps::of(run);
    if (!apps) return std::unexpected(local_app_refusal(ExecError::Kind::Unreachable, "this machine cannot run apps"));
    if (auto admitted = Grant::admit_call(run.grant, RungKind::App, 0); !admitted)
        return std::unexpected(std::move(admitted).error());
    // `admit_open` counts the open before it checks the limits, so a refused open is still counted
    // against the call, and nothing below takes the count back when a later step fails.
    if (auto refused = apps::admit_open(*apps, Grant::current_arc(run.grant).get())) {
        apps::refresh_stats(run);
        return std::unexpected(std::move(*refused));
    }
    auto files = LocalRun::identity(args.env, std::nullopt);
    if (!files) return std::unexpected(files.error().text());
    auto sites = sites::from_run_env(args.env, sites::RunKind::app);
    if (!sites)
        return std::unexpected(local_app_refusal(
            ExecError::Kind::Io, "the machine could not say which sites this app may reach, so it was not opened"));
    // The scope itself is dropped; the call is here so that owner settings it rejects refuse the
    // open before the image is read.
    if (auto owners = owner_scope_from_env(args.env); !owners) return std::unexpected(owners.error().text());
    const ExecLocalHost& local = *apps->runner->local;
    if (!local.disk)
        return std::unexpected(local_app_refusal(ExecError::Kind::Io, "this machine has no disk to run an app from"));

    auto read = on_program_thread([&]() -> std::expected<ReadApp, std::string> {
        auto reader = local.disk();
        auto bytes = exec_local::read_image(*reader, files->writer, files->fixed_clock_ms, args.cwd, args.path);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        auto image = check_image_kind(*local.programs.images, *bytes, ImageKind::App, args.path);
        if (!image) return std::unexpected(std::move(image).error());
        // The name is worked out from the bytes, so this has to come before they are moved into
        // the result.
        auto name = secrets::program_name(*bytes, args.path);
        return ReadApp{std::move(*bytes), std::move(name)};
    });
    if (!read) return std::unexpected(std::move(read).error());

    // The digest needs `read->bytes` and the identity needs `files`, so both are made before
    // `apps::start` takes those two by move.
    BuiltMemo memo(local.built, base::sha256(read->bytes));
    SecretIdentityOf identity = secrets::identity_for_disk_run(read->name, files->is_owner(), run.in_look, memo);
    (void)env_flag_builds(args.env);
    return apps::start(run, *apps, std::move(*files), std::move(identity),
                       AppOpen{.bytes = std::move(read->bytes),
                               .argv = std::move(args.argv),
                               .env = std::move(args.env),
                               .cwd = std::move(args.cwd),
                               .cols = args.cols,
                               .rows = args.rows,
                               .sites = sites::SiteList{std::move(*sites)}});
}

} // namespace

namespace exec_local {

std::expected<uint32_t, std::string> open_app(RunHost& run, LocalAppArgs args) {
    const MonotonicInstant started = run.clocks.monotonic();
    // With argv {"top", "-d"} the recorded name is made from "top"; with an empty argv, or {""},
    // no name is passed and only the path is left to go by. Both are read before `args` is moved
    // into the open.
    const bool unnamed = args.argv.empty() || args.argv.front().empty();
    const std::string name =
        program_display_name(unnamed ? std::nullopt : std::optional<std::string_view>(args.argv.front()), args.path);
    auto answer = open_app_from_disk(run, std::move(args));
    apps::record_open(run, name, started, answer);
    return answer;
}

} // namespace exec_local

ChargedBodies with_local_app_opens(ChargedBodies bodies) {
    // The handle's type is not known yet when the body is built. Both lambdas share this holder,
    // so what `bound` writes into it is what later opens use.
    auto instance = std::make_shared<wasm::canon::ResourceType>();
    bodies.table.functions["open-app"] = [instance](RunHost& run, std::span<Val> p,
                                                    std::span<Val> out) -> wasm::Result<void> {
        LocalAppArgs args{.path = p[0].as_string(),
                          .argv = string_list_of(p[1]),
                          .env = env_list_of(p[2]),
                          .cwd = p[3].as_string(),
                          .cols = uint16_t(p[4].as_u64()),
                          .rows = uint16_t(p[5].as_u64())};
        auto opened = exec_local::open_app(run, std::move(args));
        // A failed open is an `err` value for the guest; the host call itself still succeeds, so
        // the guest does not trap.
        out[0] = opened ? Val::ok(Val::own(*instance, *opened)) : Val::err(Val::string(std::move(opened).error()));
        return {};
    };
    // The earlier hook is kept and runs first, so wrapping the bodies loses none of their own
    // binding. Without an "instance" entry the holder stays as it was.
    bodies.bound = [instance, earlier = std::move(bodies.bound)](const BoundResources& types) {
        if (earlier) earlier(types);
        if (auto it = types.find("instance"); it != types.end()) *instance = it->second;
    };
    return bodies;
}

} // namespace zemlar_workload
