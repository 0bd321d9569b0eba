/*
 * Carries out the guest's calls on apps: opening one by its digest, running a frame, and dropping
 * it. An open passes the grant and the per-machine limits, has its image fetched and checked, and
 * is then handed to `AppInstance::spawn` through `apps.prepared`. A frame goes to the app's thread
 * as a request and waits for the one reply; frames share a budget of time and fuel per export
 * call, and one that does not fit is put off with its input kept. Failures travel as text, and the
 * same text gives the outcome recorded in the call statistics. `bodies` ties these functions to
 * the names the guest imports.
 */
#include "zemlar-workload/app_host.hpp"

#include "zemlar-workload/admit.hpp"
#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/exec.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/exec_local_bodies.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/nested_identity.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/run_trace.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/wait.hpp"

#include "base/sha256.hpp"
#include "obrixnet-wire/refusal.hpp"
#include "vortel-kernel/sites.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

using AppHostClock = std::chrono::steady_clock;

std::string app_host_refusal(ExecError::Kind kind, std::string detail) {
    return ExecError(kind, std::move(detail)).text();
}

std::string no_apps() { return app_host_refusal(ExecError::Kind::Unreachable, "this machine cannot run apps"); }

// The last `/`-separated piece of argv[0], "?" without one.
std::string app_trace_name(const std::vector<std::string>& argv) {
    if (argv.empty()) return "?";
    const std::string& first = argv.front();
    // "/bin/edit" gives "edit", and a name without a slash is kept whole.
    return first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
}

// Stops at 0, since an unsigned pool would otherwise wrap to a huge one.
uint64_t fuel_less(uint64_t pool, uint64_t burnt) { return pool > burnt ? pool - burnt : 0; }

// True only for a signed grant that leaves the App rung out; with no grant or an unsigned one the
// answer is false, in line with what `admit` lets through.
bool lacks_app_rung(RunHost& run) {
    const auto grant = Grant::current_arc(run.grant);
    return grant && grant->is_signed && !grant->rung(RungKind::App);
}

// The cheap checks come first: apps present, grant, limits, then environment and digest, and only
// then the fetch. Admission comes before the later checks, so an open that fails on a bad digest
// has already passed through the meter and used one of this call's opens.
std::expected<uint32_t, std::string> open_by_digest(RunHost& run, app::OpenArgs args) {
    MachineApps* apps = apps::of(run);
    if (!apps) return std::unexpected(no_apps());
    if (auto admitted = Grant::admit_call(run.grant, RungKind::App, 0); !admitted)
        return std::unexpected(std::move(admitted).error());
    const auto grant = Grant::current_arc(run.grant);
    if (auto refused = apps::admit_open(*apps, grant.get())) {
        // The refusal has just been counted, and this path never reaches `start`, which refreshes
        // the figures for the others.
        apps::refresh_stats(run);
        return std::unexpected(std::move(*refused));
    }
    // Whom the app writes as and what it may reach: these variables never reach it.
    auto files = LocalRun::identity(args.env, std::nullopt);
    if (!files) return std::unexpected(files.error().text());
    if (auto owners = owner_scope_from_env(args.env); !owners) return std::unexpected(owners.error().text());
    (void)env_flag_builds(args.env);
    auto sites = sites::from_run_env(args.env, sites::RunKind::app);
    if (!sites)
        return std::unexpected(app_host_refusal(
            ExecError::Kind::Io, "the machine could not say which sites this app may reach, so it was not opened"));

    const std::string digest_text = exec::normalized_digest(args.digest);
    const auto digest = exec::parse_digest(digest_text);
    if (!digest)
        return std::unexpected(app_host_refusal(ExecError::Kind::UnknownImage,
                                                exec::quoted_guest_text(digest_text) + " is not an app digest"));
    // A machine without a source gets an empty one, so the fetch and the secrets identity below
    // work on a real object either way.
    const std::shared_ptr<ComponentSource> held = apps->source ? apps->source : empty_component_source();
    auto bytes = exec::fetch_checked(*held, digest_text, *digest, args.kid, args.signature, grant.get(), "app");
    if (!bytes) return std::unexpected(std::move(bytes).error());
    if (!apps->runner->local->disk)
        return std::unexpected(
            app_host_refusal(ExecError::Kind::Io, "this machine has no disk to serve an app's files from"));

    const bool owner = files->is_owner();
    // Worked out while `args.env` and `files` are still whole; the call below moves both away.
    SecretIdentityOf identity = secrets::program_identity(args.env, *digest, *held, owner, run.in_look);
    return apps::start(run, *apps, std::move(*files), std::move(identity),
                       AppOpen{.bytes = std::move(*bytes),
                               .argv = std::move(args.argv),
                               .env = std::move(args.env),
                               .cwd = std::move(args.cwd),
                               .cols = args.cols,
                               .rows = args.rows,
                               .sites = sites::SiteList{std::move(*sites)}});
}

// Runs one frame or puts it off. The order matters: the per-call counters are brought up to date
// first, then the id is looked up, then the decision to run is made, and only a frame that runs
// takes the pending input.
std::expected<app::Frame, std::string> frame_once(MachineApps& apps, uint32_t id, app::FrameArgs args) {
    const uint32_t budget =
        frame_budget_ms(apps.call_deadline, AppHostClock::now(), apps.longest_frame_ms.value_or(kAppFrameBudgetMs));
    // The deadline stands for the export call: a different one means a new call, so the frame
    // count and fuel start afresh. Without a deadline there is nothing to tell calls apart, and
    // each frame is treated as the first of its call.
    if (!apps.call_deadline || apps.call_deadline != apps.frames_deadline) {
        apps.frames_deadline = apps.call_deadline;
        apps.frames_this_call = 0;
        apps.frame_fuel = MachineApps::kCallFuel;
    }
    auto it = apps.apps.find(id);
    if (it == apps.apps.end())
        return std::unexpected(
            app_host_refusal(ExecError::Kind::Trap, fmt::format("{} is not an app of this machine", id)));
    AppInstance& instance = *it->second;

    // The first frame of a call runs even with a budget of 0, so an app keeps moving however late
    // it is called. Later ones need the time floor and fuel for a whole frame, since the request
    // always grants `kAppFrameFuel`.
    const bool runs = apps.frames_this_call == 0 || (budget >= kFrameRunFloorMs && apps.frame_fuel >= kAppFrameFuel);
    // Input that would take the pending bytes past the cap is dropped whole, never cut in the
    // middle; the elapsed time is added in either case.
    if (!runs) {
        // No time or fuel for another frame in this call: the tick waits for the next one that runs.
        if (instance.pending_input.size() + args.input.size() <= kPendingInputCap)
            instance.pending_input.insert(instance.pending_input.end(), args.input.begin(), args.input.end());
        instance.pending_ms = saturating_add(instance.pending_ms, args.dt_ms);
        ++apps.frames_skipped;
        // Empty output and no exit: to the guest the app is still running.
        return app::Frame{.output = {}, .wake_ms = 0, .exit = std::nullopt};
    }
    ++apps.frames_this_call;
    ++apps.frames;
    // Input kept from skipped frames goes ahead of the new input, so the app reads it in the order
    // it was sent.
    std::vector<uint8_t> input = std::exchange(instance.pending_input, {});
    input.insert(input.end(), args.input.begin(), args.input.end());
    // The skipped time is added to this frame's and cleared: after two skipped ticks of 16 ms, a
    // third of 16 ms reaches the app as 48.
    AppFrameRequest request{.input = std::move(input),
                            .dt_ms = saturating_add(args.dt_ms, std::exchange(instance.pending_ms, 0)),
                            .fuel = kAppFrameFuel,
                            .reply = {},
                            .wait_ms = budget,
                            .cols = args.cols,
                            .rows = args.rows};
    // Taken before the send, which moves the request and its promise away.
    auto reply = request.reply.get_future();

    // The shared ending for a failed frame. It charges a full frame's fuel, because no usable
    // count came back, and removes the app from the table. The erase may destroy `instance`, so
    // the caller must return at once and not touch it again.
    auto failed = [&](std::string text) -> std::expected<app::Frame, std::string> {
        instance.ended = true;
        apps.frame_fuel = fuel_less(apps.frame_fuel, kAppFrameFuel);
        apps.apps.erase(id);
        return std::unexpected(std::move(text));
    };
    if (instance.ended) return failed(app_host_refusal(ExecError::Kind::Trap, "the app has ended"));
    if (!instance.frames->send(std::move(request)))
        return failed(app_host_refusal(ExecError::Kind::Trap, "the app's thread has gone"));
    // Let go in the middle of the frame: the app stops at its own next tick,
    // and what it answers then is the halt's doing, so the frame ends in the
    // halt's words whichever thread sees it first.
    if (!wait_on(reply)) return failed(app_halted_text());
    std::optional<AppFrameReply> got;
    try {
        // Throws `future_error` if the thread let go of the promise without a reply.
        got = reply.get();
    } catch (const std::future_error&) {
        return failed(app_host_refusal(ExecError::Kind::Trap, "the app stopped without answering"));
    }
    if (!*got) return failed(std::move(*got).error());
    // A good reply is charged what it burnt, not the full grant, which leaves room for more frames
    // in the same call.
    apps.frame_fuel = fuel_less(apps.frame_fuel, (*got)->fuel_used);
    // An exit value is passed on as it is; the entry stays in the table until the guest drops the
    // instance or a later frame fails.
    return app::Frame{.output = std::move((*got)->output), .wake_ms = (*got)->wake_ms, .exit = (*got)->exit};
}

} // namespace

namespace apps {

// The pointer is borrowed from the machine and must not outlive it. A non-null answer also
// promises a runner, which `open_by_digest` relies on when it reads `runner->local`.
MachineApps* of(RunHost& run) {
    // Without a runner this computer starts no apps for the machine.
    if (!run.machine || !run.machine->apps || !run.machine->apps->runner) return nullptr;
    return &*run.machine->apps;
}

// Gives the refusal text, or none when the open may go on. Each refusal is counted in
// `opens_refused`.
std::optional<std::string> admit_open(MachineApps& apps, const Grant* grant) {
    auto refuse = [&](std::string detail) {
        ++apps.opens_refused;
        return app_host_refusal(ExecError::Kind::CallCap, std::move(detail));
    };
    if (apps.opens_this_call >= kAppOpensPerCall)
        return refuse(fmt::format("at most {} apps open per console exchange", kAppOpensPerCall));
    // Counted before the two checks below, so an open refused for too many live apps or too little
    // memory still uses up one of the call's opens.
    ++apps.opens_this_call;
    // The default holds unless a signed grant's App rung names a `concurrent` other than 0; that
    // number may raise or lower it but is held to `kMostLiveApps`.
    uint32_t cap = kLiveApps;
    if (grant && grant->is_signed)
        if (const Rung* rung = grant->rung(RungKind::App); rung && rung->budget.concurrent != 0)
            cap = std::min(rung->budget.concurrent, kMostLiveApps);
    if (apps.apps.size() >= cap) return refuse(fmt::format("at most {} apps run at once on this machine", cap));
    if (apps.lender) {
        // The largest value that can be multiplied by 100, and so by 90, without wrapping.
        constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max() / 100;
        const uint64_t in_use = apps.lender->in_use.load();
        const uint64_t capacity = apps.lender->capacity;
        // Refuses from 90 percent of the capacity: with a capacity of 1,000, 899 in use passes and
        // 900 does not. Use too large to multiply is refused outright, and a capacity of 0 refuses
        // always.
        if (in_use > kMost || (capacity <= kMost && in_use * 100 >= capacity * 90))
            return refuse("this computer has no room for another app right now");
    }
    return std::nullopt;
}

void refresh_stats(RunHost& run) {
    // Asks for the apps only and not for a runner, unlike `of`, so the figures are kept up for a
    // machine that can start none.
    if (!run.machine || !run.machine->apps) return;
    const MachineApps& apps = *run.machine->apps;
    run.machine->app_stats = AppStats{.live = apps.apps.size(),
                                      .frames = apps.frames,
                                      .frames_skipped = apps.frames_skipped,
                                      .memory_bytes = apps.lender ? apps.lender->in_use.load() : 0,
                                      .refused = apps.opens_refused};
}

// Gathers what the app thread needs from the run, leaves it in `apps.prepared` and calls `spawn`,
// which takes it from there. The two must stay together, as `spawn` refuses an open that finds
// nothing prepared.
std::expected<uint32_t, std::string> start(RunHost& run, MachineApps& apps, RunFiles files, SecretIdentityOf secrets,
                                           AppOpen open) {
    auto prepared = std::make_shared<PreparedApp>();
    prepared->files = std::move(files);
    prepared->trace = run.trace;
    prepared->log_rate = run.log_rate;
    // Moves the site list out of `open`, so it must come before `open` itself is handed on.
    prepared->door = exec::run_door(run, std::move(open.sites));
    // Without a context `secrets` stays null, which tells the app's side that there are none.
    if (auto context = secrets::identity_for_run(apps.runner->local->secrets, std::move(secrets))) {
        prepared->secrets = std::make_shared<SecretRun>();
        prepared->secrets->context = std::move(context);
        prepared->secrets->trace = run.trace;
    }
    apps.prepared = std::move(prepared);
    auto answer = AppInstance::spawn(apps, std::move(open));
    // Done after success and failure alike, since `spawn` may have counted a refusal.
    refresh_stats(run);
    return answer;
}

// The statistics are fed for each open; the trace entry is added only when the run has a buffer. A
// verdict left at its default stands for an open that worked.
void record_open(RunHost& run, std::string_view name, MonotonicInstant started,
                 const std::expected<uint32_t, std::string>& answer) {
    TraceStats::observe_call(run, CallFamily::AppOpen, started,
                             answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error()));
    if (!run.trace) return;
    AppOpenVerdict verdict;
    if (!answer) verdict = {AppOpenVerdict::Kind::Refused, answer.error()};
    run.trace->push(trace::app_open(name, verdict));
}

} // namespace apps

namespace app {

std::expected<uint32_t, std::string> open(RunHost& run, OpenArgs args) {
    const MonotonicInstant started = run.clocks.monotonic();
    // Copied out first, because the next line gives `args` away and the name is still needed for
    // the trace.
    const std::string name = app_trace_name(args.argv);
    auto answer = open_by_digest(run, std::move(args));
    apps::record_open(run, name, started, answer);
    return answer;
}

std::expected<Frame, std::string> frame(RunHost& run, uint32_t id, FrameArgs args) {
    const MonotonicInstant started = run.clocks.monotonic();
    EgressHost::settle(run);
    MachineApps* apps = apps::of(run);
    // The answer when neither branch below applies, that is, when `of` found no apps.
    std::expected<Frame, std::string> answer = std::unexpected(no_apps());
    if (apps && lacks_app_rung(run)) {
        // A grant can change while an app is open, so the rung is checked again on each frame;
        // once it is gone, the next frame ends the app.
        apps->apps.erase(id);
        answer = std::unexpected(std::string(rung_refusal(RungKind::App)));
    } else if (apps) {
        answer = frame_once(*apps, id, std::move(args));
        apps::refresh_stats(run);
    }
    TraceStats::observe_call(run, CallFamily::AppFrame, started,
                             answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error()));
    return answer;
}

// Works without a runner, so a handle can be given up at any time. An id that a failed frame
// already removed is simply not found.
void drop(RunHost& run, uint32_t id) {
    if (!run.machine || !run.machine->apps) return;
    run.machine->apps->apps.erase(id);
    apps::refresh_stats(run);
}

// The fields go by position, so their order here has to match the guest's record: output, wake
// time, exit.
Val frame_val(Frame frame) {
    return Val::record({Val::bytes(std::move(frame.output)), Val::u64(frame.wake_ms),
                        frame.exit ? Val::some(Val::u8(*frame.exit)) : Val::none()});
}

// Builds the table before the guest's real resource type is known. The open body and `bound` share
// one `instance` object; `bound` fills it in, and has to run before an open hands out a handle of
// that type.
ChargedBodies bodies() {
    auto instance = std::make_shared<wasm::canon::ResourceType>();
    ChargedBodies b;
    auto& t = b.table;
    t.functions["[static]instance.open"] = [instance](RunHost& run, std::span<Val> p,
                                                      std::span<Val> out) -> wasm::Result<void> {
        // Declared here so that it outlives the view `list_bytes` gives back; the bytes are copied
        // into `args` before the body returns.
        std::vector<uint8_t> room;
        const auto signature = list_bytes(p[2], room);
        OpenArgs args{.digest = p[0].as_string(),
                      .kid = p[1].as_string(),
                      .signature = {signature.begin(), signature.end()},
                      .argv = string_list_of(p[3]),
                      .env = env_list_of(p[4]),
                      .cwd = p[5].as_string(),
                      .cols = uint16_t(p[6].as_u64()),
                      .rows = uint16_t(p[7].as_u64())};
        auto opened = open(run, std::move(args));
        // A refused open is an ordinary error value for the guest. The body itself still returns
        // success, so the guest is not trapped.
        out[0] = opened ? Val::ok(Val::own(*instance, *opened)) : Val::err(Val::string(std::move(opened).error()));
        return {};
    };
    t.functions["[method]instance.frame"] = [](RunHost& run, std::span<Val> p,
                                               std::span<Val> out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        const auto input = list_bytes(p[1], room);
        // The handle's `rep` is the app's id in the table, the same number that open wrapped with
        // `Val::own`.
        auto answer = frame(run, p[0].rep(),
                            FrameArgs{.input = {input.begin(), input.end()},
                                      .dt_ms = p[2].as_u64(),
                                      .cols = uint16_t(p[3].as_u64()),
                                      .rows = uint16_t(p[4].as_u64())});
        out[0] = answer ? Val::ok(frame_val(std::move(*answer))) : Val::err(Val::string(std::move(answer).error()));
        return {};
    };
    // Runs when the guest gives up its handle, which ends an app that is still open.
    t.drops["instance"] = [](RunHost& run, uint32_t id) { drop(run, id); };
    b.bound = [instance](const BoundResources& types) {
        if (auto it = types.find("instance"); it != types.end()) *instance = it->second;
    };
    return b;
}

} // namespace app

} // namespace zemlar_workload
