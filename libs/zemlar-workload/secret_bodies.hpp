#pragma once
// The `secrets` interface bound on the program-family linkers: each call
// reaches the run's secret context through the guest's store.

#include "wasm/canon/linker.hpp"

#include <memory>

namespace zemlar_workload {

struct SecretContext;
class TraceBuffer;

// A run's secrets: its context and the machine's trace buffer (none: not traced).
struct SecretRun {
    std::unique_ptr<SecretContext> context;
    std::shared_ptr<TraceBuffer> trace;
    ~SecretRun();
};

[[nodiscard]] wasm::Result<void> bind_program_secrets(wasm::canon::Linker& linker);

class SecretValue;
// The value a guest handed over, copied once into wiped storage; the
// argument's own bytes and any room they were gathered in are zeroed.
[[nodiscard]] SecretValue take_guest_value(wasm::canon::Val& arg);

} // namespace zemlar_workload
