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
interface tcp-create-socket {
    use network.{error-code, ip-address-family};
    use tcp.{tcp-socket};
    create-tcp-socket: func(address-family: ip-address-family) -> result<tcp-socket, error-code>;
}
)";

// A program that creates IPv4 TCP sockets until one is refused (at most 100)
// and prints how many it got and the refusal's code, one byte each.
std::vector<uint8_t> socket_counting_program() {
    wasm::component::wit::Resolve r = obrix_net().resolve;
    auto subset = r.add("wasi-sockets.wit", std::string(kSocketsSubsetWit));
    if (!subset) throw std::runtime_error(subset.error().text());
    auto p = r.add("socket-program.wit", "package tallowin:socket-programs;\nworld counter {\n"
                                         "    include obrix:net/vortel-program@0.1.0;\n"
                                         "    import wasi:sockets/tcp-create-socket@0.2.12;\n}\n");
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, "counter");
    if (!w) throw std::runtime_error("no world counter");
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
    auto bytes = wasm::component::encode_component(
        r, *w,
        wasm::test::wat(testing::program_core(
            body, R"((import "wasi:sockets/tcp-create-socket@0.2.12" "create-tcp-socket" (func $create (param i32 i32))))")));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

TEST(ProgramSockets, AProgramsSocketsAreTheHostsOwnAndASeventeenthIsRefused) {
    auto engine = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(engine) << engine.error().text();
    ProgramHost host;
    host.worlds = (*engine)->program_worlds;
    host.images = std::make_shared<testing::FixedImages>();
    const std::vector<uint8_t> bytes = socket_counting_program();
    ProgramCall call;
    call.bytes = bytes;
    call.argv = {"/bin/count-sockets"};
    auto report = on_program_thread([&] { return ProgramRun::run(host, std::move(call)); });
    ASSERT_TRUE(report.result) << report.result.error().text();
    const uint8_t new_socket_limit = uint8_t(sockets::NetErrorCode::NewSocketLimit);
    EXPECT_EQ(report.result->stdout_bytes, (std::vector<uint8_t>{16, new_socket_limit}));
}

} // namespace
} // namespace zemlar_workload
