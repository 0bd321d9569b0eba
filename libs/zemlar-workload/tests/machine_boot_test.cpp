/*
 * Boots small machines written as WebAssembly text and checks what the host tells them, what it
 * books for them, how a failed boot is worded, and when a run slot is taken and given back.
 * `machine` joins a boot function with standard exports into a component, and the fixture boots it
 * through a pool or through MachineBoot::boot. Guests write to the disk to report what they were
 * told or that they have begun, and the tests read this back by key. The engine has one run slot,
 * so a test has to let one machine go before it can boot the next.
 */
#include "zemlar-workload/pool.hpp"

#include "components.hpp"
#include "exchange_guest.hpp"
#include "log_records.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/machine_output.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_grant.hpp"
#include "zemlar-workload/trap_notes.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// A machine of a probe world that may read its environment, write its disk
// and sleep. `boot` may bring its own `exchange`, which then stands in for the
// standard one.
std::vector<uint8_t> machine(const std::string& boot, bool exchange = true, bool look = false) {
    std::string world = R"(package tallowin:machines;
world m {
    import wasi:cli/environment@0.2.12;
    import wasi:cli/stderr@0.2.12;
    import wasi:io/poll@0.2.12;
    import wasi:clocks/monotonic-clock@0.2.12;
    import obrix:net/kv@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
)";
    // With `exchange` false the export is left out of both the world and the body. The result is
    // then a well-formed component that is still no machine, not one that fails to encode.
    if (exchange)
        world +=
            "    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;\n";
    if (look) world += "    export look: func(req: request) -> result<response, string>;\n";
    world += "}\n";

    const std::string& all = testing::kMachineExports;
    // The cuts rely on `exchange` standing before `handle` in kMachineExports: the text between
    // the two marks is `exchange`, and all from the second mark on is taken as `handle`.
    const size_t exchange_at = all.find("  (func (export \"exchange\")");
    const size_t handle_at = all.find("  (func (export \"handle\")");
    std::string body = boot + all.substr(handle_at);
    // A module cannot export one name twice, so the standard `exchange` is added just when the
    // boot text has none.
    if (exchange && !boot.contains("(export \"exchange\")")) body += all.substr(exchange_at, handle_at - exchange_at);
    if (look) {
        std::string handle = all.substr(handle_at);
        // `look` is the text of `handle` under another export name. The 8 is the length of
        // `"handle"` with its two quotes.
        handle.replace(handle.find("\"handle\""), 8, "\"look\"");
        body += handle;
    }
    // These are the flattened core signatures of the component ABI. A string or list becomes a
    // pointer and a length, and a result too wide to return is written where the last parameter
    // points. `$set`, for one, takes key pointer, key length, value pointer, value length and the
    // place for its result.
    const std::string imports = R"(
  (import "wasi:cli/environment@0.2.12" "get-environment" (func $getenv (param i32)))
  (import "wasi:cli/stderr@0.2.12" "get-stderr" (func $stderr (result i32)))
  (import "wasi:io/streams@0.2.12" "[method]output-stream.blocking-write-and-flush"
    (func $write (param i32 i32 i32 i32)))
  (import "wasi:clocks/monotonic-clock@0.2.12" "subscribe-duration" (func $after (param i64) (result i32)))
  (import "wasi:io/poll@0.2.12" "[method]pollable.block" (func $block (param i32)))
  (import "obrix:net/kv@0.1.0" "set" (func $set (param i32 i32 i32 i32 i32))))";

    // Taken as a copy, so the packages added below do not end up in the shared resolve.
    wasm::component::wit::Resolve r = obrix_net().resolve;
    // Added before clocks and cli, which take `pollable` and `output-stream` from it, and all
    // three before the world that imports them. The interfaces declare just the functions the
    // guests here import.
    auto io = r.add("wasi-io.wit", R"(package wasi:io@0.2.12;
interface error {
    resource error;
}
interface streams {
    use error.{error};
    variant stream-error {
        last-operation-failed(error),
        closed,
    }
    resource output-stream {
        blocking-write-and-flush: func(contents: list<u8>) -> result<_, stream-error>;
    }
}
interface poll {
    resource pollable {
        block: func();
    }
}
)");
    if (!io) throw std::runtime_error(io.error().text());
    auto clocks = r.add("wasi-clocks.wit", R"(package wasi:clocks@0.2.12;
interface monotonic-clock {
    use wasi:io/poll@0.2.12.{pollable};
    subscribe-duration: func(when: u64) -> pollable;
}
)");
    if (!clocks) throw std::runtime_error(clocks.error().text());
    auto cli = r.add("wasi-cli.wit", R"(package wasi:cli@0.2.12;
interface environment {
    get-environment: func() -> list<tuple<string, string>>;
}
interface stderr {
    use wasi:io/streams@0.2.12.{output-stream};
    get-stderr: func() -> output-stream;
}
)");
    if (!cli) throw std::runtime_error(cli.error().text());
    auto p = r.add("machines.wit", world);
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, "m");
    if (!w) throw std::runtime_error("no world m");
    // The body and the imports become one core module, which is assembled to bytes and then
    // wrapped as a component of world `m`.
    auto bytes = wasm::component::encode_component(r, *w, wasm::test::wat(testing::core(body, imports)));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// Writes "name=value\n" for each variable under "env" and the console size under "size".
const std::string kReportingBoot = R"(
  (data (i32.const 200) "envsize")
  (func (export "boot") (param $cols i32) (param $rows i32) (result i32)
    (local $list i32) (local $n i32) (local $out i32) (local $len i32)
    (call $getenv (i32.const 256))
    (local.set $list (i32.load (i32.const 256)))
    (local.set $n (i32.load (i32.const 260)))
    (local.set $out (i32.const 40000))
    (block $done
      (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $len (i32.load offset=4 (local.get $list)))
        (memory.copy (local.get $out) (i32.load (local.get $list)) (local.get $len))
        (local.set $out (i32.add (local.get $out) (local.get $len)))
        (i32.store8 (local.get $out) (i32.const 61))
        (local.set $out (i32.add (local.get $out) (i32.const 1)))
        (local.set $len (i32.load offset=12 (local.get $list)))
        (memory.copy (local.get $out) (i32.load offset=8 (local.get $list)) (local.get $len))
        (local.set $out (i32.add (local.get $out) (local.get $len)))
        (i32.store8 (local.get $out) (i32.const 10))
        (local.set $out (i32.add (local.get $out) (i32.const 1)))
        (local.set $list (i32.add (local.get $list) (i32.const 16)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
    (call $set (i32.const 200) (i32.const 3) (i32.const 40000) (i32.sub (local.get $out) (i32.const 40000))
               (i32.const 128))
    (i32.store16 (i32.const 300) (local.get $cols))
    (i32.store16 (i32.const 302) (local.get $rows))
    (call $set (i32.const 203) (i32.const 4) (i32.const 300) (i32.const 4) (i32.const 128))
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
)";

// Writes its first 4,000 bytes of memory twice to its standard error, then a line.
const std::string kTalkingBoot = R"(
  (data (i32.const 220) "booting\n")
  (func (export "boot") (param i32 i32) (result i32)
    (local $err i32)
    (local.set $err (call $stderr))
    (call $write (local.get $err) (i32.const 0) (i32.const 4000) (i32.const 128))
    (call $write (local.get $err) (i32.const 0) (i32.const 4000) (i32.const 128))
    (call $write (local.get $err) (i32.const 220) (i32.const 8) (i32.const 128))
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
)";

// Answers an err: the result lies at 16 with the tag byte 1, followed by the pointer 220 at 20 and
// the length 1 at 24, which together name the text `x`.
const std::string kErrBoot = R"(
  (data (i32.const 220) "x")
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 1))
    (i32.store (i32.const 20) (i32.const 220))
    (i32.store (i32.const 24) (i32.const 1))
    (i32.const 16))
)";
// Loops with no host call and burns fuel fast, so the fuel limit or the deadline ends it,
// whichever a test makes the tighter one.
const std::string kSpinBoot = R"(
  (func (export "boot") (param i32 i32) (result i32)
    (loop $forever (br $forever))
    (i32.const 16))
)";
// Writes "spin" to its disk, then clears memory until stopped: slowly in fuel,
// so only time or a halt ends it.
const std::string kSlowSpinBoot = R"(
  (data (i32.const 220) "spin")
  (func (export "boot") (param i32 i32) (result i32)
    (call $set (i32.const 220) (i32.const 4) (i32.const 220) (i32.const 4) (i32.const 128))
    (loop $forever (memory.fill (i32.const 32768) (i32.const 0) (i32.const 32768)) (br $forever))
    (i32.const 16))
)";
// Writes "spin" to its disk, then sleeps for 90 s: only a halt ends it in a test's waits.
const std::string kSleepingBoot = R"(
  (data (i32.const 220) "spin")
  (func (export "boot") (param i32 i32) (result i32)
    (call $set (i32.const 220) (i32.const 4) (i32.const 220) (i32.const 4) (i32.const 128))
    (call $block (call $after (i64.const 90000000000)))
    (i32.const 16))
)";
// An exchange that writes "spin" to its disk, then sleeps for 90 s.
const std::string kSleepingExchange = R"(
  (data (i32.const 224) "spin")
  (func (export "exchange") (param i32 i32 i64 i32 i32) (result i32)
    (call $set (i32.const 224) (i32.const 4) (i32.const 224) (i32.const 4) (i32.const 128))
    (call $block (call $after (i64.const 90000000000)))
    (i32.const 16))
)";
// Asks for 5,000 pages of 64 KiB, 327,680,000 bytes, which is above the default limit of
// 268,435,456. The guest drops the refusal and then traps, so the host has to remember the refused
// growth to report the memory limit and not a plain trap.
const std::string kGrowThenTrapBoot = R"(
  (func (export "boot") (param i32 i32) (result i32)
    (drop (memory.grow (i32.const 5000)))
    unreachable)
)";
// Traps with no limit touched, which gives the plain trap wording.
const std::string kTrapBoot = R"(
  (func (export "boot") (param i32 i32) (result i32)
    unreachable)
)";
// Grows its memory by one page before it answers ok, which gives the peak memory booked for the
// boot something to show.
const std::string kOkBoot = R"(
  (func (export "boot") (param i32 i32) (result i32)
    (drop (memory.grow (i32.const 1)))
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
)";

class MachineBootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EngineOptions options = EngineOptions::driver(2);
        options.pooling = 1;
        auto e = WorkloadEngine::build(options, base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
        auto d = FileDisk::open(std::nullopt, kMachineDiskQuota);
        ASSERT_TRUE(d);
        file = *d;
        // Wraps the same FileDisk that `key` reads, so a test sees what a guest has written even
        // while the guest's call is still running.
        disk = std::make_shared<DiskNamespace>(file);
    }
    std::string key(std::string_view k) {
        auto v = file->get(k);
        if (!v) return "<none>";
        return {v->begin(), v->end()};
    }
    std::expected<MachineInstance, InstantiateFailure>
    instantiate(const std::vector<uint8_t>& image, WorkloadLimits limits = {}, uint16_t cols = 80, uint16_t rows = 24) {
        // The pool goes when this returns. The machine it made lives on and keeps its run slot
        // until it is destroyed itself.
        WorkloadPool pool(h, limits, h->run_slots);
        return pool.instantiate(image, disk, BootContext{}, cols, rows);
    }
    // The failure of a boot that must fail as the guest's fault.
    BootFailure failure(std::expected<MachineInstance, InstantiateFailure> r) {
        // A failed instantiate holds either a BootFailure, the guest's fault, or a plain
        // base::Error. A success or a plain error adds a test failure here and still returns a
        // BootFailure, so the caller's later checks have something to read.
        if (r) {
            ADD_FAILURE() << "the machine booted";
            return {GuestError::error("booted"), {}, 0};
        }
        if (auto* f = std::get_if<BootFailure>(&r.error())) return *f;
        ADD_FAILURE() << std::get<base::Error>(r.error()).text();
        return {GuestError::error("plain"), {}, 0};
    }

    std::shared_ptr<WorkloadEngine> h;
    std::shared_ptr<FileDisk> file;
    std::shared_ptr<DiskNamespace> disk;
};

TEST_F(MachineBootTest, TheGuestIsToldItsLimitsAndItsClampedConsoleSize) {
    const auto image = machine(kReportingBoot);
    std::string quota = std::to_string(kMachineDiskQuota);
    // A console of 0 by 1 is asked for, and the machine gets 80 by 24.
    auto booted = MachineBoot::boot(h, {}, disk, image, 0, 1);
    ASSERT_TRUE(booted) << booted.error().text();
    // Compared as one string, so the order of the variables is checked along with their values.
    EXPECT_EQ(key("env"), "VORTEL_MEMORY_BYTES=268435456\nVORTEL_FUEL_PER_CALL=10000000000\n"
                          "VORTEL_DEADLINE_MS=30000\nVORTEL_KV_CALLS_PER_CALL=1000\n"
                          "VORTEL_DISK_QUOTA_BYTES=" +
                              quota + "\nVORTEL_SERVES=net net-tarnix\n");
    EXPECT_EQ(booted->size, (ConsoleSize{80, 24}));
    EXPECT_EQ(booted->fuel_per_call, 10'000'000'000u);
    EXPECT_EQ(booted->deadline_ms, 30'000u);
    // Overwriting the result destroys the machine and frees the one run slot. Without this the
    // boots below would wait for the slot until their deadline of 50 ms and fail.
    booted = std::unexpected(base::Error("let go of the run slot"));

    // Columns and rows are judged apart: 1001 by 30 becomes 80 by 30, and 2 by 1 becomes 2 by 24.
    // The cases show 2 and 1000 kept on both sides, and a number outside replaced by the default
    // of 80 or 24, not by the nearest bound.
    struct Case {
        uint16_t cols, rows, want_cols, want_rows;
    } cases[] = {{1001, 30, 80, 30}, {2, 1, 2, 24}, {1000, 1000, 1000, 1000}, {1000, 2, 1000, 2}};
    for (const auto& c : cases) {
        auto again = instantiate(image, {.fuel_per_call = 5'000'000, .memory_bytes = 1 << 20, .deadline_ms = 50},
                                 c.cols, c.rows);
        ASSERT_TRUE(again) << c.cols;
        // The guest stores two 16-bit numbers in WebAssembly's little-endian order, so 80 by 30 is
        // the bytes 50 00 1e 00. Comparing them with the raw bytes of a host array assumes a
        // little-endian host.
        const uint16_t got[2] = {c.want_cols, c.want_rows};
        EXPECT_EQ(key("size"), std::string(reinterpret_cast<const char*>(got), 4)) << c.cols << "x" << c.rows;
    }
    // Written by the last boot of the loop: 1 << 20 is 1,048,576 bytes. The limits that were not
    // set keep their defaults.
    EXPECT_EQ(key("env"), "VORTEL_MEMORY_BYTES=1048576\nVORTEL_FUEL_PER_CALL=5000000\nVORTEL_DEADLINE_MS=50\n"
                          "VORTEL_KV_CALLS_PER_CALL=1000\nVORTEL_DISK_QUOTA_BYTES=" +
                              quota + "\nVORTEL_SERVES=net net-tarnix\n");
}

TEST_F(MachineBootTest, ABootThatSucceedsIsBookedAndKeepsItsHostState) {
    auto booted = instantiate(machine(kOkBoot));
    ASSERT_TRUE(booted);
    RunHost& host = booted->host();
    ASSERT_TRUE(host.machine);
    const ExportCell& boot = host.machine->stats.reported.cell(ExportKind::Boot);
    EXPECT_EQ(boot.count, 1u);
    EXPECT_GT(host.fuel_used, 0u);
    // The boot is the one call made so far, so its booked fuel is all the fuel the host has
    // counted.
    EXPECT_EQ(boot.sum_fuel, host.fuel_used);
    EXPECT_EQ(host.machine->stats.for_looks, host.machine->stats.reported);
    // Two pages of memory, and the table's few elements.
    EXPECT_GE(host.peak_memory_bytes, 2u * 65'536u);
    EXPECT_LT(host.peak_memory_bytes, 3u * 65'536u);
    EXPECT_EQ(host.kv, disk);

    // The keeper and the vault know the machine's grant; the nested hosts
    // share the empty source and the call's deadline is set.
    ASSERT_TRUE(host.machine->keeper->slot().held);
    ASSERT_TRUE(host.machine->vault->slot().held);
    EXPECT_EQ(host.machine->keeper->slot().held->grant, host.grant.grant);
    EXPECT_TRUE(host.grant.has_grant());
    // An empty BootContext still gives the machine a grant, but an unsigned one.
    EXPECT_FALSE(host.grant.grant->is_signed);
    EXPECT_EQ(host.machine->exec->source, host.machine->apps->source);
    EXPECT_EQ(host.machine->services->source, host.machine->apps->source);
    // The default limits give the gauge 256 MiB. The second machine below has a limit of 512 MiB,
    // and the gauge follows it up.
    EXPECT_EQ(host.machine->apps->lender->capacity, 268'435'456u);
    EXPECT_TRUE(host.machine->call_deadline);
    EXPECT_EQ(host.machine->console, booted->console);
    EXPECT_FALSE(host.machine->keeper->reachable());

    // A memory limit above the gauge's floor raises the gauge.
    booted = std::unexpected(InstantiateFailure(base::Error("let go of the run slot")));
    auto big = instantiate(machine(kOkBoot), {.memory_bytes = 536'870'912});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->host().machine->apps->lender->capacity, 536'870'912u);
}

TEST_F(MachineBootTest, WhatTheMachineWritesToItsStandardErrorIsKeptInItsTail) {
    auto booted = instantiate(machine(kTalkingBoot));
    // The streamed message is evaluated just when the assertion fails, so on the passing path
    // `booted` is not moved from and can be used below.
    ASSERT_TRUE(booted) << failure(std::move(booted)).text();
    ASSERT_TRUE(booted->console);
    // The total counts all that was written, 4,000 + 4,000 + 8 = 8,008 bytes, while the snapshot
    // holds no more than the last kKeep of them.
    EXPECT_EQ(booted->console->total(), 8008u);
    auto tail = booted->console->snapshot();
    ASSERT_EQ(tail.size(), OutputTail::kKeep);
    EXPECT_EQ(std::string(tail.end() - 8, tail.end()), "booting\n");
    // The bytes before it are the newest of the first write: the start of memory.
    EXPECT_EQ(tail[0], uint8_t(0));
}

TEST_F(MachineBootTest, AGuestFailureIsWordedWithItsFuelAndTime) {
    // The same spinning guest ends in two ways. With 2,000,000 fuel and the default 30 s it runs
    // out of fuel first; with 50 ms and the default 10,000,000,000 fuel the deadline comes first.
    struct Case {
        const char* name;
        std::string boot;
        WorkloadLimits limits;
        std::string error;
    } cases[] = {
        {"err", kErrBoot, {}, "guest error: x"},
        {"fuel", kSpinBoot, {.fuel_per_call = 2'000'000}, "fuel exhausted"},
        {"deadline", kSpinBoot, {.deadline_ms = 50}, "timed out"},
        {"memory", kGrowThenTrapBoot, {}, "memory limit exceeded"},
        {"trap", kTrapBoot, {}, "guest trapped: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = failure(instantiate(machine(c.boot), c.limits));
        // Compared by its start, since the text of a trap goes on with details.
        EXPECT_TRUE(f.error.text().starts_with(c.error)) << f.error.text();
        EXPECT_GT(f.fuel, 0u);
        // The slot is free again.
        EXPECT_EQ(h->run_slots->free_now(), 1u);
    }
    // A guest that runs dry is booked with exactly its limit, neither less nor more.
    EXPECT_EQ(failure(instantiate(machine(kSpinBoot), {.fuel_per_call = 2'000'000})).fuel, 2'000'000u);
    // The bound lies 10 ms under the deadline, so a small difference between clocks does not fail
    // the test.
    EXPECT_GE(failure(instantiate(machine(kSpinBoot), {.deadline_ms = 50})).elapsed, 40ms);

    // MachineBoot::boot turns the failure into a single line of text with the fuel and the time at
    // its end. Both numbers vary from run to run, so just the start and the end of the line are
    // compared.
    auto boot = MachineBoot::boot(h, {}, disk, machine(kErrBoot), 80, 24);
    ASSERT_FALSE(boot);
    const std::string text = boot.error().text();
    EXPECT_TRUE(text.starts_with("the machine did not boot: guest error: x (after ")) << text;
    EXPECT_TRUE(text.ends_with(" ms)")) << text;
}

// The holder letting go of a machine still booting (its tile closed, the
// program quitting) ends the boot at once and in the halt's words, whether
// its guest runs or sleeps in a host call; its deadline is far past the
// test's waits, so nothing else could end it in time.
TEST_F(MachineBootTest, ABootIsStoppedAtOnceWhenTheHolderLetsGo) {
    for (const auto& [what, boot] : {std::pair{"running", kSlowSpinBoot}, {"sleeping", kSleepingBoot}}) {
        // The key left by the round before would satisfy the wait below before this round's guest
        // had begun.
        file->remove("spin");
        BootContext context;
        // The boot gets this flag through its context, so storing true on the test's thread stops
        // a guest that runs on another one.
        context.halt = std::make_shared<std::atomic<bool>>(false);
        WorkloadPool pool(h, {.deadline_ms = 90'000}, h->run_slots);
        // The lambda refers to locals of this round. A future from std::async waits in its
        // destructor, and `booting` is destroyed before those locals, so a failed assertion that
        // returns early still waits for the boot to end.
        auto booting =
            std::async(std::launch::async, [&] { return pool.instantiate(machine(boot), disk, context, 80, 24); });
        // Seeing `spin` on the disk proves that the guest's own code is running, so the halt does
        // not fall in compiling or in the wait for a slot.
        ASSERT_TRUE(testing_support::eventually([&] { return key("spin") == "spin"; })) << what << ": it never began";
        context.halt->store(true);
        ASSERT_EQ(booting.wait_for(30s), std::future_status::ready) << what << ": the boot ran on after the halt";
        const BootFailure f = failure(booting.get());
        EXPECT_EQ(f.error.text(), GuestError::trapped(std::string(kHaltedText)).text()) << what;
        // A halted boot gives its slot back like any other failure; the next round needs it.
        EXPECT_EQ(h->run_slots->free_now(), 1u) << what;
    }
}

// Letting go in the middle of an exchange whose guest sleeps in a host call
// ends it in the halt's words and, the halt being no fault of the machine's,
// leaves nothing for its next boot to tell.
TEST_F(MachineBootTest, AnExchangeAsleepWhenTheHolderLetsGoEndsInTheHaltsWords) {
    BootContext context;
    context.halt = std::make_shared<std::atomic<bool>>(false);
    WorkloadPool pool(h, {.deadline_ms = 90'000}, h->run_slots);
    // The joined text brings its own `exchange`, so `machine` leaves out the standard one. The
    // boot itself succeeds, and just the later exchange sleeps.
    auto booted = pool.instantiate(machine(kOkBoot + kSleepingExchange), disk, context, 80, 24);
    ASSERT_TRUE(booted) << testing::boot_failure_text(booted.error());
    auto exchanged = std::async(std::launch::async, [&] { return booted->exchange({}, 0, 80, 24).result; });
    ASSERT_TRUE(testing_support::eventually([&] { return key("spin") == "spin"; })) << "the exchange never began";
    // The flag handed over at boot also governs calls made after it.
    context.halt->store(true);
    ASSERT_EQ(exchanged.wait_for(30s), std::future_status::ready) << "the exchange slept on after the halt";
    const auto result = exchanged.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), GuestError::trapped(std::string(kHaltedText)).text());
    EXPECT_EQ(key(kBootTrapKey), "<none>");
    EXPECT_EQ(key(kBootNoteKey), "<none>");
}

TEST_F(MachineBootTest, AComponentThatIsNoMachineFailsBeforeAnyGuestCodeRuns) {
    // The missing export is found before the boot function is called, which the fuel of 0 below
    // confirms, and the slot is free afterwards.
    auto f = failure(instantiate(machine(kOkBoot, false)));
    EXPECT_EQ(f.error, GuestError::invalid_component("no export `exchange` found"));
    EXPECT_EQ(f.fuel, 0u);
    EXPECT_EQ(h->run_slots->free_now(), 1u);

    auto boot = MachineBoot::boot(h, {}, disk, machine(kOkBoot, false), 0, 0);
    ASSERT_FALSE(boot);
    EXPECT_TRUE(boot.error().text().starts_with(
        "the machine did not boot: invalid component: no export `exchange` found (after 0 fuel, "))
        << boot.error().text();

    // Bytes that are no component at all.
    const std::vector<uint8_t> junk = {0, 'a', 's', 'm', 1, 2};
    // The bytes are the four that open a WebAssembly binary and then two of the four that give its
    // version, so the header is cut short. Just the kind of the error is checked, not its words.
    auto bad = failure(instantiate(junk));
    EXPECT_EQ(bad.error.kind(), GuestError::Kind::InvalidComponent);
}

TEST_F(MachineBootTest, AFailureThatIsNotTheGuestsIsPassedOnUnworded) {
    std::promise<std::expected<MachineInstance, base::Error>> done;
    auto image = machine(kOkBoot);
    // Posting runs the boot on one of the runtime's own workers, where a blocking call is refused.
    // That is the host's error and no fault of the guest, so it keeps its own code and text. The
    // lambda refers to locals, and the test waits for its result before it reads it.
    base::rt::runtime().post([&] { done.set_value(MachineBoot::boot(h, {}, disk, image, 80, 24)); });
    auto fut = done.get_future();
    ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "rt_worker_blocked");
    EXPECT_FALSE(r.error().text().starts_with("the machine did not boot"));
}


TEST_F(MachineBootTest, AMachineWithoutLookBootsAndSaysItsReadsGoThroughHandle) {
    // Must listen before the boot: it also lowers the target's filter, without which the debug
    // record would not be let through.
    testing::LogRecords log("zemlar_workload::pool");
    auto plain = instantiate(machine(kOkBoot));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->look);
    // The whole list is compared, so the record must come once and be the only one under this
    // target.
    EXPECT_EQ(log.take(), (std::vector<std::pair<base::log::Level, std::string>>{
                              {base::log::Level::Debug,
                               "this machine has no `look` export; an owner's read will go through `handle`"}}));
    plain = std::unexpected(InstantiateFailure(base::Error("let go of the run slot")));
    auto with_look = instantiate(machine(kOkBoot, true, true));
    ASSERT_TRUE(with_look);
    EXPECT_TRUE(with_look->look);
    // The earlier `take` emptied the list, so this speaks for the second boot alone.
    EXPECT_TRUE(log.take().empty());
}

TEST_F(MachineBootTest, AMachineWaitsForARunSlotUntilItsDeadline) {
    // Holds the engine's one slot, so the boot below cannot start its guest.
    auto held = h->run_slots->try_acquire();
    ASSERT_TRUE(held);
    const auto image = machine(kOkBoot);
    auto f = failure(instantiate(image, {.deadline_ms = 60}));
    // The wait for a slot counts against the deadline: after 60 ms the boot is given up as timed
    // out, with 0 fuel because no guest code ran.
    EXPECT_EQ(f.error, GuestError::timed_out());
    EXPECT_EQ(f.fuel, 0u);
    EXPECT_GE(f.elapsed, 60ms);

    // A slot given back during the wait is taken, and held while the machine lives.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        // Letting the permit go gives the slot back from another thread while the boot is waiting
        // for it. The default deadline of 30 s leaves ample room for the 100 ms.
        held.reset();
    });
    auto booted = instantiate(image);
    // Joined before the assertion, because a failed one returns at once, and leaving the test with
    // a joinable thread would end the program.
    release.join();
    ASSERT_TRUE(booted);
    EXPECT_EQ(h->run_slots->free_now(), 0u);
    {
        // The slot moves along with the machine. Destroying the emptied `booted` must not give it
        // back, so the count stays at 0 until `moved` goes at the end of the block, and then it is
        // 1.
        MachineInstance moved = std::move(*booted);
        booted = std::unexpected(InstantiateFailure(base::Error("moved")));
        EXPECT_EQ(h->run_slots->free_now(), 0u);
    }
    EXPECT_EQ(h->run_slots->free_now(), 1u);
}

} // namespace
} // namespace zemlar_workload
