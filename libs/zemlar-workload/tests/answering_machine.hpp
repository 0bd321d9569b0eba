/*
 * Builds a WebAssembly component whose `exchange` misbehaves on request, and a fixture that boots
 * it over a disk in memory. answering_machine() joins a WIT world to the core module's text, which
 * compares the input's first byte with decimal codes, so a mode's letter here and its number there
 * must change together ('t' is 116). The core allocates upwards from 8192 without growing its
 * memory, and its answering paths set that mark back, so results that point into the arguments
 * last until the next call. The fixture makes the image at construction and the engine in SetUp;
 * boot() joins them with the disk.
 */
#pragma once
// A machine that answers console exchanges and page requests as its input
// asks, for the tests of the export-call discipline: the input's first byte
// picks what the exchange does; anything else echoes.

#include "components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/kv.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/trap_notes.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>

#include <stdexcept>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

// The exchange's modes, by the input's first byte.
inline constexpr char kAnswerErr = 'e';  // err "busy"
// The write flushes before the trap, so the text is out by then. Its result lands at address 128
// and is not read: a failed write still ends in the trap.
inline constexpr char kAnswerTrap = 't'; // writes "dying\n" to stderr, then traps
inline constexpr char kAnswerSpin = 's'; // loops until fuel or the deadline ends it
// Asks for 30,000 pages of 64 KiB, about 1.8 GiB, and drops the answer, so the spin follows
// whether or not the growth was granted.
inline constexpr char kAnswerGrow = 'g'; // a refused memory growth, then spins
// The writes start at 50000, 52500, 55000 and 57500, and the loop ends at 60000. WASI takes at
// most 4096 bytes in one blocking-write-and-flush, hence the pieces. The bytes before the last are
// "x", so a kept tail can be told by its "z".
inline constexpr char kAnswerBig = 'b';  // 10,000 bytes of stderr in four writes, ending in "z", then traps
inline constexpr char kAnswerLog = 'l';  // logs 600 lines, then echoes
// $deep runs from 40 down to 0, which makes 41 frames of its own, with `exchange` as one more
// above them.
inline constexpr char kAnswerDeep = 'd'; // traps 41 calls deep
// If nothing ends the wait, the code falls through to the echo, as the log mode does.
inline constexpr char kAnswerSleep = 'z'; // logs "asleep", then sleeps 90 s in a host wait
// The echo: output = input, cursor = since + input length, wake_ms = cols << 16 | rows.
// `handle`: status 100 × method length + path length, the request's headers and body.

inline const std::string kAnsweringCore = R"((module
  (import "wasi:cli/stderr@0.2.12" "get-stderr" (func $stderr (result i32)))
  (import "wasi:io/streams@0.2.12" "[method]output-stream.blocking-write-and-flush"
    (func $write (param i32 i32 i32 i32)))
  (import "obrix:net/logging@0.1.0" "log" (func $log (param i32 i32 i32)))
  (import "wasi:clocks/monotonic-clock@0.2.12" "subscribe-duration" (func $after (param i64) (result i32)))
  (import "wasi:io/poll@0.2.12" "[method]pollable.block" (func $block (param i32)))
  (memory (export "memory") 4)
  (global $heap (mut i32) (i32.const 8192))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32)
    (local $p i32)
    (local.set $p (i32.and (i32.add (global.get $heap) (i32.const 7)) (i32.const -8)))
    (global.set $heap (i32.add (local.get $p) (local.get 3)))
    (local.get $p))
  (data (i32.const 200) "busy")
  (data (i32.const 220) "dying\n")
  (data (i32.const 240) "line")
  (data (i32.const 260) "asleep")
  (func $deep (param $n i32)
    (if (i32.eqz (local.get $n)) (then unreachable))
    (call $deep (i32.sub (local.get $n) (i32.const 1))))
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
  (func (export "exchange") (param $in i32) (param $len i32) (param $since i64) (param $cols i32) (param $rows i32)
                            (result i32)
    (local $op i32) (local $i i32)
    (if (local.get $len) (then (local.set $op (i32.load8_u (local.get $in)))))
    (if (i32.eq (local.get $op) (i32.const 101)) (then
      (i32.store8 (i32.const 32) (i32.const 1))
      (i32.store (i32.const 40) (i32.const 200))
      (i32.store (i32.const 44) (i32.const 4))
      (global.set $heap (i32.const 8192))
      (return (i32.const 32))))
    (if (i32.eq (local.get $op) (i32.const 116)) (then
      (call $write (call $stderr) (i32.const 220) (i32.const 6) (i32.const 128))
      unreachable))
    (if (i32.eq (local.get $op) (i32.const 115)) (then (loop $spin (br $spin))))
    (if (i32.eq (local.get $op) (i32.const 122)) (then
      (call $log (i32.const 1) (i32.const 260) (i32.const 6))
      (call $block (call $after (i64.const 90000000000)))))
    (if (i32.eq (local.get $op) (i32.const 103)) (then
      (drop (memory.grow (i32.const 30000)))
      (loop $spin2 (br $spin2))))
    (if (i32.eq (local.get $op) (i32.const 98)) (then
      (memory.fill (i32.const 50000) (i32.const 120) (i32.const 10000))
      (i32.store8 (i32.const 59999) (i32.const 122))
      (local.set $i (i32.const 50000))
      (loop $chunk
        (call $write (call $stderr) (local.get $i) (i32.const 2500) (i32.const 128))
        (local.set $i (i32.add (local.get $i) (i32.const 2500)))
        (br_if $chunk (i32.lt_u (local.get $i) (i32.const 60000))))
      unreachable))
    (if (i32.eq (local.get $op) (i32.const 108)) (then
      (local.set $i (i32.const 600))
      (loop $more
        (call $log (i32.const 1) (i32.const 240) (i32.const 4))
        (local.set $i (i32.sub (local.get $i) (i32.const 1)))
        (br_if $more (local.get $i)))))
    (if (i32.eq (local.get $op) (i32.const 100)) (then (call $deep (i32.const 40))))
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (local.get $in))
    (i32.store (i32.const 44) (local.get $len))
    (i64.store (i32.const 48) (i64.add (local.get $since) (i64.extend_i32_u (local.get $len))))
    (i64.store (i32.const 56) (i64.or (i64.shl (i64.extend_i32_u (local.get $cols)) (i64.const 16))
                                      (i64.extend_i32_u (local.get $rows))))
    (global.set $heap (i32.const 8192))
    (i32.const 32))
  (func (export "handle") (param $m i32) (param $ml i32) (param $p i32) (param $pl i32) (param $h i32) (param $hl i32)
                          (param $b i32) (param $bl i32) (result i32)
    (i32.store8 (i32.const 64) (i32.const 0))
    (i32.store16 (i32.const 68) (i32.add (i32.mul (local.get $ml) (i32.const 100)) (local.get $pl)))
    (i32.store (i32.const 72) (local.get $h))
    (i32.store (i32.const 76) (local.get $hl))
    (i32.store (i32.const 80) (local.get $b))
    (i32.store (i32.const 84) (local.get $bl))
    (global.set $heap (i32.const 8192))
    (i32.const 64))
))";

// The answering machine's component; without `handle` when `with_handle` is
// false; `core` in place of its core module.
inline std::vector<uint8_t> answering_machine(bool with_handle = true, const std::string& core = kAnsweringCore) {
    std::string world = R"(package tallowin:answering;
world m {
    import wasi:cli/stderr@0.2.12;
    import wasi:io/poll@0.2.12;
    import wasi:clocks/monotonic-clock@0.2.12;
    import obrix:net/logging@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
)";
    // The core exports `handle` either way; the world alone decides whether the component offers
    // it. This line has to come before the closing brace.
    if (with_handle) world += "    export handle: func(req: request) -> result<response, string>;\n";
    world += "}\n";

    // Packages go in with dependencies first: clocks and cli use types of wasi:io, and the
    // answering world names all three.
    wasm::component::wit::Resolve r = obrix_net().resolve;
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
    // A throw, because gtest's ASSERT macros need a function that returns void.
    if (!io) throw std::runtime_error(io.error().text());
    // The duration is in nanoseconds, so the core's 90000000000 is 90 s.
    auto clocks = r.add("wasi-clocks.wit", R"(package wasi:clocks@0.2.12;
interface monotonic-clock {
    use wasi:io/poll@0.2.12.{pollable};
    subscribe-duration: func(when: u64) -> pollable;
}
)");
    if (!clocks) throw std::runtime_error(clocks.error().text());
    auto cli = r.add("wasi-cli.wit", R"(package wasi:cli@0.2.12;
interface stderr {
    use wasi:io/streams@0.2.12.{output-stream};
    get-stderr: func() -> output-stream;
}
)");
    if (!cli) throw std::runtime_error(cli.error().text());
    auto p = r.add("answering.wit", world);
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, "m");
    if (!w) throw std::runtime_error("no world m");
    // The core writes its results by hand in the canonical ABI's layout, so a changed record in
    // the WIT means changed offsets there. A frame's tag is at 32 and its payload at 40, since its
    // u64 fields need 8-byte alignment; a response holds none, so its tag at 64 is followed by the
    // status at 68. Echoing "abc" with since 10 at 80 by 24 gives cursor 13 and wake_ms 80 ×
    // 65,536 + 24 = 5,242,904.
    auto bytes = wasm::component::encode_component(r, *w, wasm::test::wat(core));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// A machine disk in memory that can refuse the writes of one key or every read.
class NoteDisk final : public KvNamespace {
  public:
    // A missing key is a success with no value, not an error. The call is counted before the
    // failure check, so failed reads count too.
    std::expected<std::optional<KvBytes>, KvError> get(std::string_view key) override {
        std::lock_guard lock(mutex);
        ++reads;
        if (fail_reads) return std::unexpected(KvError(KvError::Kind::Io, "the disk is gone"));
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::optional<KvBytes>();
        return std::optional<KvBytes>(it->second);
    }
    // A refused write is counted as well, and leaves the key's earlier value in place.
    std::expected<void, KvError> set(std::string_view key, std::span<const uint8_t> value) override {
        std::lock_guard lock(mutex);
        ++writes;
        if (key == refused_key) return std::unexpected(KvError(KvError::Kind::QuotaExceeded));
        values[std::string(key)] = KvBytes(value.begin(), value.end());
        return {};
    }
    // Removing an absent key succeeds; removals are neither counted nor refused.
    std::expected<void, KvError> remove(std::string_view key) override {
        std::lock_guard lock(mutex);
        values.erase(std::string(key));
        return {};
    }
    std::expected<std::vector<std::string>, KvError> list_keys(std::string_view, uint32_t) override { return {}; }
    std::optional<uint64_t> quota() const override { return std::nullopt; }

    // Seeds a value past the counter and the refusal, so `writes` still shows just the calls to
    // set().
    void put(const std::string& key, std::string_view text) {
        std::lock_guard lock(mutex);
        values[key] = KvBytes(text.begin(), text.end());
    }
    std::string text(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = values.find(key);
        return it == values.end() ? "<none>" : std::string(it->second.begin(), it->second.end());
    }

    // The methods take this lock themselves and it is not recursive: a test that holds it to touch
    // the fields below must not call them meanwhile.
    std::mutex mutex;
    std::map<std::string, KvBytes> values;
    std::string refused_key;
    bool fail_reads = false;
    int reads = 0;
    int writes = 0;
};

// An engine, a disk in memory and the answering machine, booted on demand
// (the pool gives every machine the kernel's boot-note rules).
class AnsweringMachineTest : public ::testing::Test {
  protected:
    // A failed assertion here makes gtest skip the test's body, so tests can use `engine` without
    // a check.
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
    }
    // The pool is new at each call but the disk is the fixture's, so a second boot in one test
    // finds what the first one stored.
    MachineInstance boot(WorkloadLimits limits = {}) {
        WorkloadPool pool(engine, limits);
        auto booted = pool.instantiate(image, disk, BootContext{}, 80, 24);
        if (!booted) throw std::runtime_error("the answering machine did not boot");
        return std::move(*booted);
    }

    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<NoteDisk> disk = std::make_shared<NoteDisk>();
    // gtest makes a new fixture for each test, so the component is encoded anew each time, before
    // SetUp runs.
    const std::vector<uint8_t> image = answering_machine();
};

} // namespace zemlar_workload::testing
