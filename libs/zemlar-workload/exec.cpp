/*
 * Runs a program named by its digest for a machine and turns the result into an outcome or a
 * refusal text. exec::run times the call and counts its outcome, while run_by_digest does the
 * work: admit the run, fetch and verify the program, settle its identities, fill a ProgramCall,
 * then open the file view and run it on a program thread. Each stage relies on the ones before it,
 * and the first refusal ends the call. Once a report exists, it is logged and kept whether or not
 * the program succeeded. The remaining helpers check digests and signatures and make guest text
 * fit to show in messages.
 */
#include "zemlar-workload/exec.hpp"

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/nested_identity.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/run_trace.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/secrets/run_links.hpp"
#include "zemlar-workload/surfaces/host.hpp"

#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "obrixnet-wire/refusal.hpp"
#include "vortel-kernel/sites.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using obrixnet::ExecError;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMachineLog = "zemlar_workload::machine";
constexpr size_t kShownChars = 80;
constexpr std::string_view kBuildTool = "tarnix";
constexpr std::string_view kUnconfirmedBuilder =
    "tarnix couldn't be confirmed as the one from the catalog, so the programs it builds here can't read their "
    "secrets. `pkg install tarnix` again to update it, or run `secret adopt FILE` for a program you trust.";

std::string digest_run_refusal(ExecError::Kind kind, std::string detail) {
    return ExecError(kind, std::move(detail)).text();
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Controls, line and paragraph separators and the marks that turn text
// around do not print: a guest's text could hide or forge with them.
bool prints(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
    // In Unicode these are the zero-width and direction marks, the line and paragraph separators
    // with the embeddings and overrides, and the isolates. The last test refuses the byte order
    // mark.
    if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
        return false;
    return cp != 0xfeff;
}

uint64_t digest_run_ms(std::chrono::nanoseconds d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // Part milliseconds are cut, so 1.9 ms reads 1. A negative span gives 0 instead of wrapping to
    // a huge unsigned number.
    return ms < 0 ? 0 : uint64_t(ms);
}

// What the program thread hands back.
struct DigestRunDone {
    RunReport report;
    // Set when the run gave a result and the builder note is of the Text kind; appended to the
    // program's stderr at the end.
    std::optional<std::string> note;
};

// The confirmed build tool notes what it writes on the machine's list, and a
// list another publisher's tool owns refuses those writes in its own words.
std::unique_ptr<FsOpener> digest_run_opener(const ExecLocalHost& host, const BuilderNote& note) {
    // When the host offers no build_disk, even a confirmed build tool gets the ordinary disk.
    if (note.kind == BuilderNote::Kind::Compare && host.build_disk) return host.build_disk(note.publisher);
    return host.disk();
}

// Every step of the call; the first refusal ends it.
std::expected<Outcome, std::string> run_by_digest(RunHost& run, DigestRunArgs args) {
    const bool builds = env_flag_builds(args.env);
    auto admitted = exec::admit_program_run(run, args.env, args.stdin_bytes.size());
    if (!admitted) return std::unexpected(std::move(admitted).error());
    MachineParts* parts = admitted->parts;
    MachineExec& exec = *admitted->exec;
    RunFiles& files = admitted->files;
    if (!exec.local)
        return std::unexpected(digest_run_refusal(ExecError::Kind::Unreachable, "this machine cannot run programs"));

    // Lower case and trimmed, this one text serves the parse, the fetch, the log and the trace, so
    // the same program appears under one spelling.
    const std::string digest_text = exec::normalized_digest(args.digest);
    const auto digest = exec::parse_digest(digest_text);
    if (!digest)
        return std::unexpected(digest_run_refusal(ExecError::Kind::UnknownImage,
                                                  exec::quoted_guest_text(digest_text) + " is not a program digest"));
    // Taken once, so the program's limits and its keeper links work to the same deadline.
    const uint32_t deadline_ms = exec::run_deadline_ms(exec, Clock::now());
    // Holding the shared_ptr keeps the source alive for the whole call even if exec.source is
    // replaced. A machine with no source gets an empty one, so the code below needs no null check.
    const std::shared_ptr<ComponentSource> held = exec.source ? exec.source : empty_component_source();
    ComponentSource& source = *held;
    const auto grant = Grant::current_arc(run.grant);
    auto bytes = exec::fetch_checked(source, digest_text, *digest, args.kid, args.signature, grant.get());
    if (!bytes) return std::unexpected(std::move(bytes).error());

    const ExecLocalHost& host = *exec.local;
    if (!host.disk)
        return std::unexpected(
            digest_run_refusal(ExecError::Kind::Io, "this machine has no disk to serve a program's files from"));
    std::optional<ProfileRequest> profile;
    // Two layers: an empty optional means no profile was asked for, while an error inside it means
    // the request was bad and refuses the run.
    if (auto asked = profile::request_from_env(args.env)) {
        if (!*asked) return std::unexpected("exec_refused: " + asked->error());
        profile = std::move(**asked);
    }

    // Who the run is, settled before it starts; a refusal here is what the
    // program's own secrets and keeper calls answer, never the call's.
    const std::string name = profile::program_name(args.argv);
    const bool owner = files.is_owner();
    KeeperIdentity keeper = keeper::identity_for_run(args.env, *digest, source, owner, run.in_look);
    SecretIdentityOf identity = secrets::program_identity(args.env, *digest, source, owner, run.in_look);
    const BuilderNote note = exec::builder_note(builds, identity, owner, run.in_look);

    ProgramCall call;
    call.digest = *digest;
    call.argv = std::move(args.argv);
    call.env = std::move(args.env);
    call.stdin_bytes = std::move(args.stdin_bytes);
    call.cwd = std::move(args.cwd);
    call.limits = {.fuel_per_call = kDefaultFuel, .memory_bytes = kDefaultMemoryBytes, .deadline_ms = deadline_ms};
    call.context.trace = run.trace;
    call.context.profile = std::move(profile);
    if (parts->apps) call.context.memory_ceiling = parts->apps->lender;
    call.context.door = exec::run_door(run, std::move(admitted->sites));
    call.context.keeper = secrets_run::with_asker(secrets_run::keeper_links(*parts, deadline_ms), std::move(keeper));
    call.context.vault = secrets_run::vault_access(*parts, owner, run.in_look);
    call.context.interrupt = exec.interrupt;
    call.context.log_rate = run.log_rate;
    if (parts->surfaces) call.context.owner_apps = surfaces::for_program_run(*parts->surfaces, name, run.in_look);
    // This consumes identity, which builder_note has already read. With no context, secret_run
    // stays unset.
    if (auto context = secrets::identity_for_run(host.secrets, std::move(identity))) {
        call.secret_run = std::make_shared<SecretRun>();
        call.secret_run->context = std::move(context);
        call.secret_run->trace = run.trace;
    }
    // This pointer is copied into the file config and also given to keep_last_run, so both refer
    // to the same list.
    const std::shared_ptr<DenialList> denials = files.denials;
    RunFsConfig fs{files.fixed_clock_ms, files.writer, denials};

    // The lambda captures locals by reference and moves fs and call out of them, so it may run
    // once at most, and must be finished before this function goes on to read done.
    auto done = on_program_thread([&]() -> std::expected<DigestRunDone, std::string> {
        auto opener = digest_run_opener(host, note);
        // If the view can't be opened, the program doesn't start and no report exists, so neither
        // the trace nor the last run is touched.
        auto view = program_fs::open_for_run(*opener, std::move(fs), "/");
        if (!view) return std::unexpected(view.error().text());
        call.bytes = *bytes;
        call.view = std::move(*view);
        RunReport report = ProgramRun::run(host.programs, std::move(call));
        std::optional<std::string> text;
        if (report.result && note.kind == BuilderNote::Kind::Text) text = note.text;
        return DigestRunDone{std::move(report), std::move(text)};
    });
    if (!done) return std::unexpected(std::move(done).error());

    RunReport& report = done->report;
    base::log::debug(
        kMachineLog,
        "a machine ran a program program={} fuel_used={} peak_memory_bytes={} duration_ms={} ok={} interrupted={}",
        digest_text, report.fuel_used, report.peak_bytes, digest_run_ms(report.elapsed), bool(report.result),
        report.interrupted);
    // The trace and the last run are recorded before the result is checked; moving the check up
    // would lose every failed run.
    if (run.trace) run.trace->push(trace::prog_run(name, digest_text, report));
    exec::keep_last_run(exec, report, denials);
    if (!report.result) return std::unexpected(report.result.error().text());
    Outcome outcome = std::move(*report.result);
    if (done->note) outcome.stderr_bytes = exec::append_note(std::move(outcome.stderr_bytes), *done->note);
    return outcome;
}

} // namespace

namespace exec {

// The start is read before any work and from the run's own clock, so the observed time covers
// admission and fetching too. Refusals are counted as well, classed by their text.
std::expected<Outcome, std::string> run(RunHost& run, DigestRunArgs args) {
    const MonotonicInstant started = run.clocks.monotonic();
    auto answer = run_by_digest(run, std::move(args));
    const CallOutcome outcome = answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error());
    TraceStats::observe_call(run, CallFamily::ExecRun, started, outcome);
    return answer;
}

// The hash is checked before the signature, because the signature is verified over the digest and
// says nothing about the bytes until they are known to match it.
std::expected<std::vector<uint8_t>, std::string> fetch_checked(ComponentSource& source, std::string_view digest_text,
                                                               const Digest& digest, std::string_view kid,
                                                               std::span<const uint8_t> signature, const Grant* grant,
                                                               std::string_view what) {
    auto bytes = source.fetch(digest_text);
    if (!bytes) return std::unexpected(bytes.error().text());
    if (base::sha256(*bytes) != digest)
        return std::unexpected(digest_run_refusal(ExecError::Kind::UnknownImage,
                                                  fmt::format("the fetched {} does not match its digest", what)));
    const std::string_view trimmed = base::trim(kid);
    const bool on_grid = grant && grant->is_signed && !grant->grid.id.empty();
    // The plain check is tried first. The grid check is a second chance, taken when the grant is
    // signed and names a grid; failing both gives the refusal.
    if (!source.verify(trimmed, signature, digest) &&
        !(on_grid && source.verify_on_grid(trimmed, signature, grant->grid.id, digest)))
        return std::unexpected(signature_refusal(what, grant, trimmed).text());
    return std::move(*bytes);
}

// Decides whether a build gets a note. Runs that don't build, runs in a look and runs by someone
// other than the owner get the default note. An owner's build gets Compare when the identity has a
// publisher and the build tool's name, which selects the build disk; otherwise it gets the warning
// text.
BuilderNote builder_note(bool builds, const SecretIdentityOf& identity, bool is_owner, bool in_look) {
    if (!builds || in_look || !is_owner) return {};
    if (identity && identity->publisher && identity->name == kBuildTool)
        return {.kind = BuilderNote::Kind::Compare, .publisher = *identity->publisher, .text = {}};
    return {.kind = BuilderNote::Kind::Text, .publisher = {}, .text = std::string(kUnconfirmedBuilder)};
}

// Keeps the note on its own line: "oops" becomes "oops", newline, note, newline. Empty stderr gets
// no blank line in front.
std::vector<uint8_t> append_note(std::vector<uint8_t> err, std::string_view note) {
    if (!err.empty() && err.back() != '\n') err.push_back('\n');
    err.insert(err.end(), note.begin(), note.end());
    err.push_back('\n');
    return err;
}

// The grid condition here matches on_grid in fetch_checked; keep the two in step, or the message
// will describe a check that wasn't made.
ExecError signature_refusal(std::string_view what, const Grant* grant, std::string_view kid) {
    if (grant && grant->is_signed && !grant->grid.id.empty())
        return ExecError(ExecError::Kind::BadSignature,
                         fmt::format("this {} is not from this grid's shelf or the public shelf", what));
    return ExecError(ExecError::Kind::BadSignature,
                     fmt::format("the {}'s signature does not verify under {}", what, quoted_guest_text(kid)));
}

std::string normalized_digest(std::string_view text) { return ascii_lowered(base::trim(text)); }

// Expects 64 lower-case hex digits and refuses upper case, so callers pass text through
// normalized_digest first.
std::optional<Digest> parse_digest(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Digest out{};
    for (size_t i = 0; i < out.size(); ++i) {
        // Two characters make one byte, high half first: "a3" gives 10 * 16 + 3 = 163. The -1 from
        // nibble marks a character that isn't hex and must be caught before the sum.
        const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = uint8_t(high * 16 + low);
    }
    return out;
}

// Makes guest text fit to stand inside a message: quotes and backslashes are escaped so the text
// can't appear to end early, and line breaks so it stays on one line.
std::string quoted_guest_text(std::string_view text) {
    // The cut counts characters of the original text, before escaping, so the quoted result can be
    // longer than kShownChars.
    const std::string_view shown = base::first_chars(text, kShownChars);
    std::string out = "\"";
    for (size_t at = 0; at < shown.size();) {
        const base::Utf8Char c = base::decode_utf8(shown, at);
        at += c.length;
        switch (c.cp) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            if (prints(c.cp))
                base::append_utf8(out, c.cp);
            else
                out += fmt::format("\\u{{{:x}}}", uint32_t(c.cp));
        }
    }
    out += '"';
    return out;
}

} // namespace exec

} // namespace zemlar_workload
