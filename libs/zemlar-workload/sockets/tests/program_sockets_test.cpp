// A program's standard wasi:sockets calls reach the system's own sockets
// host through the program world's linker, never this computer's sockets.
#include "zemlar-workload/program_run.hpp"

#include "../../egress/tests/echo_server.hpp"
#include "../../egress/tests/loopback_carrier.hpp"
#include "../../tests/components.hpp"
#include "../../tests/qv_stand_in.hpp"

#include "zemlar-workload/app_host.hpp"
#include "zemlar-workload/app_local.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_thread.hpp"

#include "base/rt.hpp"
#include "testing/qv_writer.hpp"
#include "vortel-qv/shell_rewrite.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

// Holds just the functions the small test programs import, but the error-code enum is listed in
// full. The programs print a code as its position in the enum, so a case left out would shift
// those after it: new-socket-limit is 10 and name-unresolvable is 18.
constexpr std::string_view kSocketsSubsetWit = R"(package wasi:sockets@0.2.12;
interface network {
    resource network;
    variant ip-address { ipv4(tuple<u8, u8, u8, u8>), ipv6(tuple<u16, u16, u16, u16, u16, u16, u16, u16>) }
    enum error-code {
        unknown, access-denied, not-supported, invalid-argument, out-of-memory, timeout, concurrency-conflict,
        not-in-progress, would-block, invalid-state, new-socket-limit, address-not-bindable, address-in-use,
        remote-unreachable, connection-refused, connection-reset, connection-aborted, datagram-too-large,
        name-unresolvable, temporary-resolver-failure, permanent-resolver-failure,
    }
    enum ip-address-family { ipv4, ipv6 }
}
interface tcp {
    use network.{error-code, ip-address-family};
    resource tcp-socket {
        address-family: func() -> ip-address-family;
    }
}
interface instance-network {
    use network.{network};
    instance-network: func() -> network;
}
interface ip-name-lookup {
    use network.{network, error-code, ip-address};
    resource resolve-address-stream {
        resolve-next-address: func() -> result<option<ip-address>, error-code>;
    }
    resolve-addresses: func(network: borrow<network>, name: string) -> result<resolve-address-stream, error-code>;
}
interface tcp-create-socket {
    use network.{error-code, ip-address-family};
    use tcp.{tcp-socket};
    create-tcp-socket: func(address-family: ip-address-family) -> result<tcp-socket, error-code>;
}
)";

// A program of the program world that imports `imports` of the subset above.
std::vector<uint8_t> socket_program(std::string_view imports, const std::string& body, const std::string& core_imports) {
    wasm::component::wit::Resolve r = obrix_net().resolve;
    // Added before the program's package, whose imports refer to the interfaces defined here.
    auto subset = r.add("wasi-sockets.wit", std::string(kSocketsSubsetWit));
    if (!subset) throw std::runtime_error(subset.error().text());
    // The world includes the ordinary program world, so the component has its usual exports and
    // output, and adds the socket imports the test asks for.
    auto p = r.add("socket-program.wit", "package tallowin:socket-programs;\nworld counter {\n"
                                         "    include obrix:net/vortel-program@0.1.0;\n"
                                         + std::string(imports) + "}\n");
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, "counter");
    if (!w) throw std::runtime_error("no world counter");
    // The core module is written as WebAssembly text and wrapped as a component whose types come
    // from the selected world.
    auto bytes = wasm::component::encode_component(r, *w, wasm::test::wat(testing::program_core(body, core_imports)));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// Creates IPv4 TCP sockets until one is refused (at most 100) and prints how
// many it got and the refusal's code, one byte each.
std::vector<uint8_t> socket_counting_program() {
    // Each create writes its result at 200: the case byte there, then the handle or the error code
    // at 204. The sockets are never dropped, so each keeps its place in the run's count. With a
    // limit of 16 the seventeenth call fails, leaving 16 at 300 and code 10 at 301. The stop at
    // 100 keeps the loop finite should no call be refused.
    const std::string body = R"((func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (local $got i32)
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $got) (i32.const 100)))
      (call $create (i32.const 0) (i32.const 200))
      (br_if $done (i32.load8_u (i32.const 200)))
      (local.set $got (i32.add (local.get $got) (i32.const 1)))
      (br $next)))
    (i32.store8 (i32.const 300) (local.get $got))
    (i32.store8 (i32.const 301) (i32.load8_u (i32.const 204)))
    (call $out (i32.const 300) (i32.const 2))
    (i32.const 0)))";
    // The lowered function takes the address family and the address where its result is written,
    // and returns nothing itself.
    return socket_program("    import wasi:sockets/tcp-create-socket@0.2.12;\n", body,
                          R"((import "wasi:sockets/tcp-create-socket@0.2.12" "create-tcp-socket" (func $create (param i32 i32))))");
}

// Looks up api.example.com and prints the answer's case and code, one byte each.
std::vector<uint8_t> name_lookup_program() {
    // The name at 400 is 15 bytes long. The result lands at 200, with 0 for a stream or 1 for an
    // error, and its payload at 204. The second byte printed is an error code only when the first
    // is 1; otherwise it is the low byte of the stream's handle.
    const std::string body = R"((data (i32.const 400) "api.example.com")
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $lookup (call $network) (i32.const 400) (i32.const 15) (i32.const 200))
    (i32.store8 (i32.const 300) (i32.load8_u (i32.const 200)))
    (i32.store8 (i32.const 301) (i32.load8_u (i32.const 204)))
    (call $out (i32.const 300) (i32.const 2))
    (i32.const 0)))";
    return socket_program("    import wasi:sockets/instance-network@0.2.12;\n    import wasi:sockets/ip-name-lookup@0.2.12;\n",
                          body,
                          R"((import "wasi:sockets/instance-network@0.2.12" "instance-network" (func $network (result i32)))
  (import "wasi:sockets/ip-name-lookup@0.2.12" "resolve-addresses" (func $lookup (param i32 i32 i32 i32))))");
}

// What a program run of `bytes` printed.
std::vector<uint8_t> socket_program_output(const std::vector<uint8_t>& bytes) {
    auto engine = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    // A helper that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty output returned, which the caller's comparison then rejects as well.
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return {};
    // Only the worlds and images are filled in. No egress is given, which makes this the run
    // without a door that the lookup test depends on.
    ProgramHost host;
    host.worlds = (*engine)->program_worlds;
    host.images = std::make_shared<testing::FixedImages>();
    ProgramCall call;
    call.bytes = bytes;
    call.argv = {"/bin/socket-program"};
    // The call is moved into the run inside the lambda, so it must not be used afterwards.
    auto report = on_program_thread([&] { return ProgramRun::run(host, std::move(call)); });
    EXPECT_TRUE(report.result) << report.result.error().text();
    return report.result ? report.result->stdout_bytes : std::vector<uint8_t>{};
}

// A program of the networked `vortel-program` world around `core`.
std::vector<uint8_t> networked_program(const std::string& core) {
    // The networked package is used here in place of the subset above, because the listening and
    // ping programs need TCP and UDP methods that the subset does not declare.
    auto set = qv::shell_package_networked();
    if (!set) throw std::runtime_error(set.error());
    wasm::component::wit::Resolve r = *set->resolve;
    auto world = r.select_world(set->shell_package, "vortel-program");
    if (!world) throw std::runtime_error("no world vortel-program");
    auto bytes = wasm::component::encode_component(r, *world, wasm::test::wat(core));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// Functions with a result write it to the address passed as their last parameter. is-listening
// returns a plain boolean, so its value comes back directly and it cannot report an error.
constexpr std::string_view kListenImports = R"(
  (import "wasi:sockets/tcp-create-socket@0.2.12" "create-tcp-socket" (func $create (param i32 i32)))
  (import "wasi:sockets/udp-create-socket@0.2.12" "create-udp-socket" (func $create_udp (param i32 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.start-listen" (func $listen (param i32 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.finish-listen" (func $listened (param i32 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.set-listen-backlog-size" (func $backlog (param i32 i64 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.is-listening" (func $is_listening (param i32) (result i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.accept" (func $accept (param i32 i32)))
)";

// Prints the codes of start-listen, finish-listen, set-listen-backlog-size,
// is-listening and accept on a fresh TCP socket; with an argument it asks a
// UDP socket whether it listens.
std::vector<uint8_t> listening_program() {
    // For the calls whose success carries no value, the error code sits right after the case byte,
    // at 221. accept would return three handles, which are aligned to four bytes, so its code is
    // at 244. Parameter 1 is the number of arguments, counting the program's name: two or more
    // takes the UDP branch, which passes a UDP handle to a TCP method and prints nothing.
    const std::string body = R"(
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (local $s i32)
    (if (i32.ge_u (local.get 1) (i32.const 2)) (then
      (call $create_udp (i32.const 0) (i32.const 200))
      (drop (call $is_listening (i32.load (i32.const 204))))
      (return (i32.const 0))))
    (call $create (i32.const 0) (i32.const 200))
    (local.set $s (i32.load (i32.const 204)))
    (call $listen (local.get $s) (i32.const 220))
    (i32.store8 (i32.const 300) (i32.load8_u (i32.const 221)))
    (call $listened (local.get $s) (i32.const 220))
    (i32.store8 (i32.const 301) (i32.load8_u (i32.const 221)))
    (call $backlog (local.get $s) (i64.const 5) (i32.const 220))
    (i32.store8 (i32.const 302) (i32.load8_u (i32.const 221)))
    (i32.store8 (i32.const 303) (call $is_listening (local.get $s)))
    (call $accept (local.get $s) (i32.const 240))
    (i32.store8 (i32.const 304) (i32.load8_u (i32.const 244)))
    (call $out (i32.const 300) (i32.const 5))
    (i32.const 0)))";
    return networked_program(testing::program_core(body, std::string(kListenImports)));
}

// Checks the listening answers in two runs. The first has one argument and prints five bytes; the
// second has two and is expected to trap before it prints.
TEST(ProgramSockets, NothingListensAndAUdpSocketIsNoTcpSocket) {
    using sockets::NetErrorCode;
    const auto code = [](NetErrorCode c) { return uint8_t(c); };
    // By position in the enum these are 2, 7, 2, 0 and 2. The fourth is no error code but the
    // false that is-listening returns.
    EXPECT_EQ(socket_program_output(listening_program()),
              (std::vector<uint8_t>{code(NetErrorCode::NotSupported), code(NetErrorCode::NotInProgress),
                                    code(NetErrorCode::NotSupported), 0, code(NetErrorCode::NotSupported)}));

    // The run is set up by hand because socket_program_output expects success and would record the
    // trap as a failure.
    auto engine = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(engine) << engine.error().text();
    ProgramHost host;
    host.worlds = (*engine)->program_worlds;
    host.images = std::make_shared<testing::FixedImages>();
    const auto bytes = listening_program();
    ProgramCall call;
    call.bytes = bytes;
    // The second argument brings the count to two, which selects the UDP branch; this program does
    // not read its text.
    call.argv = {"/bin/listener", "udp"};
    auto report = on_program_thread([&] { return ProgramRun::run(host, std::move(call)); });
    ASSERT_FALSE(report.result);
    // The UDP socket has handle 1 in this run. Handles carry their resource type, so using it as a
    // TCP socket ends the program with a trap and does not answer false.
    EXPECT_EQ(report.result.error().text(), "exec_trap: host error: handle index 1 used with the wrong type");
}

TEST(ProgramSockets, AProgramsSocketsAreTheHostsOwnAndASeventeenthIsRefused) {
    const uint8_t new_socket_limit = uint8_t(sockets::NetErrorCode::NewSocketLimit);
    // The first byte is the number of sockets created, the second the code of the refused
    // seventeenth.
    EXPECT_EQ(socket_program_output(socket_counting_program()), (std::vector<uint8_t>{16, new_socket_limit}));
}

TEST(ProgramSockets, ARunWithoutADoorResolvesNoName) {
    const uint8_t unresolvable = uint8_t(sockets::NetErrorCode::NameUnresolvable);
    // The leading 1 is the error case of the lookup's result, not a count or a step.
    EXPECT_EQ(socket_program_output(name_lookup_program()), (std::vector<uint8_t>{1, unresolvable}));
}

// The fixture program: a core module importing wasi:sockets itself, in a QV
// image that asks for the network and names api.example.com:443 for tcp and
// udp. It resolves the name and, to its first answer, connects, writes "ping"
// and prints what comes back; with the argument "udp" it sends "ping" as a
// datagram instead and prints the datagram that comes back. A failed step
// prints its number and the error code.
constexpr std::string_view kPingerImports = R"(
  (import "wasi:sockets/instance-network@0.2.12" "instance-network" (func $network (result i32)))
  (import "wasi:sockets/ip-name-lookup@0.2.12" "resolve-addresses" (func $lookup (param i32 i32 i32 i32)))
  (import "wasi:sockets/ip-name-lookup@0.2.12" "[method]resolve-address-stream.resolve-next-address"
    (func $next (param i32 i32)))
  (import "wasi:sockets/tcp-create-socket@0.2.12" "create-tcp-socket" (func $create (param i32 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.start-connect"
    (func $connect (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.finish-connect" (func $finish (param i32 i32)))
  (import "wasi:sockets/tcp@0.2.12" "[method]tcp-socket.subscribe" (func $subscribe (param i32) (result i32)))
  (import "wasi:io/poll@0.2.12" "[method]pollable.block" (func $block (param i32)))
  (import "wasi:io/streams@0.2.12" "[method]output-stream.blocking-write-and-flush"
    (func $write (param i32 i32 i32 i32)))
  (import "wasi:io/streams@0.2.12" "[method]input-stream.blocking-read" (func $read (param i32 i64 i32)))
  (import "wasi:sockets/udp-create-socket@0.2.12" "create-udp-socket" (func $create_udp (param i32 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]udp-socket.start-bind"
    (func $bind (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]udp-socket.finish-bind" (func $bound (param i32 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]udp-socket.stream"
    (func $stream (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]outgoing-datagram-stream.check-send" (func $check (param i32 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]outgoing-datagram-stream.send" (func $send (param i32 i32 i32 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]outgoing-datagram-stream.subscribe"
    (func $out_ready (param i32) (result i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]incoming-datagram-stream.receive" (func $receive (param i32 i64 i32)))
  (import "wasi:sockets/udp@0.2.12" "[method]incoming-datagram-stream.subscribe"
    (func $in_ready (param i32) (result i32)))
)";
// Failures print a step: 1 to 8 for lookup and TCP, 10 to 16 for UDP. The next address is written
// at 240: its result case at 240, option case at 242, address case at 244 and IPv4 octets at 246
// to 249, which connect and stream read back. finish-connect is retried while its code is 8,
// would-block. The datagram record at 800 holds pointer 500 (0x1f4), length 4 and no address. UDP
// sending waits while check-send permits zero datagrams, and receiving repeats until the list is
// not empty.
constexpr std::string_view kPingerBody = R"(
  (data (i32.const 400) "api.example.com")
  (data (i32.const 500) "ping")
  (func $fail (param $step i32) (param $code i32) (result i32)
    (i32.store8 (i32.const 700) (local.get $step))
    (i32.store8 (i32.const 701) (local.get $code))
    (call $out (i32.const 700) (i32.const 2))
    (i32.const 1))
  ;; The datagram "ping" to the stream's fixed remote.
  (data (i32.const 800) "\f4\01\00\00\04\00\00\00\00")
  (func $udp (param $net i32) (result i32)
    (local $sock i32) (local $in i32) (local $out i32)
    (call $create_udp (i32.const 0) (i32.const 280))
    (if (i32.load8_u (i32.const 280)) (then (return (call $fail (i32.const 10) (i32.load8_u (i32.const 284))))))
    (local.set $sock (i32.load (i32.const 284)))
    (call $bind (local.get $sock) (local.get $net) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
      (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
      (i32.const 0) (i32.const 320))
    (if (i32.load8_u (i32.const 320)) (then (return (call $fail (i32.const 11) (i32.load8_u (i32.const 321))))))
    (call $bound (local.get $sock) (i32.const 320))
    (if (i32.load8_u (i32.const 320)) (then (return (call $fail (i32.const 12) (i32.load8_u (i32.const 321))))))
    (call $stream (local.get $sock) (i32.const 1) (i32.const 0) (i32.const 443)
      (i32.load8_u (i32.const 246)) (i32.load8_u (i32.const 247)) (i32.load8_u (i32.const 248))
      (i32.load8_u (i32.const 249)) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
      (i32.const 0) (i32.const 360))
    (if (i32.load8_u (i32.const 360)) (then (return (call $fail (i32.const 13) (i32.load8_u (i32.const 364))))))
    (local.set $in (i32.load (i32.const 364)))
    (local.set $out (i32.load (i32.const 368)))
    (block $sent (loop $wait
      (call $block (call $out_ready (local.get $out)))
      (call $check (local.get $out) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $fail (i32.const 14) (i32.load8_u (i32.const 608))))))
      (br_if $wait (i64.eqz (i64.load (i32.const 608))))
      (call $send (local.get $out) (i32.const 800) (i32.const 1) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $fail (i32.const 15) (i32.load8_u (i32.const 608))))))
      (br_if $wait (i64.eqz (i64.load (i32.const 608))))))
    (block $got (loop $more
      (call $block (call $in_ready (local.get $in)))
      (call $receive (local.get $in) (i64.const 4) (i32.const 640))
      (if (i32.load8_u (i32.const 640)) (then (return (call $fail (i32.const 16) (i32.load8_u (i32.const 644))))))
      (br_if $more (i32.eqz (i32.load (i32.const 648))))))
    (call $out (i32.load (i32.load (i32.const 644))) (i32.load offset=4 (i32.load (i32.const 644))))
    (i32.const 0))
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (local $net i32) (local $sock i32) (local $in i32) (local $got i32)
    (local.set $net (call $network))
    (call $lookup (local.get $net) (i32.const 400) (i32.const 15) (i32.const 200))
    (if (i32.load8_u (i32.const 200)) (then (return (call $fail (i32.const 1) (i32.load8_u (i32.const 204))))))
    (call $next (i32.load (i32.const 204)) (i32.const 240))
    (if (i32.load8_u (i32.const 240)) (then (return (call $fail (i32.const 2) (i32.load8_u (i32.const 242))))))
    (if (i32.eqz (i32.load8_u (i32.const 242))) (then (return (call $fail (i32.const 3) (i32.const 0)))))
    ;; "udp" as its first argument
    (if (i32.ge_u (local.get 1) (i32.const 2)) (then
      (if (i32.eq (i32.load8_u (i32.load offset=8 (local.get 0))) (i32.const 117)) (then
        (return (call $udp (local.get $net)))))))
    (call $create (i32.const 0) (i32.const 280))
    (if (i32.load8_u (i32.const 280)) (then (return (call $fail (i32.const 4) (i32.load8_u (i32.const 284))))))
    (local.set $sock (i32.load (i32.const 284)))
    (call $connect (local.get $sock) (local.get $net) (i32.const 0) (i32.const 443)
      (i32.load8_u (i32.const 246)) (i32.load8_u (i32.const 247)) (i32.load8_u (i32.const 248))
      (i32.load8_u (i32.const 249)) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
      (i32.const 0) (i32.const 320))
    (if (i32.load8_u (i32.const 320)) (then (return (call $fail (i32.const 5) (i32.load8_u (i32.const 321))))))
    (block $connected (loop $wait
      (call $block (call $subscribe (local.get $sock)))
      (call $finish (local.get $sock) (i32.const 360))
      (br_if $connected (i32.eqz (i32.load8_u (i32.const 360))))
      (br_if $wait (i32.eq (i32.load8_u (i32.const 364)) (i32.const 8)))
      (return (call $fail (i32.const 6) (i32.load8_u (i32.const 364))))))
    (local.set $in (i32.load (i32.const 364)))
    (call $write (i32.load (i32.const 368)) (i32.const 500) (i32.const 4) (i32.const 600))
    (if (i32.load8_u (i32.const 600)) (then (return (call $fail (i32.const 7) (i32.const 0)))))
    (block $read_all (loop $more
      (call $read (local.get $in) (i64.const 64) (i32.const 640))
      (if (i32.load8_u (i32.const 640)) (then (return (call $fail (i32.const 8) (i32.const 0)))))
      (call $out (i32.load (i32.const 644)) (i32.load (i32.const 648)))
      (local.set $got (i32.add (local.get $got) (i32.load (i32.const 648))))
      (br_if $more (i32.lt_u (local.get $got) (i32.const 4)))))
    (i32.const 0))
)";

// Packs the core module directly into the image, without encoding it as a component first, unlike
// the programs above.
std::vector<uint8_t> pinger_image() {
    const auto module = wasm::test::wat(testing::program_core(std::string(kPingerBody), std::string(kPingerImports)));
    // The 3 is the length of "net" and must change with that text.
    const std::string net = qv_testing::varint(1) + qv_testing::varint(3) + "net";
    return qv_testing::ImageWriter::program()
        .record(131, net)
        .record(15, "api.example.com:443 tcp\napi.example.com:443 udp\n")
        .clear_sections()
        .section({.kind = 1, .name = "program", .raw = std::string(module.begin(), module.end())})
        .bytes();
}

// An app of the networked `vortel-app` world whose every frame looks up
// api.example.com and shows "ok", or the lookup's error code as one byte.
std::vector<uint8_t> lookup_app_image() {
    auto set = qv::shell_package_networked();
    if (!set) throw std::runtime_error(set.error());
    wasm::component::wit::Resolve r = *set->resolve;
    // The name must match the one written into the image below, since the component is encoded
    // against this world.
    auto world = r.select_world(set->shell_package, "vortel-app");
    if (!world) throw std::runtime_error("no world vortel-app");
    // boot answers with a zero case byte at 2000. frame builds its record at 2048, starting with
    // the pointer and length of the output. When the lookup's case byte at 200 is 1, the output is
    // the single code byte at 204; when it is 0, it is the two bytes "ok" at 420. The lookup is
    // repeated in each frame, so a frame reflects the sites its own run was given.
    const std::string core = R"((module
  (import "wasi:sockets/instance-network@0.2.12" "instance-network" (func $network (result i32)))
  (import "wasi:sockets/ip-name-lookup@0.2.12" "resolve-addresses" (func $lookup (param i32 i32 i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 400) "api.example.com")
  (data (i32.const 420) "ok")
)" + std::string(testing::kGrowingRealloc) + R"(
  (func (export "boot") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (i32.store8 (i32.const 2000) (i32.const 0))
    (i32.const 2000))
  (func (export "frame") (param i32 i32 i64 i32 i32) (result i32)
    (call $lookup (call $network) (i32.const 400) (i32.const 15) (i32.const 200))
    (i64.store (i32.const 2056) (i64.const 1000))
    (i32.store8 (i32.const 2064) (i32.const 0))
    (if (i32.load8_u (i32.const 200))
      (then (i32.store (i32.const 2048) (i32.const 204)) (i32.store (i32.const 2052) (i32.const 1)))
      (else (i32.store (i32.const 2048) (i32.const 420)) (i32.store (i32.const 2052) (i32.const 2))))
    (i32.const 2048)))
)";
    auto component = wasm::component::encode_component(r, *world, wasm::test::wat(core));
    if (!component) throw std::runtime_error(component.error().text());
    // Unlike the pinger, the app goes in as an encoded component, under the section name "main".
    return qv_testing::ImageWriter::component()
        .replace(129, "vortel-app")
        .memory(1, 1, 0)
        .clear_sections()
        .section({.kind = 2, .name = "main", .raw = std::string(component->begin(), component->end())})
        .bytes();
}

// A machine named "ann" whose grant pins api.example.com:443 for tcp, on a
// test carrier that takes the pinned address to a loopback echo server, with
// the fixture program on its disk.
struct PingerMachine {
    // Prepares the disk and the carrier before the machine boots, since the machine is built on
    // both. A failure on the way leaves the machine empty, which is why each test asserts that it
    // exists before using the rig.
    PingerMachine() {
        auto built = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        if (!built) {
            ADD_FAILURE() << built.error().text();
            // A constructor cannot report failure by its result, so it records one and stops
            // before the missing engine is used.
            return;
        }
        engine = *built;
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        // The calls are chained, so a failed step skips the later writes and fails the one
        // expectation. The directory has to exist before the files go into it.
        EXPECT_TRUE(view && (*view)->mkdir("/", "/usr/bin") && (*view)->write("/", "/usr/bin/pinger", pinger_image()) &&
                    (*view)->write("/", "/usr/bin/looker", lookup_app_image()));
        // The echo servers listen on ports known only at run time, so the carrier is told them
        // here, before any program connects.
        carrier->set_loopback_ports(echo.port(), udp_echo.port());

        Grant grant;
        grant.is_signed = true;
        grant.grid.mode = "open";
        grant.rungs = {Rung{"egress", {}}, Rung{"exec", {}}, Rung{"app", {}}};
        // The grant allows the site for tcp and udp alike. What differs between the tests is
        // therefore the list of sites handed to each run, not the machine's grant.
        grant.sites = {{"api.example.com", 443, {"tcp", "udp"}, {std::string(testing::kPinnedAddress)}, 0}};
        // One record is shared by the grant's context and the boot context, so both count into the
        // same place.
        auto meter = std::make_shared<HostRecord>();
        BootContext context;
        context.grant = GrantContext{.grant = std::make_shared<const Grant>(grant), .meter = meter, .flags_taken_at = {}};
        context.meter = meter;
        // The rig keeps its own pointer to the carrier, so the tests can read which connections
        // were made.
        context.egress = carrier;
        context.machine_name = "ann";
        // The pool lives only until the constructor ends; the instance it made is moved into the
        // rig and used on its own.
        WorkloadPool pool(engine, {.deadline_ms = 20'000});
        auto booted = pool.instantiate(testing::machine(), std::make_shared<DiskNamespace>(disk), context, 80, 24);
        // A failed boot leaves the optional empty and is reported by the expectation that follows.
        if (booted) machine.emplace(std::move(*booted));
        EXPECT_TRUE(machine);
    }
    // The program run as the machine's shell runs it, handed `sites`.
    std::expected<Outcome, std::string> run_pinger(std::string_view sites, std::vector<std::string> argv = {"pinger"}) {
        machine->arm_call();
        LocalRunArgs args{.path = "/usr/bin/pinger", .argv = std::move(argv), .env = {}, .stdin_bytes = {}, .cwd = "/"};
        // For an empty list the variable is left out altogether and not set to an empty text, so
        // the run is told nothing about sites.
        if (!sites.empty()) args.env.emplace_back("VORTEL_NET_SITES", std::string(sites));
        return exec_local::run(machine->host(), std::move(args));
    }

    // What the app on the disk shows at its first frame, opened with `sites`.
    std::string first_app_frame(std::string_view sites) {
        machine->arm_call();
        LocalAppArgs args{.path = "/usr/bin/looker", .argv = {"looker"}, .env = {}, .cwd = "/", .cols = 80, .rows = 24};
        if (!sites.empty()) args.env.emplace_back("VORTEL_NET_SITES", std::string(sites));
        // The app stays open under the returned id until it is dropped, so each successful opening
        // here is paired with a drop.
        auto id = exec_local::open_app(machine->host(), std::move(args));
        // The prefixes "refused" and "failed" keep an opening that was turned down apart from a
        // frame that went wrong, and put the reason into the test's failure message.
        if (!id) return "refused: " + id.error();
        auto frame = app::frame(machine->host(), *id, {.input = {}, .dt_ms = 5, .cols = 80, .rows = 24});
        // Dropped before the frame is examined, so the app is closed even when the frame failed.
        app::drop(machine->host(), *id);
        if (!frame) return "failed: " + frame.error();
        return {frame->output.begin(), frame->output.end()};
    }

    // Members are destroyed in reverse order, so the machine, declared last, goes first while the
    // engine, disk, carrier and echo servers still exist. Keep the machine last when adding
    // members.
    testing::LoopbackEchoServer echo;
    testing::LoopbackUdpEcho udp_echo;
    std::shared_ptr<testing::TestCarrier> carrier = std::make_shared<testing::TestCarrier>();
    std::shared_ptr<FileDisk> disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);
    std::shared_ptr<WorkloadEngine> engine;
    std::optional<MachineInstance> machine;
};

std::string pinger_output(const std::expected<Outcome, std::string>& ran) {
    // The reason for a refusal becomes part of the compared text, so a failed comparison shows why
    // the program did not run.
    if (!ran) return "refused: " + ran.error();
    return {ran->stdout_bytes.begin(), ran->stdout_bytes.end()};
}

// Runs the same program twice on one machine, first without sites and then with one, so the
// difference in outcome comes from the list handed to the run.
TEST(ProgramSockets, AMachinesProgramReachesItsGrantedSiteThroughItsOwnSocketsHost) {
    PingerMachine rig;
    ASSERT_TRUE(rig.machine);
    // Without the machine's word on its sites the name does not resolve.
    const auto unresolvable = std::string{char(1), char(sockets::NetErrorCode::NameUnresolvable)};
    // The leading 1 is the program's step number for the lookup, and the second byte the error
    // code, 18.
    EXPECT_EQ(pinger_output(rig.run_pinger("")), unresolvable);
    // The refused run must not have reached the carrier. This also makes the count of one further
    // down belong to the second run alone.
    EXPECT_TRUE(rig.carrier->connects().empty());

    // With the site handed over, the program looks up the name, takes the first address, connects
    // to port 443, waits for the opening, writes four bytes and reads until four have come back.
    EXPECT_EQ(pinger_output(rig.run_pinger("tcp=api.example.com:443")), "ping");
    // Shows that the bytes crossed to the server and were not merely handed back to the guest by
    // the host.
    EXPECT_EQ(rig.echo.seen(), "ping");
    const auto connects = rig.carrier->connects();
    // Asserted and not just expected, because the lines after it index the first connection.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].transport, "tcp");
    // The guest connects with a bare address, so the name here shows that admission traced the
    // address back to the name that was looked up.
    EXPECT_EQ(connects[0].target.name, "api.example.com");
}

TEST(ProgramSockets, AnAppAMachineOpensResolvesOnlyTheNamesItsMachineHandedIt) {
    PingerMachine rig;
    ASSERT_TRUE(rig.machine);
    // Both openings use one machine. The second comes after a successful lookup and must still
    // fail, so an answer given to one run does not carry over to the next.
    EXPECT_EQ(rig.first_app_frame("tcp=api.example.com:443"), "ok");
    // The app shows the bare error code, without the step number that the pinger puts before it.
    EXPECT_EQ(rig.first_app_frame(""), std::string(1, char(sockets::NetErrorCode::NameUnresolvable)));
}

TEST(ProgramSockets, AMachinesProgramSendsADatagramToItsGrantedSiteAndReadsTheAnswer) {
    PingerMachine rig;
    ASSERT_TRUE(rig.machine);
    // The program sees two arguments, the second starting with "u" (117), and takes its UDP path:
    // create, bind, fix the remote address, wait for permission to send, send, then wait for the
    // answer. The output is the data of the first datagram received.
    EXPECT_EQ(pinger_output(rig.run_pinger("udp=api.example.com:443", {"pinger", "udp"})), "ping");
    EXPECT_EQ(rig.udp_echo.seen(), "ping");
    const auto connects = rig.carrier->connects();
    // The list was copied before the second run below, so it covers the first run only.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].transport, "udp");
    // Only the sites the machine handed the run count: tcp alone resolves no name for udp.
    const auto unresolvable = std::string{char(1), char(sockets::NetErrorCode::NameUnresolvable)};
    // No sites are passed at all, so the program stops at step 1, the lookup, before it examines
    // its argument. The machine's grant still lists the site for udp, which does not help a run
    // that was not handed it.
    EXPECT_EQ(pinger_output(rig.run_pinger("", {"pinger", "udp"})), unresolvable);
}

} // namespace
} // namespace zemlar_workload
