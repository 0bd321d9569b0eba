#pragma once
// The core module of the parallel test program, as text, so the benchmarks
// build the same guest.

#include "zemlar-workload/tests/fixture_text.hpp"

#include <string>

namespace zemlar_workload::testing {

// A parallel program's core: an allocator that grows the memory as the
// arguments need it, `run-worker` with the entries the tests use, and a
// `run` that has an "echo" worker answer its standard input, prints the
// answer, and returns with two "spin" workers still running. "work" counts
// down from the u32 of its input.
inline const std::string kWorkerGuestCore = R"((module
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (import "obrix:net/program-io@0.1.0" "write-err" (func $err (param i32 i32)))
  (import "obrix:net/program-fs@0.1.0" "read" (func $read (param i32 i32 i32)))
  (import "obrix:net/workers@0.1.0" "spawn" (func $spawn (param i32 i32 i32 i32 i32)))
  (import "obrix:net/workers@0.1.0" "join" (func $join (param i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "echo")
  (data (i32.const 16) "spin")
  (data (i32.const 32) "grow")
  (data (i32.const 48) "big")
  (data (i32.const 64) "fail")
  (data (i32.const 80) "stderr")
  (data (i32.const 96) "read")
  (data (i32.const 112) "spawn")
  (data (i32.const 128) "worker failed on purpose")
  (data (i32.const 160) "no such entry")
  (data (i32.const 176) "work")
)" + std::string(kGrowingRealloc) + R"(  ;; Whether the entry (ptr, len) is the name at `name` of `n` bytes.
  (func $is (param $p i32) (param $len i32) (param $name i32) (param $n i32) (result i32)
    (local $i i32)
    (if (i32.ne (local.get $len) (local.get $n)) (then (return (i32.const 0))))
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
      (if (i32.ne (i32.load8_u (i32.add (local.get $p) (local.get $i)))
                  (i32.load8_u (i32.add (local.get $name) (local.get $i))))
        (then (return (i32.const 0))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (i32.const 1))
  (func $answer (param $ok i32) (param $p i32) (param $len i32) (result i32)
    (i32.store8 (i32.const 1024) (i32.eqz (local.get $ok)))
    (i32.store (i32.const 1028) (local.get $p))
    (i32.store (i32.const 1032) (local.get $len))
    (i32.const 1024))
  (func (export "run-worker") (param $e i32) (param $el i32) (param $in i32) (param $il i32) (result i32)
    (local $at i32) (local $n i32)
    (if (call $is (local.get $e) (local.get $el) (i32.const 0) (i32.const 4))
      (then (return (call $answer (i32.const 1) (local.get $in) (local.get $il)))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 16) (i32.const 4))
      (then (loop $forever (br $forever))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 32) (i32.const 4))
      (then
        (if (i32.eq (memory.grow (i32.load (local.get $in))) (i32.const -1)) (then (unreachable)))
        (return (call $answer (i32.const 1) (i32.const 0) (i32.const 0)))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 48) (i32.const 3))
      (then
        (local.set $n (i32.load (local.get $in)))
        (local.set $at (i32.mul (memory.size) (i32.const 65536)))
        (drop (memory.grow (i32.add (i32.shr_u (local.get $n) (i32.const 16)) (i32.const 1))))
        (return (call $answer (i32.const 1) (local.get $at) (local.get $n)))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 64) (i32.const 4))
      (then (return (call $answer (i32.const 0) (i32.const 128) (i32.const 24)))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 80) (i32.const 6))
      (then
        (call $err (local.get $in) (local.get $il))
        (return (call $answer (i32.const 1) (i32.const 0) (i32.const 0)))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 96) (i32.const 4))
      (then (call $read (local.get $in) (local.get $il) (i32.const 1024)) (return (i32.const 1024))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 112) (i32.const 5))
      (then
        (call $spawn (i32.const 0) (i32.const 4) (i32.const 0) (i32.const 0) (i32.const 2048))
        (return (call $answer (i32.const 0) (i32.load (i32.const 2064)) (i32.load (i32.const 2068))))))
    (if (call $is (local.get $e) (local.get $el) (i32.const 176) (i32.const 4))
      (then
        (local.set $n (i32.load (local.get $in)))
        (block $done (loop $next
          (br_if $done (i32.eqz (local.get $n)))
          (local.set $n (i32.sub (local.get $n) (i32.const 1)))
          (br $next)))
        (return (call $answer (i32.const 1) (i32.const 0) (i32.const 0)))))
    (call $answer (i32.const 0) (i32.const 160) (i32.const 13)))
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $spawn (i32.const 0) (i32.const 4) (local.get 4) (local.get 5) (i32.const 2048))
    (if (i32.load8_u (i32.const 2048)) (then (return (i32.const 2))))
    (call $join (i32.load (i32.const 2056)) (i32.const 2048))
    (if (i32.load8_u (i32.const 2048)) (then (return (i32.const 3))))
    (call $out (i32.load (i32.const 2056)) (i32.load (i32.const 2060)))
    (call $spawn (i32.const 16) (i32.const 4) (i32.const 0) (i32.const 0) (i32.const 2048))
    (call $spawn (i32.const 16) (i32.const 4) (i32.const 0) (i32.const 0) (i32.const 2048))
    (i32.const 0))
))";

} // namespace zemlar_workload::testing
