#pragma once
// The wasi:io streams of a connected TCP socket, both views of one egress
// flow: reads take what its reader task buffered, writes queue bytes for its
// writer task. Neither waits; their pollables do, re-checking at least every
// 200 ms so that budgets freed by time alone are seen.

#include "wasm/wasi/streams.hpp"

#include <cstdint>
#include <memory>

namespace zemlar_workload {

struct EgressFlow;
struct FlowHold;

class FlowInput final : public wasm::wasi::InputStream {
  public:
    explicit FlowInput(std::shared_ptr<FlowHold> hold) : hold_(std::move(hold)) {}
    wasm::wasi::StreamResult<wasm::wasi::Bytes> read(uint64_t len) override;
    bool ready() override;
    wasm::wasi::WaitHint hint() const override;

  private:
    std::shared_ptr<FlowHold> hold_;
    bool closed_ = false;
};

class FlowOutput final : public wasm::wasi::OutputStream {
  public:
    explicit FlowOutput(std::shared_ptr<FlowHold> hold) : hold_(std::move(hold)) {}
    wasm::wasi::StreamResult<uint64_t> check_write() override;
    wasm::wasi::StreamResult<void> write(std::span<const uint8_t> bytes) override;
    // Nothing is held back on this side: a flush answers what check-write would.
    wasm::wasi::StreamResult<void> flush() override;
    wasm::wasi::StreamError too_many_zeroes() const override;
    bool ready() override;
    wasm::wasi::WaitHint hint() const override;

  private:
    // The permit now, without storing it; `closed` sets the flag when asked to.
    [[nodiscard]] wasm::wasi::StreamResult<uint64_t> permit_now(bool settle);
    std::shared_ptr<FlowHold> hold_;
    uint64_t permit_ = 0;
    bool closed_ = false;
};

} // namespace zemlar_workload
