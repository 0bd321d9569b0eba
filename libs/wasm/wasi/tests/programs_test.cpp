// Real WASI 0.2 programs on the host: the probe (C, wasm32-wasi, made a
// command with the preview-1 adapter) and the socket probe (a component that
// names wasi:sockets directly). The probe is also built natively; where both
// can run, their output and status must agree.
#include "wasm/wasi/link.hpp"
#include "wasm/wasi/runner.hpp"

#include "base/files.hpp"
#include "testing/temp_dir.hpp"

#include "echo_server.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace wasm::wasi {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The environment variable wins over the path compiled in, so the tests can run against a source
// tree that has been moved.
fs::path fixture(std::string_view name) {
    const char* root = std::getenv("TALLOWIN_SOURCE_DIR");
    fs::path base = root ? root : TALLOWIN_SOURCE_DIR_FALLBACK;
    return base / "libs/wasm/wasi/tests/fixtures" / name;
}

// ASSERT macros return void and cannot be used in a function with a result, so failures are
// recorded with EXPECT. The component is tied to the engine passed in, so a test with its own
// engine has to load its own copy.
canon::Component load(const Engine& engine, std::string_view name) {
    auto bytes = base::read_file(fixture(name), 64 << 20);
    EXPECT_TRUE(bytes) << bytes.error().text();
    std::vector<uint8_t> data(bytes->begin(), bytes->end());
    auto c = canon::Component::compile(engine, data);
    EXPECT_TRUE(c) << c.error().text();
    return *c;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Outcome {
    std::optional<uint8_t> status; // none: the call trapped
    std::string out, err;
    std::string trap;
    // Set together with trap, and only when the run returned an error; a native run leaves both
    // empty.
    std::optional<TrapKind> trap_kind;
};

struct RunSpec {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // Used only when stdin_stream is null. The native run reads these bytes and ignores the
    // stream, so cases that compare both builds must supply their input here.
    std::string stdin_bytes;
    std::shared_ptr<InputStream> stdin_stream;
    std::vector<Preopen> preopens;
    std::optional<std::chrono::milliseconds> deadline;
};

// One linker and pre-instantiated probe for all tests: each run is a fresh
// store with its own context, as a program run is.
class Programs : public ::testing::Test {
protected:
    // The engine comes first because the linker and the probe are built on it. The probe runs
    // through its own CommandRunner; the shared linker serves the tests that instantiate other
    // components directly.
    static void SetUpTestSuite() {
        s_engine = std::make_unique<Engine>();
        s_linker = std::make_unique<canon::Linker>(*s_engine);
        auto base = add_base_to_linker(*s_linker, store_data_accessor());
        ASSERT_TRUE(base) << base.error().text();
        auto sockets = add_sockets_to_linker(*s_linker, store_data_accessor());
        ASSERT_TRUE(sockets) << sockets.error().text();
        auto runner = CommandRunner::create(load(*s_engine, "probe.wasm"), {.sockets = true});
        ASSERT_TRUE(runner) << runner.error().text();
        s_probe = std::make_unique<CommandRunner>(std::move(*runner));
    }
    // Released in reverse order of creation, so the engine outlives what was built on it.
    static void TearDownTestSuite() {
        s_probe.reset();
        s_linker.reset();
        s_engine.reset();
    }

    static Outcome run(RunSpec spec) {
        // Both pipes below write into this one buffer, each tagged with its stream, so a single
        // take() after the run returns stdout and stderr separately.
        auto output = std::make_shared<GuestOutput>();
        WasiConfig cfg;
        // The program name goes first, as argv[0], to match what the native run passes.
        cfg.args = {"probe"};
        cfg.args.insert(cfg.args.end(), spec.args.begin(), spec.args.end());
        cfg.env = spec.env;
        cfg.stdin_stream = spec.stdin_stream ? spec.stdin_stream
                                             : std::make_shared<MemoryInput>(Bytes(spec.stdin_bytes.begin(), spec.stdin_bytes.end()));
        cfg.stdout_stream = std::make_shared<SinkOutput>(std::make_shared<OutputPipe>(output, GuestOutput::Stream::Stdout));
        cfg.stderr_stream = std::make_shared<SinkOutput>(std::make_shared<OutputPipe>(output, GuestOutput::Stream::Stderr));
        cfg.preopens = spec.preopens;
        RunOutcome r = s_probe->run(std::move(cfg), {.deadline = spec.deadline});
        Outcome o;
        o.status = r.status;
        // A failed run is turned into plain text and a kind here, so tests can check a trap
        // without handling the error object.
        if (r.error) {
            o.trap = r.error->text();
            o.trap_kind = r.error->trap_kind();
        }
        auto taken = output->take();
        o.out = text(taken.stdout_bytes);
        o.err = text(taken.stderr_bytes);
        return o;
    }

    static std::unique_ptr<Engine> s_engine;
    static std::unique_ptr<canon::Linker> s_linker;
    static std::unique_ptr<CommandRunner> s_probe;
};

std::unique_ptr<Engine> Programs::s_engine;
std::unique_ptr<canon::Linker> Programs::s_linker;
std::unique_ptr<CommandRunner> Programs::s_probe;

// The native probe with the same arguments, environment and input.
Outcome run_native(const RunSpec& spec) {
    testing_support::TempDir tmp("probe-native");
    // Standard streams go through files instead of pipes. A pipe has limited room and would block
    // a child that writes much while the parent sits in waitpid; files let the parent wait first
    // and read afterwards.
    fs::path in = tmp.write("stdin", spec.stdin_bytes), out = tmp / "stdout", err = tmp / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::clearenv();
        // The environment was emptied just before, so the child sees exactly the listed variables,
        // as the guest does.
        for (const auto& [k, v] : spec.env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::freopen(in.c_str(), "r", stdin);
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        // The pointers refer to strings owned by spec, which stay alive until execv replaces the
        // process.
        std::vector<char*> argv{const_cast<char*>("probe")};
        for (const auto& a : spec.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the null terminator and returns only on failure. The child then leaves
        // through _exit, which skips the exit handlers and stdio buffers copied from the test
        // process.
        argv.push_back(nullptr);
        ::execv(TALLOWIN_NATIVE_PROBE, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the low eight bits of an exit code survive, so exit(300) is reported as 44.
    return {uint8_t(WEXITSTATUS(status)), tmp.read("stdout"), tmp.read("stderr"), {}};
}

TEST_F(Programs, BehaveAsTheNativeBuild) {
    struct Case {
        const char* name;
        RunSpec spec;
        uint8_t status;
    };
    // The status column is what the component must return, not the native build. The cat input
    // ends in "end", so a lost tail shows up in the comparison of its 100,003 bytes.
    const Case cases[] = {
        {"hello", {.args = {"hello"}}, 0},
        {"cat", {.args = {"cat"}, .stdin_bytes = std::string(100'000, 'z') + "end"}, 0},
        {"env", {.args = {"env", "one", "two words"}, .env = {{"PROBE_VALUE", "forty two"}}}, 0},
        {"exit 0", {.args = {"exit", "0"}}, 0},
        {"exit 1", {.args = {"exit", "1"}}, 1},
        // The preview-1 adapter turns every non-zero exit into `exit(err)`: status 1.
        {"exit 7", {.args = {"exit", "7"}}, 1},
        {"exit 300", {.args = {"exit", "300"}}, 1},
        {"unknown mode", {.args = {"nonsense"}}, 1},
        {"clock", {.args = {"clock"}}, 0},
        {"random", {.args = {"random"}}, 0},
    };
    for (const Case& c : cases) {
        Outcome wasm = run(c.spec);
        EXPECT_EQ(wasm.status, c.status) << c.name << ": " << wasm.trap;
        Outcome native = run_native(c.spec);
        // Natively exit(7) is 7 and exit(300) is 300 & 0xff; through the adapter both are 1.
        if (c.status == native.status) {
            EXPECT_EQ(wasm.status, native.status) << c.name;
        }
        // Output is compared for every case, including those where the two exit codes are expected
        // to differ.
        EXPECT_EQ(wasm.out, native.out) << c.name;
        EXPECT_EQ(wasm.err, native.err) << c.name;
    }
    // Agreement alone would also hold if both builds were wrong in the same way, so a few outputs
    // are checked against fixed text.
    EXPECT_EQ(run({.args = {"hello"}}).out, "hello, world\n");
    EXPECT_EQ(run({.args = {"clock"}}).out, "monotonic forward: 1, wall after 2020: 1\n");
    EXPECT_EQ(run({.args = {"random"}}).out, "random bytes: 32, not all zero: 1\n");
}

TEST_F(Programs, WritesTenMegabytesThroughTheOutputSink) {
    // The 1 MiB cap of a program run's buffer is the runner's; count into a sink of our own.
    struct Count final : Sink {
        size_t n = 0;
        void write(std::span<const uint8_t> b) override { n += b.size(); }
    };
    // The sink is shared with the output stream, so the count can still be read here after the run
    // has taken the configuration.
    auto count = std::make_shared<Count>();
    WasiConfig cfg;
    cfg.args = {"probe", "big"};
    cfg.stdout_stream = std::make_shared<SinkOutput>(count);
    RunOutcome big = s_probe->run(std::move(cfg));
    ASSERT_EQ(big.status, 0) << (big.error ? big.error->text() : "");
    // That is 10,485,760 bytes; one lost or repeated write would change the total.
    EXPECT_EQ(count->n, 10u * 1024 * 1024);

    // Through a program run's buffer, the same program overflows it.
    Outcome capped = run({.args = {"big", "2000000"}});
    // Going past the cap does not fail the guest's writes: the program still ends with 0, and only
    // the kept output is limited. The next check allows exactly kCap bytes but not one more.
    EXPECT_EQ(capped.status, 0);
    EXPECT_LT(capped.out.size(), GuestOutput::kCap + 1);
}

TEST_F(Programs, ListsAPreopenedFolderAndIsRefusedOutsideIt) {
    testing_support::TempDir tmp("probe-ls");
    // This file really exists beside the opened folder, so the "refused" line cannot be explained
    // by a missing file.
    tmp.write("outside.txt", "secret");
    tmp.write("box/b.txt", "b");
    tmp.write("box/a.txt", "a");
    fs::create_directories(tmp / "box/sub");
    auto dir = Descriptor::open_directory(tmp / "box", descriptor_flags::Read | descriptor_flags::MutateDirectory);
    ASSERT_TRUE(dir);
    // A preopen pairs the host descriptor with the path the guest sees, so the guest asks for /box
    // and never learns the temporary path. The expected listing is by name, although b.txt was
    // written before a.txt.
    Outcome o = run({.args = {"ls", "/box"}, .preopens = {{*dir, "/box"}}});
    EXPECT_EQ(o.status, 0) << o.trap << o.err;
    EXPECT_EQ(o.out, "a.txt\nb.txt\nsub\nopen ../outside.txt: refused\n");
    // Without preopens (how program runs start) there is nothing to list.
    Outcome none = run({.args = {"ls", "/box"}});
    EXPECT_EQ(none.status, 1);
}

TEST_F(Programs, BlockingWaitsStopAtTheCallDeadline) {
    auto start = Clock::now();
    Outcome slept = run({.args = {"sleep", "60"}, .deadline = 1s});
    auto took = Clock::now() - start;
    EXPECT_FALSE(slept.status);
    EXPECT_NE(slept.trap.find("interrupt"), std::string::npos) << slept.trap;
    EXPECT_EQ(slept.trap_kind, TrapKind::Interrupt);
    // The lower limit shows that the run was ended by the deadline and not by an earlier failure;
    // the upper one shows that the 60 s sleep was cut short.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);

    // With no data and no end of input, the guest's read can finish only through the deadline.
    auto pipe = std::make_shared<PipeInput>(); // open, empty, never closed
    start = Clock::now();
    Outcome read = run({.args = {"read"}, .stdin_stream = pipe, .deadline = 300ms});
    EXPECT_FALSE(read.status);
    EXPECT_NE(read.trap.find("interrupt"), std::string::npos) << read.trap;
    EXPECT_EQ(read.trap_kind, TrapKind::Interrupt);
    EXPECT_LT(Clock::now() - start, 10s);

    // A short sleep inside the deadline finishes normally.
    Outcome short_sleep = run({.args = {"sleep", "0"}, .deadline = 5s});
    EXPECT_EQ(short_sleep.status, 0);
    EXPECT_EQ(short_sleep.out, "slept\n");
}

TEST_F(Programs, ExitWithCodeGivesThatStatus) {
    // This component exports plain functions and cannot go through CommandRunner, so it is
    // instantiated with the shared linker, and each call gets a store of its own.
    auto pre = s_linker->instantiate_pre(load(*s_engine, "exitprobe.wasm"));
    ASSERT_TRUE(pre) << pre.error().text();
    struct Case {
        const char* fn;
        // Empty means that the function takes no argument, so the list passed to the call stays
        // empty.
        std::optional<uint8_t> code;
        uint8_t status;
    };
    for (const Case& c : {Case{"exit-with", 0, 0}, Case{"exit-with", 3, 3}, Case{"exit-with", 255, 255},
                          Case{"exit-err", std::nullopt, 1}}) {
        // The store's data must be a WasiCtx: it is read back by that type below to find the exit
        // status.
        Store store(*s_engine, std::any(std::in_place_type<WasiCtx>));
        auto inst = pre->instantiate(store);
        ASSERT_TRUE(inst) << inst.error().text();
        auto fn = inst->func(store, c.fn);
        ASSERT_TRUE(fn) << fn.error().text();
        std::vector<canon::Val> args;
        if (c.code)
            args.push_back(canon::Val::u8(*c.code));
        auto r = fn->call(store, args, {});
        ASSERT_FALSE(r); // exit never returns
        // An exit reaches the host as a failed call. The error is wrapped in the result type
        // command_status takes, and together with the context it gives the status: 3 for
        // exit-with(3), 1 for exit-err.
        Result<bool> as_run = std::unexpected(r.error());
        EXPECT_EQ(command_status(as_run, *store.data<WasiCtx>()), c.status) << c.fn;
    }
}

// The runner's fuel and epoch settings reach the guest: too little fuel or a
// deadline already reached ends the run with the matching trap, enough fuel
// lets it finish and tells what is left.
TEST(CommandRunner, FuelAndEpochDeadlineBoundTheRun) {
    // Fuel and epoch checks are set on the engine, so this test builds its own instead of using
    // the fixture's shared one, and compiles the probe for it.
    Engine engine(Config{.consume_fuel = true, .epoch_interruption = true});
    auto runner = CommandRunner::create(load(engine, "probe.wasm"));
    ASSERT_TRUE(runner) << runner.error().text();
    // Each run consumes its configuration, so a new one is made every time.
    auto hello = [] {
        WasiConfig cfg;
        cfg.args = {"probe", "hello"};
        return cfg;
    };
    RunOutcome starved = runner->run(hello(), {.fuel = 1000});
    EXPECT_FALSE(starved.status);
    ASSERT_TRUE(starved.error);
    EXPECT_EQ(starved.error->trap_kind(), TrapKind::OutOfFuel);
    // Running out must report zero left, which is different from an empty value.
    EXPECT_EQ(starved.fuel_left, 0u);

    // 2^40 units of fuel are ample for this program, so the epoch deadline is the only limit that
    // can end the run.
    RunOutcome stopped = runner->run(hello(), {.fuel = uint64_t(1) << 40, .epoch_ticks = 0});
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->trap_kind(), TrapKind::Interrupt);

    RunOutcome done = runner->run(hello(), {.fuel = uint64_t(1) << 40, .epoch_ticks = 1'000'000});
    EXPECT_EQ(done.status, 0) << (done.error ? done.error->text() : "");
    ASSERT_TRUE(done.fuel_left);
    // A remainder below the starting amount shows that fuel was really being consumed.
    EXPECT_LT(*done.fuel_left, uint64_t(1) << 40);

    // A component that is no command is refused with a sentence.
    auto exitprobe = CommandRunner::create(load(engine, "exitprobe.wasm"));
    ASSERT_FALSE(exitprobe);
    EXPECT_NE(exitprobe.error().describe_full().find("wasi:cli/run"), std::string::npos) << exitprobe.error().describe_full();
}

class AllowLoopback final : public SocketPolicy {
public:
    bool allow_bind(const IpSocketAddress&, SocketProtocol) override { return false; }
    bool allow_connect(const IpSocketAddress& a, SocketProtocol) override {
        return a.address.v4 == std::array<uint8_t, 4>{127, 0, 0, 1};
    }
    bool allow_lookup(std::string_view) override { return false; }
};

TEST_F(Programs, SocketProbeIsRefusedByDefaultAndConnectsWhenAllowed) {
    auto pre = s_linker->instantiate_pre(load(*s_engine, "sockprobe.wasm"));
    ASSERT_TRUE(pre) << pre.error().text();
    // One server is enough for both calls: the refused attempt never reaches it, so its single
    // accept is left for the allowed one. The store is destroyed when the lambda returns, before
    // the server's destructor waits for its thread.
    test_support::EchoServer echo;
    auto call = [&](std::shared_ptr<SocketPolicy> policy) -> uint32_t {
        WasiConfig cfg;
        cfg.socket_policy = std::move(policy);
        Store store(*s_engine, std::any(std::in_place_type<WasiCtx>, std::move(cfg)));
        // These calls do not pass through the runner, so the deadline is set on the thread
        // directly; a stalled echo then ends in a trap instead of hanging the test.
        DeadlineScope bound(DeadlineSlot::Call, Clock::now() + 10s);
        auto inst = pre->instantiate(store);
        EXPECT_TRUE(inst) << inst.error().text();
        auto fn = inst->func(store, "echo");
        EXPECT_TRUE(fn) << fn.error().text();
        // The function takes the address as four separate bytes, followed by the port.
        canon::Val args[] = {canon::Val::u8(127), canon::Val::u8(0), canon::Val::u8(0), canon::Val::u8(1),
                             canon::Val::u16(echo.port())};
        auto r = fn->call(store, args);
        EXPECT_TRUE(r) << r.error().text();
        // 99999 matches neither expected result, 2001 or 0, so a trapped call cannot pass by
        // accident.
        return r ? r->as_u32() : 99999;
    };
    // 2000 + access-denied (1): refused at start-connect with the standard code.
    EXPECT_EQ(call(nullptr), 2000u + uint32_t(NetErrorCode::AccessDenied));
    EXPECT_EQ(call(std::make_shared<AllowLoopback>()), 0u);
}

} // namespace
} // namespace wasm::wasi
