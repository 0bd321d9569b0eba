#pragma once
// The guests of the app tests: a call-shaped app whose frame's first input
// byte picks what it does, a loop app whose argv[1] picks how it lives, and
// a machine whose exchange opens one app, frames it and drops it.

#include "zemlar-workload/tests/exchange_guest.hpp"

#include <string>

namespace zemlar_workload::testing {

// A `vortel-app`. `boot` writes "booted" to its standard error, keeps its
// environment's size, refuses "bad boot" when argv[1] is "r" and spins when
// it is "s". To spin is to log "spinning" at info and then clear half the
// memory over and over until stopped (so slowly in fuel that only time ends
// it). `frame` by its input's first byte: t traps, b spins, q answers
// exit 7, w answers wake-ms 2^64 - 1, v shows the environment's size, g
// grows the memory by 8,193 pages and G by 100 (showing + or -); anything
// else shows the frame's count and its input (at most 900 bytes). Unless
// said otherwise the frame's wake-ms is its dt-ms.
inline std::vector<uint8_t> counter_app() {
    return component("obrix:net/vortel-app", R"((module
  (import "obrix:net/program-io@0.1.0" "write-err" (func $err (param i32 i32)))
  (import "obrix:net/logging@0.1.0" "log" (func $log (param i32 i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 16) "booted\n")
  (data (i32.const 32) "bad boot")
  (data (i32.const 48) "spinning")
)" + std::string(kGrowingRealloc) + R"(
  (global $count (mut i32) (i32.const 0))
  (global $envc (mut i32) (i32.const 0))
  (func $spin
    (call $log (i32.const 1) (i32.const 48) (i32.const 8))
    (loop $spin (memory.fill (i32.const 32768) (i32.const 0) (i32.const 32768)) (br $spin)))
  (func (export "boot") (param $argv i32) (param $argc i32) (param $env i32) (param $envc i32)
                        (param i32 i32 i32 i32) (result i32)
    (call $err (i32.const 16) (i32.const 7))
    (global.set $envc (local.get $envc))
    (if (i32.ge_u (local.get $argc) (i32.const 2)) (then
      (if (i32.eq (i32.load8_u (i32.load offset=8 (local.get $argv))) (i32.const 114)) (then
        (i32.store8 (i32.const 2000) (i32.const 1))
        (i32.store (i32.const 2004) (i32.const 32))
        (i32.store (i32.const 2008) (i32.const 8))
        (return (i32.const 2000))))
      (if (i32.eq (i32.load8_u (i32.load offset=8 (local.get $argv))) (i32.const 115)) (then (call $spin)))))
    (i32.store8 (i32.const 2000) (i32.const 0))
    (i32.const 2000))
  (func (export "frame") (param $in i32) (param $n i32) (param $dt i64) (param i32 i32) (result i32)
    (local $op i32) (local $len i32)
    (if (local.get $n) (then (local.set $op (i32.load8_u (local.get $in)))))
    (if (i32.eq (local.get $op) (i32.const 116)) (then (unreachable)))
    (if (i32.eq (local.get $op) (i32.const 98)) (then (call $spin)))
    (i64.store (i32.const 2056) (local.get $dt))
    (i32.store8 (i32.const 2064) (i32.const 0))
    (i32.store (i32.const 2048) (i32.const 3000))
    (if (i32.eq (local.get $op) (i32.const 118)) (then
      (i32.store8 (i32.const 3000) (i32.add (i32.const 48) (global.get $envc)))
      (i32.store (i32.const 2052) (i32.const 1))
      (return (i32.const 2048))))
    (if (i32.or (i32.eq (local.get $op) (i32.const 103)) (i32.eq (local.get $op) (i32.const 71))) (then
      (i32.store8 (i32.const 3000) (select (i32.const 45) (i32.const 43)
        (i32.eq (memory.grow (select (i32.const 8193) (i32.const 100) (i32.eq (local.get $op) (i32.const 103))))
                (i32.const -1))))
      (i32.store (i32.const 2052) (i32.const 1))
      (return (i32.const 2048))))
    (global.set $count (i32.add (global.get $count) (i32.const 1)))
    (local.set $len (select (local.get $n) (i32.const 900) (i32.lt_u (local.get $n) (i32.const 900))))
    (i32.store8 (i32.const 3000) (i32.add (i32.const 48) (global.get $count)))
    (memory.copy (i32.const 3001) (local.get $in) (local.get $len))
    (i32.store (i32.const 2052) (i32.add (local.get $len) (i32.const 1)))
    (if (i32.eq (local.get $op) (i32.const 113)) (then
      (i32.store8 (i32.const 2064) (i32.const 1))
      (i32.store8 (i32.const 2065) (i32.const 7))))
    (if (i32.eq (local.get $op) (i32.const 119)) (then (i64.store (i32.const 2056) (i64.const -1))))
    (i32.const 2048))
))");
}

// A `vortel-app-loop` living by argv[1]: o returns ok(0) at once, e returns
// err "bad disk" at once, x presents "bye" with exit 5 first. Otherwise it
// presents "boot", then echoes each tick's input with wake-ms its dt-ms; a
// tick starting q is presented with exit 3, e returns err "bad\ndisk" and t
// traps.
inline std::vector<uint8_t> loop_app() {
    return component("obrix:net/vortel-app-loop", R"((module
  (import "obrix:net/app-loop@0.1.0" "present" (func $present (param i32 i32 i64 i32 i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 16) "bad disk")
  (data (i32.const 32) "bad\ndisk")
  (data (i32.const 48) "boot")
  (data (i32.const 56) "bye")
)" + std::string(kGrowingRealloc) + R"(
  (func $refuse (param $p i32) (result i32)
    (i32.store8 (i32.const 2000) (i32.const 1))
    (i32.store (i32.const 2004) (local.get $p))
    (i32.store (i32.const 2008) (i32.const 8))
    (i32.const 2000))
  (func (export "run") (param $argv i32) (param i32 i32 i32 i32 i32 i32 i32) (result i32)
    (local $mode i32) (local $op i32)
    (local.set $mode (i32.load8_u (i32.load offset=8 (local.get $argv))))
    (if (i32.eq (local.get $mode) (i32.const 111)) (then
      (i32.store8 (i32.const 2000) (i32.const 0))
      (i32.store8 (i32.const 2004) (i32.const 0))
      (return (i32.const 2000))))
    (if (i32.eq (local.get $mode) (i32.const 101)) (then (return (call $refuse (i32.const 16)))))
    (if (i32.eq (local.get $mode) (i32.const 120)) (then
      (call $present (i32.const 56) (i32.const 3) (i64.const 9) (i32.const 1) (i32.const 5) (i32.const 2112))
      (unreachable)))
    (call $present (i32.const 48) (i32.const 4) (i64.const 0) (i32.const 0) (i32.const 0) (i32.const 2112))
    (loop $frames
      (local.set $op (i32.const 0))
      (if (i32.load (i32.const 2116)) (then (local.set $op (i32.load8_u (i32.load (i32.const 2112))))))
      (if (i32.eq (local.get $op) (i32.const 101)) (then (return (call $refuse (i32.const 32)))))
      (if (i32.eq (local.get $op) (i32.const 116)) (then (unreachable)))
      (call $present (i32.load (i32.const 2112)) (i32.load (i32.const 2116)) (i64.load (i32.const 2120))
                     (i32.eq (local.get $op) (i32.const 113)) (i32.const 3) (i32.const 2112))
      (br $frames))
    (i32.const 2000))
))");
}

// A machine whose exchange drives one app: "o<mode>" with the key id's
// length, the signature's length, the key id, the signature and the digest
// opens it by digest, "d<mode><path>" from the disk (argv "app" and the
// mode, cwd "/usr"), "f<input>" sends it a frame of dt 5 and shows its
// output, " w" and 0, M (2^64 - 1) or n for its wake-ms, and "x<status>"
// for an exit, or the refusal; "x" drops it.
inline const std::string kAppMachineWorld = exchange_world("app-machine", R"(
    import obrix:net/app@0.1.0;
    import obrix:net/exec-local@0.1.0;)");

inline std::vector<uint8_t> app_machine() {
    const std::string imports = R"(
  (import "obrix:net/app@0.1.0" "[static]instance.open"
    (func $open (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/app@0.1.0" "[method]instance.frame" (func $frame (param i32 i32 i32 i64 i32 i32 i32)))
  (import "obrix:net/app@0.1.0" "[resource-drop]instance" (func $drop (param i32)))
  (import "obrix:net/exec-local@0.1.0" "open-app" (func $open_local (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32))))";
    const std::string body = R"(
  (data (i32.const 300) "\40\01\00\00\03\00\00\00\44\01\00\00\01\00\00\00")
  (data (i32.const 320) "app")
  (data (i32.const 330) "/usr")
  (data (i32.const 340) " w0Mnx")
  (global $app (mut i32) (i32.const 0))
  (func $opened
    (if (i32.load8_u (i32.const 400))
      (then (call $put (i32.load (i32.const 404)) (i32.load (i32.const 408))))
      (else (global.set $app (i32.load (i32.const 404))) (call $put (i32.const 100) (i32.const 2)))))
  (func $answer (param $op i32) (param $arg i32) (param $n i32)
    (local $kid i32) (local $sig i32) (local $digest i32)
    (if (i32.eq (local.get $op) (i32.const 111)) (then
      (i32.store8 (i32.const 324) (i32.load8_u (local.get $arg)))
      (local.set $kid (i32.add (local.get $arg) (i32.const 3)))
      (local.set $sig (i32.add (local.get $kid) (i32.load8_u offset=1 (local.get $arg))))
      (local.set $digest (i32.add (local.get $sig) (i32.load8_u offset=2 (local.get $arg))))
      (call $open (local.get $digest) (i32.sub (i32.add (local.get $arg) (local.get $n)) (local.get $digest))
                  (local.get $kid) (i32.sub (local.get $sig) (local.get $kid))
                  (local.get $sig) (i32.sub (local.get $digest) (local.get $sig))
                  (i32.const 300) (i32.const 2) (i32.const 0) (i32.const 0) (i32.const 330) (i32.const 4)
                  (i32.const 80) (i32.const 24) (i32.const 400))
      (call $opened)))
    (if (i32.eq (local.get $op) (i32.const 100)) (then
      (i32.store8 (i32.const 324) (i32.load8_u (local.get $arg)))
      (call $open_local (i32.add (local.get $arg) (i32.const 1)) (i32.sub (local.get $n) (i32.const 1))
                        (i32.const 300) (i32.const 2) (i32.const 0) (i32.const 0) (i32.const 330) (i32.const 4)
                        (i32.const 80) (i32.const 24) (i32.const 400))
      (call $opened)))
    (if (i32.eq (local.get $op) (i32.const 102)) (then
      (call $frame (global.get $app) (local.get $arg) (local.get $n) (i64.const 5) (i32.const 80) (i32.const 24)
                   (i32.const 400))
      (if (i32.load8_u (i32.const 400))
        (then (call $put (i32.load (i32.const 408)) (i32.load (i32.const 412))))
        (else
          (call $put (i32.load (i32.const 408)) (i32.load (i32.const 412)))
          (call $put (i32.const 340) (i32.const 2))
          (if (i64.eqz (i64.load (i32.const 416)))
            (then (call $put (i32.const 342) (i32.const 1)))
            (else (if (i64.eq (i64.load (i32.const 416)) (i64.const -1))
              (then (call $put (i32.const 343) (i32.const 1)))
              (else (call $put (i32.const 344) (i32.const 1))))))
          (if (i32.load8_u (i32.const 424)) (then
            (call $put (i32.const 345) (i32.const 1))
            (i32.store8 (i32.const 346) (i32.add (i32.const 48) (i32.load8_u (i32.const 425))))
            (call $put (i32.const 346) (i32.const 1))))))))
    (if (i32.eq (local.get $op) (i32.const 120)) (then
      (call $drop (global.get $app))
      (call $put (i32.const 100) (i32.const 2)))))
)";
    return exchange_machine("app-machine", kAppMachineWorld, imports, body);
}

} // namespace zemlar_workload::testing
