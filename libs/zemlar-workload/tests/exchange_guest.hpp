#pragma once
// A booted machine whose `exchange` export is the test's own guest code: the
// guest defines `$answer (op, arg, n)`, which writes its reply from 1024 on
// through the global `$out`, and the test reads that reply in the console
// frame. The machine's other exports are the standard ones.

#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/tests/components.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemlar_workload::testing {

// The probe world `name`: its `imports` (WIT lines) and a machine's exports.
inline std::string exchange_world(std::string_view name, std::string_view imports) {
    return "world " + std::string(name) + " {\n" + std::string(imports) + R"(
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
})";
}

// What `$answer` writes with: `$put` of bytes, "ok" for a result without a
// refusal, a refusal at `$r` as "<code>: <message>".
inline constexpr std::string_view kAnswerHelpers = R"(
  (data (i32.const 100) "ok")
  (data (i32.const 104) ": ")
  (global $out (mut i32) (i32.const 1024))
  (func $put (param $p i32) (param $n i32)
    (memory.copy (global.get $out) (local.get $p) (local.get $n))
    (global.set $out (i32.add (global.get $out) (local.get $n))))
  (func $refusal (param $r i32)
    (call $put (i32.load offset=4 (local.get $r)) (i32.load offset=8 (local.get $r)))
    (call $put (i32.const 104) (i32.const 2))
    (call $put (i32.load offset=12 (local.get $r)) (i32.load offset=16 (local.get $r))))
  (func $outcome (param $ret i32)
    (if (i32.load8_u (local.get $ret))
      (then (call $refusal (i32.add (local.get $ret) (i32.const 4))))
      (else (call $put (i32.const 100) (i32.const 2)))))
)";

// Calls `$answer` with the input's first byte and the rest, and frames what it wrote.
inline constexpr std::string_view kAnswerExchange = R"(
  (func (export "exchange") (param $in i32) (param $len i32) (param i64 i32 i32) (result i32)
    (global.set $out (i32.const 1024))
    (call $answer (i32.load8_u (local.get $in)) (i32.add (local.get $in) (i32.const 1))
                  (i32.sub (local.get $len) (i32.const 1)))
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (i32.const 1024))
    (i32.store (i32.const 44) (i32.sub (global.get $out) (i32.const 1024)))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (i32.const 32))
)";

// The component of the probe world `name` (declared in `world`) around the
// guest's `imports` and `body`, which defines `$answer`. Its allocator grows the memory, so an
// argument of any size fits.
inline std::vector<uint8_t> exchange_machine(std::string_view name, std::string_view world,
                                             const std::string& imports, const std::string& body) {
    const std::string& all = kMachineExports;
    const size_t exchange_at = all.find("  (func (export \"exchange\")");
    const size_t handle_at = all.find("  (func (export \"handle\")");
    const std::string module = "(module\n" + imports + "\n  (memory (export \"memory\") 2)\n" +
                               std::string(kGrowingRealloc) + std::string(kAnswerHelpers) + body +
                               std::string(kAnswerExchange) +
                               all.substr(0, exchange_at) + all.substr(handle_at) + ")";
    return component(name, module, world);
}

inline std::string boot_failure_text(const InstantiateFailure& failure) {
    return std::holds_alternative<BootFailure>(failure) ? std::get<BootFailure>(failure).text()
                                                        : std::get<base::Error>(failure).text();
}

// What the guest answered to `input`, or why the exchange failed.
inline std::string console_reply(MachineInstance& machine, std::string_view input) {
    auto out = machine.exchange({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, 0, 80, 24);
    if (!out.result) return "failed: " + out.result.error().text();
    return {out.result->output.begin(), out.result->output.end()};
}

} // namespace zemlar_workload::testing
