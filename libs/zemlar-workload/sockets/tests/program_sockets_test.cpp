// A program's standard wasi:sockets calls reach the system's own sockets
// host through the program world's linker, never this computer's sockets.
#include "zemlar-workload/program_run.hpp"

#include "../../tests/components.hpp"
#include "../../tests/qv_stand_in.hpp"

#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/program_thread.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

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
    auto subset = r.add("wasi-sockets.wit", std::string(kSocketsSubsetWit));
    if (!subset) throw std::runtime_error(subset.error().text());
    auto p = r.add("socket-program.wit", "package tallowin:socket-programs;\nworld counter {\n"
                                         "    include obrix:net/vortel-program@0.1.0;\n"
                                         + std::string(imports) + "}\n");
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, "counter");
    if (!w) throw std::runtime_error("no world counter");
    auto bytes = wasm::component::encode_component(r, *w, wasm::test::wat(testing::program_core(body, core_imports)));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// Creates IPv4 TCP sockets until one is refused (at most 100) and prints how
// many it got and the refusal's code, one byte each.
std::vector<uint8_t> socket_counting_program() {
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
    return socket_program("    import wasi:sockets/tcp-create-socket@0.2.12;\n", body,
                          R"((import "wasi:sockets/tcp-create-socket@0.2.12" "create-tcp-socket" (func $create (param i32 i32))))");
}

// Looks up api.example.com and prints the answer's case and code, one byte each.
std::vector<uint8_t> name_lookup_program() {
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
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return {};
    ProgramHost host;
    host.worlds = (*engine)->program_worlds;
    host.images = std::make_shared<testing::FixedImages>();
    ProgramCall call;
    call.bytes = bytes;
    call.argv = {"/bin/socket-program"};
    auto report = on_program_thread([&] { return ProgramRun::run(host, std::move(call)); });
    EXPECT_TRUE(report.result) << report.result.error().text();
    return report.result ? report.result->stdout_bytes : std::vector<uint8_t>{};
}

TEST(ProgramSockets, AProgramsSocketsAreTheHostsOwnAndASeventeenthIsRefused) {
    const uint8_t new_socket_limit = uint8_t(sockets::NetErrorCode::NewSocketLimit);
    EXPECT_EQ(socket_program_output(socket_counting_program()), (std::vector<uint8_t>{16, new_socket_limit}));
}

TEST(ProgramSockets, ARunWithoutADoorResolvesNoName) {
    const uint8_t unresolvable = uint8_t(sockets::NetErrorCode::NameUnresolvable);
    EXPECT_EQ(socket_program_output(name_lookup_program()), (std::vector<uint8_t>{1, unresolvable}));
}

} // namespace
} // namespace zemlar_workload
