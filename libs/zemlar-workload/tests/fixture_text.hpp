#pragma once
// The text of the test components: the probe worlds and the core modules of
// a machine. Plain text, so the benchmarks build the same machine.

#include <string>
#include <string_view>

namespace zemlar_workload::testing {

// Worlds the tests need beyond the package's own, in the package tallowin:probes.
inline constexpr std::string_view kProbeWorlds = R"(
world both {
    use obrix:net/http@0.1.0.{request, response};
    record frame {
        output: list<u8>,
        cursor: u64,
        wake-ms: u64,
    }
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
}
world handle-only {
    use obrix:net/http@0.1.0.{request, response};
    export handle: func(req: request) -> result<response, string>;
}
world bad-handle {
    export handle: func(req: string) -> string;
}
world neither {
    export run: func();
}
world list-models {
    import obrix:net/infer@0.1.0;
    export run: func() -> u32;
}
world log-level {
    import obrix:net/logging@0.1.0;
    export run: func(level: u32);
}
)";

// A console machine's `$show`, which puts the frame's output (pointer and
// length) at 40 and 44, and its `boot`, which answers ok.
inline constexpr std::string_view kConsoleShowAndBoot = R"(
  (func $show (param $ptr i32) (param $len i32)
    (i32.store (i32.const 40) (local.get $ptr))
    (i32.store (i32.const 44) (local.get $len)))
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
)";

// A bump allocator that grows the memory as the arguments need it, from
// 4096 up; it wants a memory of its own before it.
inline constexpr std::string_view kGrowingRealloc = R"(
  (global $heap (mut i32) (i32.const 4096))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32)
    (local $p i32) (local $end i32) (local $have i32)
    (local.set $p (i32.and (i32.add (global.get $heap) (i32.const 7)) (i32.const -8)))
    (local.set $end (i32.add (local.get $p) (local.get 3)))
    (local.set $have (i32.mul (memory.size) (i32.const 65536)))
    (if (i32.gt_u (local.get $end) (local.get $have))
      (then (drop (memory.grow (i32.add (i32.shr_u (i32.sub (local.get $end) (local.get $have)) (i32.const 16))
                                        (i32.const 1))))))
    (global.set $heap (local.get $end))
    (local.get $p))
)";

// A core module with a bump allocator and a memory of one page; `imports`
// come first, as the text format wants.
inline std::string core(const std::string& body, const std::string& imports = {}) {
    return "(module\n" + imports + R"(
  (memory (export "memory") 1)
  (global $heap (mut i32) (i32.const 4096))
  (global $asked (mut i32) (i32.const -1))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32)
    (local $p i32)
    (global.set $asked (local.get 3))
    (local.set $p (i32.and (i32.add (global.get $heap) (i32.const 7)) (i32.const -8)))
    (global.set $heap (i32.add (local.get $p) (local.get 3)))
    (local.get $p))
)" + body + ")";
}

// A program's core module: an allocator that grows the memory as the
// arguments need it, and the program-io writers as $out and $err.
inline std::string program_core(const std::string& body, const std::string& imports = {}) {
    return R"((module
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (import "obrix:net/program-io@0.1.0" "write-err" (func $err (param i32 i32)))
)" + imports + R"(
  (memory (export "memory") 1)
  (data (i32.const 0) "\n")
)" + std::string(kGrowingRealloc) + body + ")";
}

// The body of a program's `run` that writes every environment key on a line
// of its own, with $out its standard-output writer and a line feed at 0.
inline constexpr std::string_view kEnvDumpBody = R"( (local $i i32) (local $e i32)
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get 3)))
      (local.set $e (i32.add (local.get 2) (i32.shl (local.get $i) (i32.const 4))))
      (call $out (i32.load (local.get $e)) (i32.load offset=4 (local.get $e)))
      (call $out (i32.const 0) (i32.const 1))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (i32.const 0))";

// `boot`, `exchange` and `handle` of a machine. `handle` answers 200 with an
// empty body, or, for a four-byte path, a body that lies past the memory.
inline const std::string kMachineExports = R"(
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
  (func (export "exchange") (param i32 i32 i64 i32 i32) (result i32)
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (i32.const 0))
    (i32.store (i32.const 44) (i32.const 0))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (i32.const 32))
  (func (export "handle") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (i32.store8 (i32.const 64) (i32.const 0))
    (i32.store16 (i32.const 68) (i32.const 200))
    (i32.store (i32.const 72) (i32.const 0))
    (i32.store (i32.const 76) (i32.const 0))
    (i32.store (i32.const 80) (select (i32.const 65536) (i32.const 0) (i32.eq (local.get 3) (i32.const 4))))
    (i32.store (i32.const 84) (select (i32.const 16) (i32.const 0) (i32.eq (local.get 3) (i32.const 4))))
    (i32.const 64))
)";

} // namespace zemlar_workload::testing
