#pragma once
// The guests of the service tests: a service whose request path picks what
// it does, and a machine whose exchange opens one, sends it requests, drains
// its log and drops it.

#include "zemlar-workload/tests/exchange_guest.hpp"

#include <string>

namespace zemlar_workload::testing {

// A `vortel-service` that also reads its secrets. `boot` writes "booted" and
// each environment name to its standard error, refuses "nope" when given
// two arguments and spins when given three. To spin is to log "spinning" at
// info and then clear some memory over and over until stopped (so slowly in
// fuel that only time ends it). `handle` by the path's first letter after
// "/": s spins, e echoes the
// body (and logs "handled <path>"), f refuses "nope-req", t logs and traps,
// b answers 1,048,576 body bytes (and a header "a: b" for "/bigh"), c logs
// 250 lines, l logs one line of 5,000 bytes, m logs "a", an empty line and
// an unfinished "piece", k answers what `secrets.get` said, anything else
// 404. `tick` traps at 0 and answers now + 1,000 otherwise.
inline const std::string kServiceWorld = R"(
world test-service {
    import obrix:net/program-io@0.1.0;
    import obrix:net/secrets@0.1.0;
    import obrix:net/logging@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    export boot: func(argv: list<string>, env: list<tuple<string, string>>, cwd: string) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export tick: func(now-ms: u64) -> u64;
}
)";

inline std::string service_core() {
    std::string realloc(kGrowingRealloc);
    // The heap starts above the large body the service answers with.
    realloc.replace(realloc.find("(i32.const 4096)"), 16, "(i32.const 1200000)");
    return R"((module
  (import "obrix:net/program-io@0.1.0" "write-err" (func $err (param i32 i32)))
  (import "obrix:net/secrets@0.1.0" "get" (func $get (param i32 i32 i32)))
  (import "obrix:net/logging@0.1.0" "log" (func $log (param i32 i32 i32)))
  (memory (export "memory") 20)
  (data (i32.const 0) "\n")
  (data (i32.const 8) "nope")
  (data (i32.const 16) "booted\n")
  (data (i32.const 32) "line\n")
  (data (i32.const 40) "a\n\npiece")
  (data (i32.const 48) "before trap\n")
  (data (i32.const 64) "handled ")
  (data (i32.const 80) "nope-req")
  (data (i32.const 88) "token")
  (data (i32.const 120) "kept")
  (data (i32.const 130) "spinning")
  (data (i32.const 96) "ab")
  (data (i32.const 100) "\60\00\00\00\01\00\00\00\61\00\00\00\01\00\00\00")
)" + realloc +
           R"(
  (func $spin
    (call $log (i32.const 1) (i32.const 130) (i32.const 8))
    (loop $spin (memory.fill (i32.const 300000) (i32.const 0) (i32.const 32768)) (br $spin)))
  (func $respond (param $status i32) (param $h i32) (param $hn i32) (param $b i32) (param $bn i32) (result i32)
    (i32.store8 (i32.const 2048) (i32.const 0))
    (i32.store16 (i32.const 2052) (local.get $status))
    (i32.store (i32.const 2056) (local.get $h))
    (i32.store (i32.const 2060) (local.get $hn))
    (i32.store (i32.const 2064) (local.get $b))
    (i32.store (i32.const 2068) (local.get $bn))
    (i32.const 2048))
  (func (export "boot") (param $argv i32) (param $argc i32) (param $env i32) (param $envc i32) (param i32 i32)
                        (result i32)
    (local $i i32) (local $e i32)
    (call $err (i32.const 16) (i32.const 7))
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get $envc)))
      (local.set $e (i32.add (local.get $env) (i32.shl (local.get $i) (i32.const 4))))
      (call $err (i32.load (local.get $e)) (i32.load offset=4 (local.get $e)))
      (call $err (i32.const 0) (i32.const 1))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (if (i32.eq (local.get $argc) (i32.const 2)) (then
      (i32.store8 (i32.const 2000) (i32.const 1))
      (i32.store (i32.const 2004) (i32.const 8))
      (i32.store (i32.const 2008) (i32.const 4))
      (return (i32.const 2000))))
    (if (i32.eq (local.get $argc) (i32.const 3)) (then (call $spin)))
    (i32.store8 (i32.const 2000) (i32.const 0))
    (i32.const 2000))
  (func (export "handle") (param i32 i32) (param $p i32) (param $pn i32) (param i32 i32) (param $b i32) (param $bn i32)
                          (result i32)
    (local $op i32) (local $i i32)
    (if (i32.ge_u (local.get $pn) (i32.const 2)) (then (local.set $op (i32.load8_u offset=1 (local.get $p)))))
    (if (i32.eq (local.get $op) (i32.const 115)) (then (call $spin)))
    (if (i32.eq (local.get $op) (i32.const 101)) (then
      (call $err (i32.const 64) (i32.const 8))
      (call $err (local.get $p) (local.get $pn))
      (call $err (i32.const 0) (i32.const 1))
      (return (call $respond (i32.const 200) (i32.const 0) (i32.const 0) (local.get $b) (local.get $bn)))))
    (if (i32.eq (local.get $op) (i32.const 102)) (then
      (i32.store8 (i32.const 2048) (i32.const 1))
      (i32.store (i32.const 2052) (i32.const 80))
      (i32.store (i32.const 2056) (i32.const 8))
      (return (i32.const 2048))))
    (if (i32.eq (local.get $op) (i32.const 116)) (then
      (call $err (i32.const 48) (i32.const 12))
      (unreachable)))
    (if (i32.eq (local.get $op) (i32.const 98)) (then
      (return (call $respond (i32.const 200) (i32.const 100) (i32.eq (local.get $pn) (i32.const 5))
                             (i32.const 65536) (i32.const 1048576)))))
    (if (i32.eq (local.get $op) (i32.const 99)) (then
      (block $done (loop $next
        (br_if $done (i32.ge_u (local.get $i) (i32.const 250)))
        (call $err (i32.const 32) (i32.const 5))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
      (return (call $respond (i32.const 200) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)))))
    (if (i32.eq (local.get $op) (i32.const 108)) (then
      (memory.fill (i32.const 200000) (i32.const 120) (i32.const 5000))
      (i32.store8 (i32.const 205000) (i32.const 10))
      (call $err (i32.const 200000) (i32.const 5001))
      (return (call $respond (i32.const 200) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)))))
    (if (i32.eq (local.get $op) (i32.const 109)) (then
      (call $err (i32.const 40) (i32.const 8))
      (return (call $respond (i32.const 200) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)))))
    (if (i32.eq (local.get $op) (i32.const 107)) (then
      (call $get (i32.const 88) (i32.const 5) (i32.const 2200))
      (if (i32.load8_u (i32.const 2200)) (then
        (return (call $respond (i32.const 200) (i32.const 0) (i32.const 0)
                               (i32.load (i32.const 2216)) (i32.load (i32.const 2220))))))
      (return (call $respond (i32.const 200) (i32.const 0) (i32.const 0) (i32.const 120) (i32.const 4)))))
    (call $respond (i32.const 404) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)))
  (func (export "tick") (param $now i64) (result i64)
    (if (i64.eqz (local.get $now)) (then (unreachable)))
    (i64.add (local.get $now) (i64.const 1000)))
))";
}

inline std::vector<uint8_t> test_service() { return component("test-service", service_core(), kServiceWorld); }

// A machine whose exchange drives one service: "o" with the key id's length,
// the signature's length, the key id, the signature and the digest opens it
// by digest, "d<path>" from the disk (argv "svc", root "/srv"), "q<path>"
// sends it a GET of <path> and shows the body or the refusal, "l" shows its
// drained log a line each, "x" drops it.
inline const std::string kServiceMachineWorld = exchange_world("service-machine", R"(
    import obrix:net/svc@0.1.0;
    import obrix:net/exec-local@0.1.0;)");

inline std::vector<uint8_t> service_machine() {
    const std::string imports = R"(
  (import "obrix:net/svc@0.1.0" "[static]instance.open"
    (func $open (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/svc@0.1.0" "[method]instance.request" (func $request (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/svc@0.1.0" "[method]instance.drain-log" (func $drain (param i32 i32)))
  (import "obrix:net/svc@0.1.0" "[resource-drop]instance" (func $drop (param i32)))
  (import "obrix:net/exec-local@0.1.0" "open-service" (func $open_local (param i32 i32 i32 i32 i32 i32 i32 i32 i32))))";
    const std::string body = R"(
  (data (i32.const 300) "\40\01\00\00\03\00\00\00")
  (data (i32.const 320) "svc")
  (data (i32.const 330) "/srv")
  (data (i32.const 340) "GET")
  (data (i32.const 350) "\n")
  (global $svc (mut i32) (i32.const 0))
  (func $opened
    (if (i32.load8_u (i32.const 400))
      (then (call $put (i32.load (i32.const 404)) (i32.load (i32.const 408))))
      (else (global.set $svc (i32.load (i32.const 404))) (call $put (i32.const 100) (i32.const 2)))))
  (func $answer (param $op i32) (param $arg i32) (param $n i32)
    (local $kid i32) (local $sig i32) (local $digest i32) (local $i i32) (local $e i32)
    (if (i32.eq (local.get $op) (i32.const 111)) (then
      (local.set $kid (i32.add (local.get $arg) (i32.const 2)))
      (local.set $sig (i32.add (local.get $kid) (i32.load8_u (local.get $arg))))
      (local.set $digest (i32.add (local.get $sig) (i32.load8_u offset=1 (local.get $arg))))
      (call $open (local.get $digest) (i32.sub (i32.add (local.get $arg) (local.get $n)) (local.get $digest))
                  (local.get $kid) (i32.sub (local.get $sig) (local.get $kid))
                  (local.get $sig) (i32.sub (local.get $digest) (local.get $sig))
                  (i32.const 300) (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 330) (i32.const 4)
                  (i32.const 400))
      (call $opened)))
    (if (i32.eq (local.get $op) (i32.const 100)) (then
      (call $open_local (local.get $arg) (local.get $n) (i32.const 300) (i32.const 1) (i32.const 0) (i32.const 0)
                        (i32.const 330) (i32.const 4) (i32.const 400))
      (call $opened)))
    (if (i32.eq (local.get $op) (i32.const 113)) (then
      (call $request (global.get $svc) (i32.const 340) (i32.const 3) (local.get $arg) (local.get $n)
                     (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 400))
      (if (i32.load8_u (i32.const 400))
        (then (call $put (i32.load (i32.const 404)) (i32.load (i32.const 408))))
        (else (call $put (i32.load (i32.const 416)) (i32.load (i32.const 420)))))))
    (if (i32.eq (local.get $op) (i32.const 108)) (then
      (call $drain (global.get $svc) (i32.const 400))
      (block $done (loop $next
        (br_if $done (i32.ge_u (local.get $i) (i32.load (i32.const 404))))
        (local.set $e (i32.add (i32.load (i32.const 400)) (i32.shl (local.get $i) (i32.const 3))))
        (call $put (i32.load (local.get $e)) (i32.load offset=4 (local.get $e)))
        (call $put (i32.const 350) (i32.const 1))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))))
    (if (i32.eq (local.get $op) (i32.const 120)) (then
      (call $drop (global.get $svc))
      (call $put (i32.const 100) (i32.const 2)))))
)";
    return exchange_machine("service-machine", kServiceMachineWorld, imports, body);
}

} // namespace zemlar_workload::testing
