#pragma once
// The two kinds of run state a store carries as its data. Every host function
// a linker registers reaches one of them through the store it is called in.

#include "zemlar-workload/run_host.hpp"

#include "wasm/wasi/context.hpp"

namespace zemlar_workload {

// A program, program with workers, app, app loop, service or service with
// workers that a machine runs from its disk.
struct GuestState {
    wasm::wasi::WasiCtx wasi{wasm::wasi::WasiConfig{}};
};

} // namespace zemlar_workload
