#pragma once
// Registers the WASI 0.2.12 host on a component linker: the base set that
// every linker carries, and the sockets set that program-family linkers add.
// Every function reaches the run's WasiCtx through the accessor.

#include "wasm/canon/linker.hpp"
#include "wasm/wasi/context.hpp"

#include <functional>

namespace wasm::wasi {

// Finds the run's context in a store; null traps the calling guest.
using WasiAccessor = std::function<WasiCtx*(wasm::Store&)>;

// The accessor for a store whose data is the WasiCtx itself.
[[nodiscard]] WasiAccessor store_data_accessor();

// wasi:io (error, poll, streams), wasi:clocks (wall-clock, monotonic-clock),
// wasi:random (random, insecure, insecure-seed), wasi:cli (environment, exit,
// stdin, stdout, stderr, terminal-*), wasi:filesystem (types, preopens).
[[nodiscard]] Result<void> add_base_to_linker(canon::Linker& linker, WasiAccessor access);
// wasi:sockets (network, instance-network, ip-name-lookup, tcp,
// tcp-create-socket, udp, udp-create-socket). Needs the base set first.
[[nodiscard]] Result<void> add_sockets_to_linker(canon::Linker& linker, WasiAccessor access);

} // namespace wasm::wasi
