/*
 * Connects a guest's `program-fs` calls to the file-system view held for the calling thread, and
 * prepares that view before the run. open_for_run settles the root and asks the opener for the
 * view; later each bound function borrows the view from ProgramThread, runs one operation with the
 * guest's working folder and turns the result into a value for the guest. File-system failures
 * travel as text inside that value and do not trap the guest. The path helpers place a program's
 * path under the root and take the root off again in errors, and DenialList keeps refused paths
 * under its own lock.
 */
#include "zemlar-workload/program_fs.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zemlar_workload {

using obrixnet::ExecError;

// The search and the insert happen under one lock, so two threads cannot both add the same entry.
// A path refused for both "read" and "write" takes two of the places.
void DenialList::note(std::string_view path, std::string_view kind) {
    std::lock_guard lock(m_lock);
    if (m_entries.size() >= kMax) return;
    auto same = [&](const Entry& e) { return e.path == path && e.kind == kind; };
    if (std::any_of(m_entries.begin(), m_entries.end(), same)) return;
    m_entries.push_back({std::string(path), std::string(kind)});
}

// Returns a copy made under the lock, so the caller can read it while further refusals are noted.
std::vector<DenialList::Entry> DenialList::entries() const {
    std::lock_guard lock(m_lock);
    return m_entries;
}

// Reading and emptying are one step under the lock: a refusal noted at the same time lands either
// in this result or in the emptied list, which has room for kMax entries again.
std::vector<DenialList::Entry> DenialList::take() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_entries, {});
}

namespace program_fs {

namespace {

// The character after `top` must be "/", so "/bin" covers "/bin" and "/bin/sh" but not "/binary".
bool is_under(std::string_view full, std::string_view top) {
    return full == top || (full.starts_with(top) && full.size() > top.size() && full[top.size()] == '/');
}

// `path` with the view's root taken off its front; the root itself reads "/".
std::string strip_root(std::string_view root, std::string_view path) {
    if (root.empty()) return std::string(path);
    if (path == root) return "/";
    // With root "/srv", "/srv/a" becomes "/a", while "/srvx/a" merely shares the letters and is
    // returned unchanged.
    if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')
        return std::string(path.substr(root.size()));
    return std::string(path);
}

// A clock set before 1970 gives 0 here; converting the negative count to unsigned would give a
// huge time instead.
uint64_t wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? uint64_t(ms) : 0;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// The path is folded before the root goes in front, so ".." parts are settled within the program's
// own tree. With root "/srv" and cwd "/a", "b" resolves to "/a/b" and lies at "/srv/a/b".
FsAnswer<ProgramPath> resolve(std::string_view root, std::string_view cwd, std::string_view path) {
    ProgramPath out;
    out.resolved = vortel_kernel::vfs::resolve_path(cwd, path);
    if (root.empty())
        out.full = out.resolved;
    else
        out.full = out.resolved == "/" ? std::string(root) : std::string(root) + out.resolved;
    // The test is on the disk path, not on the program's: under root "/srv" a program's "/bin/x"
    // lies at "/srv/bin/x" and passes, while without a root it is refused. The sentence shows the
    // resolved path, which leaves the root out.
    if (is_under(out.full, "/bin") || is_under(out.full, "/net"))
        return std::unexpected(fmt::format("fs_invalid_path: {} is not reachable from a program", out.resolved));
    return out;
}

std::string answer_of(std::string_view root, const vortel_kernel::FsError& error) {
    using Kind = vortel_kernel::FsError::Kind;
    // For these three kinds the detail is not treated as a path and is passed on as it is. For the
    // others the root is stripped before the sentence is built, so "/srv/a.txt" under root "/srv"
    // is shown as "/a.txt".
    bool has_path = error.kind() != Kind::NoSpace && error.kind() != Kind::Io && error.kind() != Kind::Other;
    vortel_kernel::FsError shown =
        has_path ? vortel_kernel::FsError(error.kind(), strip_root(root, error.detail())) : error;
    return fmt::format("{}: {}", shown.code(), shown.text());
}

// The opener is called in a fixed order: open, then make_dirs when there is a root, then view. One
// clock reading serves the first two, so folders made here carry the time the file system was
// opened with. `config` is moved last, after its clock has been read.
std::expected<std::unique_ptr<ProgramFs>, ExecError> open_for_run(FsOpener& opener, RunFsConfig config,
                                                                  std::string_view root) {
    const uint64_t now = config.fixed_clock_ms ? *config.fixed_clock_ms : wall_clock_ms();
    if (auto opened = opener.open(now); !opened) return std::unexpected(ExecError(ExecError::Kind::Io, opened.error().text()));
    std::string settled = vortel_kernel::vfs::resolve_path("/", trim(root));
    // The rest of the code takes an empty root to mean the machine's own root; leaving "/" would
    // make joined paths start with "//".
    if (settled == "/") settled.clear();
    if (!settled.empty())
        if (auto made = opener.make_dirs(settled, now); !made)
            return std::unexpected(ExecError(ExecError::Kind::Io, fmt::format("could not create the root {}: {}",
                                                                              settled, made.error().text())));
    return opener.view(ViewSettings{std::move(settled), std::move(config)});
}

// Works on the view of the calling thread, so it has to be called on the thread that carries the
// run's view; without one it answers kNoFilesystem.
FsAnswer<void> write_profile(std::string_view path, std::span<const uint8_t> bytes) {
    ProgramThread::Borrow slot;
    if (!slot.view()) return std::unexpected(std::string(kNoFilesystem));
    return slot.view()->write_own(path, bytes);
}

} // namespace program_fs

namespace {

using Params = std::span<Val>;

// One call's answer to the guest, and whether it was `ok`.
struct Answer {
    Val value;
    bool ok = false;
};
using FsCall = std::function<Answer(ProgramFs&, std::string_view cwd, Params)>;

// Turns an operation's result into the guest's result value. `ok` builds the success value and is
// called without an argument when T is void, as there is then nothing to move out of the result.
template <class T, class Ok> Answer fs_answer(FsAnswer<T> r, Ok ok) {
    if (!r) return {Val::err(Val::string(std::move(r).error())), false};
    if constexpr (std::is_void_v<T>) {
        return {ok(), true};
    } else {
        return {ok(std::move(*r)), true};
    }
}

Answer done(FsAnswer<void> r) {
    return fs_answer(std::move(r), [] { return Val::ok(); });
}
Answer bytes(FsAnswer<FsBytes> r) {
    return fs_answer(std::move(r), [](FsBytes b) { return Val::ok(Val::bytes(std::move(b))); });
}

// The fields are given by position, so their order (name, dir, size, modification time) is part of
// what the guest reads and must stay in step with the interface's record.
Val entry_val(DirEntry e) {
    return Val::record({Val::string(std::move(e.name)), Val::bool_(e.dir), Val::u64(e.size), Val::u64(e.mtime_unix_ms)});
}

// Wraps one operation as a host function: borrow the view, call, note the outcome and time, store
// the answer. It returns success even when the operation failed, because the error is already in
// the value given to the guest.
Body<GuestState> fs_body(CallFamily family, FsCall call) {
    return [family, call = std::move(call)](GuestState& g, Params p, Params out) -> wasm::Result<void> {
        const std::string cwd = g.cwd;
        const auto start = std::chrono::steady_clock::now();
        Answer a;
        {
            // The inner block ends the borrow before the trace is updated. The clock starts before
            // it, so the time taken to get the view counts towards the call.
            ProgramThread::Borrow slot;
            a = slot.view() ? call(*slot.view(), cwd, p)
                            : Answer{Val::err(Val::string(std::string(program_fs::kNoFilesystem))), false};
        }
        if (g.tracer && g.tracer->buffer)
            g.tracer->buffer->observe(family, a.ok ? CallOutcome::Ok : CallOutcome::Error,
                                      whole_us_between(start, std::chrono::steady_clock::now()));
        out[0] = std::move(a.value);
        return {};
    };
}

// Maps each interface name to its operation; the bodies read their parameters by position. R and W
// set the family a call is counted under in the trace and do not decide what is allowed. `reload`
// and `write_own` are left out, so a guest cannot call them by name.
BodyTable<GuestState> fs_table() {
    constexpr CallFamily R = CallFamily::ProgramFsRead;
    constexpr CallFamily W = CallFamily::ProgramFsWrite;
    BodyTable<GuestState> t;
    t.functions["read"] = fs_body(R, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return bytes(fs.read(cwd, p[0].as_string()));
    });
    t.functions["write"] = fs_body(W, [](ProgramFs& fs, std::string_view cwd, Params p) {
        // Declared ahead of the call so that bytes list_bytes places in it stay alive until the
        // write returns. The other writing functions that take bytes do the same.
        std::vector<uint8_t> room;
        return done(fs.write(cwd, p[0].as_string(), list_bytes(p[1], room)));
    });
    t.functions["append"] = fs_body(W, [](ProgramFs& fs, std::string_view cwd, Params p) {
        std::vector<uint8_t> room;
        return done(fs.append(cwd, p[0].as_string(), list_bytes(p[1], room)));
    });
    t.functions["read-dir"] = fs_body(R, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return fs_answer(fs.read_dir(cwd, p[0].as_string()), [](std::vector<DirEntry> entries) {
            std::vector<Val> items;
            items.reserve(entries.size());
            for (auto& e : entries)
                items.push_back(entry_val(std::move(e)));
            return Val::ok(Val::list(std::move(items)));
        });
    });
    t.functions["stat"] = fs_body(R, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return fs_answer(fs.stat(cwd, p[0].as_string()), [](DirEntry e) { return Val::ok(entry_val(std::move(e))); });
    });
    t.functions["mkdir"] = fs_body(W, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return done(fs.mkdir(cwd, p[0].as_string()));
    });
    t.functions["remove"] = fs_body(W, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return done(fs.remove(cwd, p[0].as_string()));
    });
    t.functions["read-at"] = fs_body(R, [](ProgramFs& fs, std::string_view cwd, Params p) {
        // The offset is 64 bits wide but the length 32, so one call can ask for at most 4 GiB less
        // one byte, from anywhere in a larger file.
        return bytes(fs.read_at(cwd, p[0].as_string(), p[1].as_u64(), p[2].as_u32()));
    });
    t.functions["write-at"] = fs_body(W, [](ProgramFs& fs, std::string_view cwd, Params p) {
        std::vector<uint8_t> room;
        return done(fs.write_at(cwd, p[0].as_string(), p[1].as_u64(), list_bytes(p[2], room)));
    });
    t.functions["truncate"] = fs_body(W, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return done(fs.truncate(cwd, p[0].as_string(), p[1].as_u64()));
    });
    t.functions["size"] = fs_body(R, [](ProgramFs& fs, std::string_view cwd, Params p) {
        return fs_answer(fs.size(cwd, p[0].as_string()), [](uint64_t n) { return Val::ok(Val::u64(n)); });
    });
    return t;
}

} // namespace

// Only the outcome of the binding is passed on: an error is moved to the caller, and whatever
// bind_interface gives on success is dropped.
wasm::Result<void> bind_program_fs(wasm::canon::Linker& linker) {
    auto bound = bind_interface(linker, "program-fs", fs_table());
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
