/*
 * Admits, prepares and runs one program from a machine's disk, then stores what the machine may
 * ask about afterwards. The timed entry point wraps run_local, which admits the run, gathers
 * limits and links into a LocalRunRequest and hands that to local_run_body on a program thread.
 * That half reads, checks and hashes the image, opens the file view, settles identities and starts
 * the program. MachineExec carries the state between calls: admission clears its last run and
 * counts against the exchange, keep_last_run fills it, and the two last_* calls empty it.
 */
#include "zemlar-workload/exec_local.hpp"

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/qv_reader.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/run_trace.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets/names.hpp"
#include "zemlar-workload/secrets/run_links.hpp"
#include "zemlar-workload/surfaces/host.hpp"

#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "obrixnet-wire/refusal.hpp"
#include "vortel-kernel/built/list.hpp"
#include "vortel-kernel/sites.hpp"
#include "vortel-qv/list_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {

namespace {

using obrixnet::ExecError;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kExecLocalLog = "zemlar_workload::exec_local";
constexpr std::string_view kOwnerScopeVariable = "VORTEL_OWNER_SCOPE";
constexpr uint32_t kNoExchangeDeadlineMs = 30'000;
constexpr int64_t kDeadlineMarginMs = 250;
// Counted in decoded characters, so a label can take more bytes than this.
constexpr size_t kLabelChars = 160;

std::string exec_refusal(ExecError::Kind kind, std::string detail) { return ExecError(kind, std::move(detail)).text(); }

// Every step of the call up to the program thread; the first refusal ends it.
std::expected<Outcome, std::string> run_local(RunHost& run, LocalRunArgs args) {
    // Admission goes first because it takes the machine's own entries out of args.env; what is
    // left there is what the program gets to see.
    auto admitted = exec::admit_program_run(run, args.env, args.stdin_bytes.size());
    if (!admitted) return std::unexpected(std::move(admitted).error());
    MachineParts* parts = admitted->parts;
    MachineExec& exec = *admitted->exec;
    // Taken before args moves into the request below, since the log line, the trace and the
    // owner's apps still need it.
    const std::string name = program_display_name(
        args.argv.empty() ? std::nullopt : std::optional<std::string_view>(args.argv.front()), args.path);
    std::optional<ProfileRequest> profile;
    // Two layers: an empty optional means no profile was asked for, while an error inside it ends
    // the call. By then the run already counts against the exchange.
    if (auto asked = profile::request_from_env(args.env)) {
        if (!*asked) return std::unexpected("exec_refused: " + asked->error());
        profile = std::move(**asked);
    }
    const ExecLocalHost* host = exec.local.get();
    if (!host || !host->disk)
        return std::unexpected(exec_refusal(ExecError::Kind::Io, "this machine has no disk to run a program from"));

    // args and admitted->files are moved out here, so from now on they are read through request.
    // The deadline is worked out at this point, after admission has spent its share of the
    // exchange.
    LocalRunRequest request{
        .args = std::move(args),
        .files = std::move(admitted->files),
        .limits = {.fuel_per_call = kDefaultFuel,
                   .memory_bytes = kDefaultMemoryBytes,
                   .deadline_ms = exec::run_deadline_ms(exec, Clock::now())},
        .in_look = run.in_look,
        .context = {},
        .trace = run.trace,
    };
    // The trace is held twice on purpose: local_run_body moves context into the program call and
    // afterwards still needs request.trace for the secret run.
    request.context.trace = run.trace;
    request.context.profile = std::move(profile);
    if (parts->apps) request.context.memory_ceiling = parts->apps->lender;
    request.context.door = exec::run_door(run, std::move(admitted->sites));
    request.context.keeper = secrets_run::keeper_links(*parts, request.limits.deadline_ms.value_or(kDefaultDeadlineMs));
    request.context.vault = secrets_run::vault_access(*parts, request.files.is_owner(), run.in_look);
    request.context.interrupt = exec.interrupt;
    request.context.log_rate = run.log_rate;
    if (parts->surfaces) request.context.owner_apps = surfaces::for_program_run(*parts->surfaces, name, run.in_look);

    // A second owner of the list, taken before request is moved away. The run's file view is
    // opened with the same list, and keep_last_run reads it once the program has ended.
    const std::shared_ptr<DenialList> denials = request.files.denials;
    auto done = on_program_thread([&] { return local_run_body(*host, std::move(request)); });
    // An error here means no program ran, so nothing is kept and the last run stays as admission
    // cleared it. A program that ran and failed arrives as a report instead.
    if (!done) return std::unexpected(std::move(done).error());

    RunReport& report = done->report;
    base::log::debug(kExecLocalLog,
                     "a machine ran a program from its own disk program={} fuel_used={} duration_ms={} ok={} "
                     "interrupted={}",
                     name, report.fuel_used, whole_ms(report.elapsed), bool(report.result), report.interrupted);
    // Log and trace come before keep_last_run, which may move the printed bytes out of the report.
    if (run.trace) run.trace->push(trace::prog_run(name, done->digest, report));
    exec::keep_last_run(exec, report, denials);
    if (!report.result) return std::unexpected(report.result.error().text());
    return std::move(*report.result);
}

} // namespace

std::shared_ptr<const ExecLocalHost> exec_local_host(const WorkloadEngine& engine,
                                                     const std::shared_ptr<KvNamespace>& disk,
                                                     const KernelMounts& mounts) {
    if (!engine.program_worlds) return nullptr;
    auto host = std::make_shared<ExecLocalHost>();
    host->programs = ProgramHost{.worlds = engine.program_worlds,
                                 .images = qv_image_reader(engine.program_worlds->qv_shell->shells),
                                 .slots = engine.run_slots,
                                 .accel_link = nullptr};
    // The cast gives null for a missing disk or another kind of namespace; host->disk then stays
    // empty, and run_local refuses each run with "no disk". The function captures its own copies
    // of the file handle and mounts, not the namespace pointer.
    if (const auto* file = dynamic_cast<const DiskNamespace*>(disk.get()))
        host->disk = [machine_disk = file->file(), mounts]() -> std::unique_ptr<FsOpener> {
            return std::make_unique<DiskFsOpener>(machine_disk, std::vector<std::string>{}, nullptr, mounts.facts,
                                                  mounts.net);
        };
    // Differs from the opener above by the built list, which is made anew for the given publisher
    // on each call and writes to the same disk file.
    if (const auto* file = dynamic_cast<const DiskNamespace*>(disk.get()))
        host->build_disk = [machine_disk = file->file(), mounts](const std::array<uint8_t, 16>& publisher) {
            return std::make_unique<DiskFsOpener>(machine_disk, std::vector<std::string>{},
                                                  std::make_shared<vortel_kernel::built::StoreBuiltList>(
                                                      std::make_shared<DiskStore>(machine_disk), publisher),
                                                  mounts.facts, mounts.net);
        };
    return host;
}

namespace exec {

// Counts before looking at the input, so a run refused for its size still uses one of the eight.
// The eighth call finds 7 and passes; the ninth finds 8 and is refused without counting. Input of
// exactly 1,048,576 bytes is accepted.
std::optional<std::string> admit_console_run(MachineExec& exec, uint64_t stdin_length) {
    if (exec.runs_this_call >= kRunsPerExchange)
        return exec_refusal(ExecError::Kind::CallCap,
                            fmt::format("at most {} programs run per console exchange", kRunsPerExchange));
    ++exec.runs_this_call;
    if (stdin_length > kStdinCap)
        return exec_refusal(ExecError::Kind::TooLarge,
                            fmt::format("standard input is {} bytes; the cap is {}", stdin_length, kStdinCap));
    return std::nullopt;
}

std::expected<AdmittedRun, std::string> admit_program_run(RunHost& run, EnvList& env, uint64_t stdin_length) {
    MachineParts* parts = run.machine.get();
    if (!parts || !parts->exec)
        return std::unexpected(exec_refusal(ExecError::Kind::Unreachable, "this machine cannot run programs"));
    MachineExec& exec = *parts->exec;
    // From here an earlier run's failure can no longer be handed over.
    exec.last = {};

    // Asked before the count, so a call the grant refuses does not use up one of the exchange's
    // runs.
    if (auto admitted = Grant::admit_call(run.grant, RungKind::Exec, 0); !admitted)
        return std::unexpected(std::move(admitted).error());
    if (auto refused = admit_console_run(exec, stdin_length)) return std::unexpected(*refused);
    auto files = LocalRun::identity(env, std::nullopt);
    if (!files) return std::unexpected(files.error().text());
    // The owner's apps and the internet are reached through hosts that take
    // no nested runs yet; a list the machine could not write still stops the run.
    if (auto owners = owner_scope_from_env(env); !owners) return std::unexpected(owners.error().text());
    // Whatever the reason, the caller gets one fixed sentence; an unreadable site list stops the
    // run rather than letting it start with none.
    auto sites = sites::from_run_env(env, sites::RunKind::program);
    if (!sites)
        return std::unexpected(exec_refusal(
            ExecError::Kind::Io, "the machine could not say which sites this program may reach, so it was not run"));
    // parts and exec are borrowed from run.machine, so an AdmittedRun must not outlive the machine
    // that run holds.
    return AdmittedRun{parts, &exec, std::move(*files), sites::SiteList{std::move(*sites)}};
}

// Without a machine the door keeps its sites and trace, but has no egress host and an empty name.
sockets::RunDoor run_door(RunHost& run, sites::SiteList sites) {
    sockets::RunDoor door{.egress = nullptr, .sites = std::move(sites), .machine = {}, .trace = run.trace};
    if (!run.machine) return door;
    door.egress = EgressHost::for_run(run.machine->egress, run.grant, run.in_look, run.trace.get());
    door.machine = run.machine->name;
    return door;
}

// Sets a failure only when the run failed and printed something, and never clears an old one: it
// relies on admission having done that. The refused paths are replaced after every finished run, a
// successful one too. The printed bytes are moved, so the report must not be asked for them again.
void keep_last_run(MachineExec& exec, RunReport& report, const std::shared_ptr<DenialList>& denials) {
    if (!report.result && report.printed)
        exec.last.failure = MachineExec::Failure{report.printed->status, std::move(report.printed->stdout_bytes),
                                                 std::move(report.printed->stderr_bytes)};
    exec.last.denials = denials ? denials->take() : std::vector<DenialList::Entry>{};
}

// With 10,000 ms left the run gets 9,750. With 100 ms left, 100 - 250 is raised to 0 and then to
// the minimum of 50, as it is for a deadline already past. A run can therefore be given slightly
// more time than the exchange has.
uint32_t run_deadline_ms(const MachineExec& exec, Clock::time_point now) {
    if (!exec.exchange_deadline) return kNoExchangeDeadlineMs;
    const int64_t left =
        *exec.exchange_deadline > now
            ? std::chrono::duration_cast<std::chrono::milliseconds>(*exec.exchange_deadline - now).count()
            : 0;
    const int64_t less = std::max<int64_t>(left - kDeadlineMarginMs, 0);
    // Capped before the cast, because a larger 64-bit value would wrap to a short deadline.
    const int64_t capped = std::min<int64_t>(less, std::numeric_limits<uint32_t>::max());
    return std::max<uint32_t>(uint32_t(capped), kMinDeadlineMs);
}

} // namespace exec

// Every matching entry leaves env, even when the call ends in a refusal. No entry means an empty
// list; two or more are refused, since nothing tells which of them to believe.
std::expected<std::vector<OwnerMethod>, ExecError> owner_scope_from_env(EnvList& env) {
    std::vector<std::string> values;
    std::erase_if(env, [&values](const auto& entry) {
        if (entry.first != kOwnerScopeVariable) return false;
        values.push_back(entry.second);
        return true;
    });
    if (values.empty()) return std::vector<OwnerMethod>{};
    // The error made for duplicates only marks the failure; its text is dropped for the sentence
    // below.
    auto lines = values.size() == 1 ? qv::owner_lines_from_text(values.front())
                                    : std::expected<std::vector<qv::OwnerLine>, std::string>(std::unexpected(""));
    if (!lines)
        return std::unexpected(
            ExecError(ExecError::Kind::Io,
                      "the machine could not say which of your apps this program may reach, so it was not run"));
    std::vector<OwnerMethod> out;
    for (auto& line : *lines)
        out.push_back({std::move(line.app), std::move(line.scope), std::move(line.method)});
    return out;
}

// Each control character, line breaks and tabs included, becomes one blank, so "a\nb" gives "a b".
// Cutting happens between decoded characters, never within one.
std::string clean_label(std::string_view text) {
    std::string out;
    size_t chars = 0;
    for (size_t at = 0; at < text.size() && chars < kLabelChars; ++chars) {
        const base::Utf8Char c = base::decode_utf8(text, at);
        at += c.length;
        base::append_utf8(out, c.cp < 0x20 || (c.cp >= 0x7f && c.cp <= 0x9f) ? U' ' : c.cp);
    }
    return out;
}

// The prefix "local " counts towards the limit, which leaves 154 characters for the name. An empty
// name is treated as none.
std::string local_label(std::optional<std::string_view> name) {
    return clean_label(fmt::format("local {}", name && !name->empty() ? *name : std::string_view("program")));
}

// Requires host.disk to be set, which run_local checks before it starts the thread.
std::expected<LocalRunDone, std::string> local_run_body(const ExecLocalHost& host, LocalRunRequest request) {
    LocalRunArgs& args = request.args;
    auto reader = host.disk();
    auto bytes =
        exec_local::read_image(*reader, request.files.writer, request.files.fixed_clock_ms, args.cwd, args.path);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto image = check_image_kind(*host.programs.images, *bytes, ImageKind::Program, args.path);
    if (!image) return std::unexpected(std::move(image).error());
    // Hashed from the same buffer that was checked and is run below, so a file rewritten in the
    // meantime cannot part the digest from the program.
    const Digest digest = base::sha256(*bytes);

    auto opener = host.disk();
    auto view = program_fs::open_for_run(
        *opener, RunFsConfig{request.files.fixed_clock_ms, request.files.writer, request.files.denials}, "/");
    if (!view) return std::unexpected(view.error().text());

    // Who the run is, settled before it starts; a refusal here is what the
    // program's own secrets and keeper calls answer.
    // The same name the machine's own secret calls find for this file.
    const std::optional<std::string> name = secrets::program_name(*bytes, args.path);
    const bool owner = request.files.is_owner();
    // One memo serves both lookups below, so secrets and keeper judge the same digest.
    BuiltMemo memo(host.built, digest);
    auto identity = secrets::identity_for_disk_run(name, owner, request.in_look, memo);
    KeeperIdentity keeper = keeper::identity_for_disk_run(name, owner, request.in_look, &memo);
    // Has to happen before context is moved into the call, or the keeper links would go without
    // their asker.
    request.context.keeper = secrets_run::with_asker(std::move(request.context.keeper), std::move(keeper));

    ProgramCall call;
    call.bytes = *bytes;
    call.digest = digest;
    call.argv = std::move(args.argv);
    call.env = std::move(args.env);
    call.stdin_bytes = std::move(args.stdin_bytes);
    call.cwd = std::move(args.cwd);
    call.limits = request.limits;
    call.view = std::move(*view);
    call.context = std::move(request.context);
    // When no context comes back, call.secret_run stays null.
    if (auto context = secrets::identity_for_run(host.secrets, std::move(identity))) {
        call.secret_run = std::make_shared<SecretRun>();
        call.secret_run->context = std::move(context);
        call.secret_run->trace = request.trace;
    }
    RunReport report = ProgramRun::run(host.programs, std::move(call));
    return LocalRunDone{std::move(report), base::hex(digest)};
}

namespace exec_local {

std::expected<Outcome, std::string> run(RunHost& run, LocalRunArgs args) {
    const MonotonicInstant started = run.clocks.monotonic();
    auto answer = run_local(run, std::move(args));
    // A refusal is classed by its text, so rewording an exec_* sentence can change how the call is
    // counted. Refused calls are timed and counted like the others.
    const CallOutcome outcome = answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error());
    TraceStats::observe_call(run, CallFamily::ExecLocalRun, started, outcome);
    return answer;
}

std::optional<Outcome> last_failure(RunHost& run) {
    if (!run.machine || !run.machine->exec) return std::nullopt;
    // The exchange leaves nothing behind, so a second question gets none. None is also the answer
    // after a run that succeeded, printed nothing or was refused at admission.
    auto failure = std::exchange(run.machine->exec->last.failure, std::nullopt);
    if (!failure) return std::nullopt;
    return Outcome{failure->status, std::move(failure->out), std::move(failure->err)};
}

std::vector<std::pair<std::string, std::string>> last_denials(RunHost& run) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!run.machine || !run.machine->exec) return out;
    // The list is swapped for an empty one first, so its strings can be moved out freely.
    for (auto& d : std::exchange(run.machine->exec->last.denials, {}))
        out.emplace_back(std::move(d.path), std::move(d.kind));
    return out;
}

} // namespace exec_local

} // namespace zemlar_workload
