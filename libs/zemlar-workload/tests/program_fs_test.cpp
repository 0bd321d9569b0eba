/*
 * Drives a program's file and output calls from a small WebAssembly guest down to a folder or a
 * disk file, and checks the sentences that come back. The fixture builds a fresh guest for each
 * test and keeps its working folder, output and trace buffer in the store's state. A test opens a
 * view, puts it in the current thread's slot and calls the guest, whose file calls find the view
 * through that slot. The later tests call the denial, path and opening helpers directly, without a
 * guest.
 */
#include "zemlar-workload/program_fs.hpp"

#include "components.hpp"
#include "folder_fs.hpp"

#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include "base/rt.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zemlar_workload {
namespace {

using testing::bytes_of;

namespace fs = std::filesystem;
using vortel_kernel::FsError;
using Kind = vortel_kernel::FsError::Kind;
using wasm::canon::Val;


using testing::FolderFs;
using testing::FolderOpener;

// Holds a view in this thread's slot for one test.
struct Entered {
    // EXPECT is used because the fatal ASSERT macros cannot return from a constructor. The slot
    // belongs to a thread, so create and destroy this object on the thread whose calls should see
    // the view.
    explicit Entered(std::unique_ptr<ProgramFs> view) { EXPECT_TRUE(ProgramThread::enter(std::move(view))); }
    ~Entered() { ProgramThread::leave(); }
    // A copy would empty the slot a second time when it is destroyed.
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
};

// The names and types here have to agree with the core module's imports and exports in SetUp,
// since the component is built from both.
constexpr std::string_view kProbeWorld = R"(
world fs-probe {
    import obrix:net/program-fs@0.1.0;
    import obrix:net/program-io@0.1.0;
    export read: func(path: string) -> result<list<u8>, string>;
    export write: func(path: string, bytes: list<u8>) -> result<_, string>;
    export say: func(out: list<u8>, err: list<u8>);
})";

// A guest on the program world's linker whose exports hand their arguments
// to program-fs and program-io and answer what those answered.
class GuestCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
        // Strings and lists travel as an address and a length. The two file imports take one more
        // address, 256, where the result is put, and the exports return that same address, so an
        // answer passes through the guest without being read by it.
        auto bytes = testing::component(
            "fs-probe", testing::core(R"(
  (func (export "read") (param i32 i32) (result i32)
    (call $read (local.get 0) (local.get 1) (i32.const 256)) (i32.const 256))
  (func (export "write") (param i32 i32 i32 i32) (result i32)
    (call $write (local.get 0) (local.get 1) (local.get 2) (local.get 3) (i32.const 256)) (i32.const 256))
  (func (export "say") (param i32 i32 i32 i32)
    (call $out (local.get 0) (local.get 1)) (call $err (local.get 2) (local.get 3))))",
                                      R"(
  (import "obrix:net/program-fs@0.1.0" "read" (func $read (param i32 i32 i32)))
  (import "obrix:net/program-fs@0.1.0" "write" (func $write (param i32 i32 i32 i32 i32)))
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (import "obrix:net/program-io@0.1.0" "write-err" (func $err (param i32 i32))))"),
            kProbeWorld);
        auto c = wasm::canon::Component::compile(h->engine, bytes);
        ASSERT_TRUE(c) << c.error().text();
        auto pre = h->program_worlds->program_linker.instantiate_pre(*c);
        ASSERT_TRUE(pre) << pre.error().text();
        GuestState state;
        state.cwd = "/work";
        // The counts that count() reads come out of this buffer.
        state.tracer = std::make_shared<RunTracer>(
            RunTracer{.source = "program:probe", .buffer = std::make_shared<TraceBuffer>(), .emits = 0});
        // The state moves into the store here; from now on it has to be reached through state().
        store = std::make_unique<wasm::Store>(h->engine, std::move(state));
        // The fuel and the epoch deadline are set far above what these short calls need, so that
        // neither ends a test.
        ASSERT_TRUE(store->set_fuel(100'000'000));
        store->set_epoch_deadline(1'000'000);
        auto inst = pre->instantiate(*store);
        ASSERT_TRUE(inst) << inst.error().text();
        instance = *inst;
    }
    Val call(std::string_view name, std::vector<Val> args) {
        auto f = instance.func(*store, name);
        EXPECT_TRUE(f) << f.error().text();
        // The number of result places must match the export: "say" has no result, the other two
        // have one.
        std::vector<Val> out(name == "say" ? 0 : 1);
        auto done = f->call(*store, args, out);
        EXPECT_TRUE(done) << done.error().text();
        return out.empty() ? Val{} : out[0];
    }
    Val read(std::string_view path) { return call("read", {Val::string(std::string(path))}); }
    GuestState& state() { return *store->data<GuestState>(); }
    uint64_t count(CallFamily family, CallOutcome outcome) {
        // Taking the stats removes them from the buffer, and there may be none to take. Adding
        // them to the running table lets a test ask for several counts one after another.
        if (auto t = state().tracer->buffer->take_stats()) TraceStats::merge(recorded, *t);
        return recorded.cell(family, outcome).count;
    }

    // Members are destroyed in reverse order, so the engine, declared first, outlives the store
    // and the instance.
    std::shared_ptr<WorkloadEngine> h;
    CallStatsTable recorded; // what the buffer's takes held, added up
    std::unique_ptr<wasm::Store> store;
    wasm::canon::Instance instance;
    testing_support::TempDir disk{"program-fs"};
};

Val failed(std::string text) { return Val::err(Val::string(std::move(text))); }

TEST_F(GuestCalls, ProgramFsCallsReachTheViewOnTheCallingThreadFromTheRunsFolder) {
    // No view has been entered on this thread yet, so the call is answered with an error and does
    // not trap.
    EXPECT_EQ(read("/etc/motd"), failed("fs_io: this program has no filesystem"));

    auto denials = std::make_shared<DenialList>();
    FolderOpener opener(disk.path());
    auto view = program_fs::open_for_run(opener, RunFsConfig{.denials = denials}, "/");
    ASSERT_TRUE(view) << view.error().text();
    // Made on the disk itself, so that the relative write below has a folder to land in.
    fs::create_directories(disk / "work");
    Entered entered(std::move(*view));

    // Relative to the run's folder, which the guest cannot change.
    EXPECT_EQ(call("write", {Val::string("notes.txt"), Val::bytes(bytes_of("hello"))}), Val::ok());
    EXPECT_EQ(disk.read("work/notes.txt"), "hello");
    EXPECT_EQ(read("/work/notes.txt"), Val::ok(Val::bytes(bytes_of("hello"))));
    EXPECT_EQ(read("missing"), failed("fs_not_found: /work/missing: No such file or directory"));
    // Changed from the host's side. The next paths start at the top, so "../net/x" cannot climb
    // further and becomes /net/x.
    state().cwd = "/";
    // The refusal looks at the path after it is resolved and names that form, not what the guest
    // typed.
    for (auto [path, named] : {std::pair{"/bin/sh", "/bin/sh"}, {"/net", "/net"}, {"../net/x", "/net/x"}})
        EXPECT_EQ(read(path), failed(std::string("fs_invalid_path: ") + named + " is not reachable from a program"))
            << path;
    EXPECT_EQ(read("/private/key"), failed("fs_denied: /private/key: Permission denied"));
    // Just the refusal of permission is noted; the unreachable and missing paths before it leave
    // no entry.
    EXPECT_EQ(denials->entries(), (std::vector<DenialList::Entry>{{"/private/key", "read"}}));

    EXPECT_EQ(count(CallFamily::ProgramFsWrite, CallOutcome::Ok), 1u);
    EXPECT_EQ(count(CallFamily::ProgramFsRead, CallOutcome::Ok), 1u);
    // The errors are one read without a view, one missing file, three unreachable paths and one
    // refusal: 1 + 1 + 3 + 1 = 6.
    EXPECT_EQ(count(CallFamily::ProgramFsRead, CallOutcome::Error), 6u); // the one without a view counts too
}

TEST_F(GuestCalls, AGuestRunReachesItsMachinesDiskFileAsItsOwnIdentity) {
    auto file = FileDisk::open(disk / "machine.disk", kMachineDiskQuota);
    ASSERT_TRUE(file) << file.error().text();
    {
        DiskFsOpener owner(*file, {"sh"});
        // Opening with this root creates /home/ann on the disk, so the folder is there before the
        // guest identity comes in. The view itself is dropped at once.
        ASSERT_TRUE(program_fs::open_for_run(owner, RunFsConfig{}, "/home/ann"));
    }
    DiskFsOpener opener(*file, {"sh"});
    auto denials = std::make_shared<DenialList>();
    auto ann = std::make_shared<const vortel_kernel::FsScope>(
        vortel_kernel::FsScope{vortel_kernel::FsScope::Guest{"ann", "/home/ann"}});
    // The root is the whole disk, so it is the scope, not the root, that keeps the guest out of
    // /etc.
    auto view = program_fs::open_for_run(opener, RunFsConfig{.scope = ann, .denials = denials}, "/");
    ASSERT_TRUE(view) << view.error().text();
    Entered entered(std::move(*view));
    state().cwd = "/home/ann";

    EXPECT_EQ(call("write", {Val::string("notes.txt"), Val::bytes(bytes_of("hello"))}), Val::ok());
    EXPECT_EQ(read("/home/ann/notes.txt"), Val::ok(Val::bytes(bytes_of("hello"))));
    // The path is reachable but lies outside the identity's home, so this is a denial and is noted
    // with its kind, "write".
    EXPECT_EQ(call("write", {Val::string("/etc/motd"), Val::bytes(bytes_of("x"))}),
              failed("fs_denied: /etc/motd: Permission denied"));
    EXPECT_EQ(denials->entries(), (std::vector<DenialList::Entry>{{"/etc/motd", "write"}}));
}

TEST_F(GuestCalls, AWorkerIsRefusedOnItsOwnThreadAndNothingIsNotedForIt) {
    auto denials = std::make_shared<DenialList>();
    FolderOpener opener(disk.path());
    auto view = program_fs::open_for_run(opener, RunFsConfig{.denials = denials}, "/");
    ASSERT_TRUE(view);
    Entered caller(std::move(*view));
    // The same guest instance is called from a second thread while the caller's view stays in the
    // first thread's slot. The different answer shows that the view is chosen by the calling
    // thread and not by the instance.
    on_program_thread([&] {
        Entered worker(std::make_unique<WorkerFs>());
        EXPECT_EQ(call("write", {Val::string("/private/x"), Val::bytes(bytes_of("x"))}),
                  failed("fs_denied: a worker has no filesystem; its caller reads and writes"));
    });
    EXPECT_TRUE(denials->entries().empty());
    // The caller's view must not have been used for the worker's write, so nothing may appear on
    // its disk.
    EXPECT_FALSE(fs::exists(disk / "private"));
    // The caller's own refusal is noted.
    EXPECT_EQ(read("/private/x"), failed("fs_denied: /private/x: Permission denied"));
    EXPECT_EQ(denials->entries().size(), 1u);
}

TEST_F(GuestCalls, ProgramIoFillsTheOutputAndBeginCallClearsItForTheNextCall) {
    call("say", {Val::bytes(bytes_of("out")), Val::bytes(bytes_of("err"))});
    // Takes standard error alone; the three bytes of standard output stay held and matter for the
    // overflow below.
    EXPECT_EQ(state().output->take_err(), bytes_of("err"));
    // More than the guest's one page could hold: written on its behalf.
    state().output->write(wasm::wasi::GuestOutput::Stream::Stdout,
                          std::vector<uint8_t>(wasm::wasi::GuestOutput::kCap, 'x'));
    // The write was exactly the cap, so it is the three bytes already held that push it over.
    EXPECT_TRUE(state().output->overflowed());
    state().calls_this_call = 3;
    state().counters->running = 9;

    auto counters = state().begin_call();
    EXPECT_EQ(counters, state().counters);
    // The running count is carried on and its value becomes the new call's starting point, while
    // the count for the call itself goes back to 0.
    EXPECT_EQ(counters->at_call_start, 9u);
    EXPECT_EQ(state().calls_this_call, 0u);
    EXPECT_FALSE(state().output->overflowed());
    // Nothing from before begin_call may show up in the next call's output.
    auto taken = state().output->take();
    EXPECT_TRUE(taken.stdout_bytes.empty());
    EXPECT_TRUE(taken.stderr_bytes.empty());

    call("say", {Val::bytes(bytes_of("a")), Val::bytes(bytes_of("b"))});
    taken = state().output->take();
    EXPECT_EQ(taken.stdout_bytes, bytes_of("a"));
    EXPECT_EQ(taken.stderr_bytes, bytes_of("b"));
}

TEST(DenialList, KeepsOnePathPerKindAndTheFirstEight) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> refused;
        size_t kept;
    };
    std::vector<std::pair<std::string, std::string>> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({"/p" + std::to_string(i), "read"});
    // The same path with the same kind is one entry, and with another kind it is a second one. Of
    // nine different paths the ninth is dropped.
    for (const auto& c : std::vector<Case>{{{{"/a", "read"}, {"/a", "read"}}, 1},
                                           {{{"/a", "read"}, {"/a", "write"}}, 2},
                                           {nine, 8}}) {
        DenialList list;
        for (const auto& [path, kind] : c.refused)
            list.note(path, kind);
        auto entries = list.entries();
        // Has to hold before the loop, which uses the entries' positions as indexes into the
        // refused list.
        ASSERT_EQ(entries.size(), c.kept);
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].path, c.refused[c.kept == 1 ? 0 : i].first);
    }
}

TEST(ProgramFsAnswers, PathsInSentencesLoseTheViewsRoot) {
    struct Case {
        FsError error;
        std::string_view answer;
    };
    // The root is removed at a whole path component, so /srv/app becomes "/" but /srv/apple keeps
    // its full path. The busy sentence is passed on without the "I/O error: " that other I/O texts
    // get.
    for (const auto& c : std::vector<Case>{
             {FsError(Kind::NotFound, "/srv/app/x"), "fs_not_found: /x: No such file or directory"},
             {FsError(Kind::IsADirectory, "/srv/app"), "fs_is_a_directory: /: Is a directory"},
             {FsError(Kind::NotFound, "/srv/apple"), "fs_not_found: /srv/apple: No such file or directory"},
             {FsError(Kind::Remote, "/srv/app/m"), "fs_read_only: /m is kept by the computer holding this machine"},
             {FsError::no_space(), "fs_no_space: No space left on device"},
             {FsError::io("the disk is gone"), "fs_io: I/O error: the disk is gone"},
             {FsError::io(std::string(vortel_kernel::kBusySentence)),
              "fs_io: the machine had too much to do on its disk at once, and stopped partway"},
         })
        EXPECT_EQ(program_fs::answer_of("/srv/app", c.error), c.answer);

    // Under a root, only the program's own /bin and /net are out of reach.
    auto under = program_fs::resolve("/srv/app", "/", "bin/tool");
    ASSERT_TRUE(under);
    EXPECT_EQ(under->full, "/srv/app/bin/tool");
    // Leaving /x by ".." reaches the view's top, which is the root folder on the disk.
    EXPECT_EQ(program_fs::resolve("/srv/app", "/x", "..")->full, "/srv/app");
    // Surplus ".." steps stop at the view's top, so the path stays under /srv.
    EXPECT_EQ(program_fs::resolve("/srv", "/", "/../../bin")->full, "/srv/bin");
    // Folding comes before the check, so this is /bin and is refused, while /binaries merely
    // begins with the same letters.
    EXPECT_FALSE(program_fs::resolve("", "/", "/binaries/../bin/"));
    EXPECT_TRUE(program_fs::resolve("", "/", "/binaries"));
}

TEST(OpenForRun, TheRootIsTrimmedFoldedAndCreatedBeforeTheViewIsHandedOut) {
    testing_support::TempDir disk("program-fs-root");
    struct Case {
        std::string_view root;
        std::string_view settled;
    };
    // Surrounding white space is cut, a relative root counts from the top, "..", "." and a last
    // slash are folded away, and the top itself is passed on as an empty string.
    for (const auto& c : std::vector<Case>{{"/", ""}, {"/.", ""}, {"", ""}, {" /srv/app\n", "/srv/app"},
                                           {"srv/../srv/app/", "/srv/app"}}) {
        FolderOpener opener(disk.path());
        auto view = program_fs::open_for_run(opener, RunFsConfig{.fixed_clock_ms = 1234}, c.root);
        ASSERT_TRUE(view) << view.error().text();
        EXPECT_EQ(opener.roots, std::vector<std::string>{std::string(c.settled)}) << c.root;
        for (uint64_t now : opener.clocks)
            EXPECT_EQ(now, 1234u);
    }
    EXPECT_TRUE(fs::is_directory(disk / "srv/app"));

    FolderOpener opener(disk.path());
    auto view = program_fs::open_for_run(opener, {}, "/srv/app");
    ASSERT_TRUE(view);
    // The message names /x and not /srv/app/x, because a program sees its root as the top.
    EXPECT_EQ((*view)->read("/", "/x").error(), "fs_not_found: /x: No such file or directory");
    ASSERT_EQ(opener.clocks.size(), 2u);
    EXPECT_GT(opener.clocks[0], 1'700'000'000'000u); // the wall clock without a fixed reading

    // A plain file where a folder is needed makes creating the root fail. The sentence gives the
    // root asked for and then the part that stood in the way.
    disk.write("blocked", "a file");
    auto blocked = program_fs::open_for_run(opener, {}, "/blocked/app");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "exec_io: could not create the root /blocked/app: /blocked: Not a directory");

    // Set last, because it makes the opener fail for the views that follow.
    opener.unreadable = true;
    auto unreadable = program_fs::open_for_run(opener, {}, "/");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(), "exec_io: I/O error: unreadable superblock");
}

TEST(WriteProfile, GoesThroughTheViewOfThisThreadFromTheTop) {
    EXPECT_EQ(program_fs::write_profile("/p.folded", bytes_of("a;b 1")).error(), "fs_io: this program has no filesystem");
    testing_support::TempDir disk("program-fs-profile");
    FolderOpener opener(disk.path());
    auto view = program_fs::open_for_run(opener, {}, "/srv/app");
    ASSERT_TRUE(view);
    // The view is moved to another thread's slot, and the profile is written from that thread.
    on_program_thread([&] {
        Entered entered(std::move(*view));
        // A relative path counts from the view's top. The folder "prof" does not exist, so the
        // ".." has to be folded before the disk is asked.
        EXPECT_TRUE(program_fs::write_profile("prof/../p.folded", bytes_of("a;b 1")));
    });
    EXPECT_EQ(disk.read("srv/app/p.folded"), "a;b 1");
}

} // namespace
} // namespace zemlar_workload
