#pragma once
// What a machine writes to its standard error: the newest 4,096 bytes, kept
// for the note its next boot gets after a trap, and the stream that puts them
// there. The stream never refuses, never blocks and never makes the machine
// wait, so a machine's writing costs only the copy into the tail.

#include "wasm/wasi/streams.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zemlar_workload {

class OutputTail {
  public:
    static constexpr size_t kKeep = 4096;

    // Keeps the newest kKeep bytes of everything appended so far.
    void append(std::span<const uint8_t> bytes);
    // The bytes kept, oldest first; the tail stays as it was.
    [[nodiscard]] std::vector<uint8_t> snapshot() const;
    // Every byte ever appended, kept or not.
    [[nodiscard]] uint64_t total() const;

  private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_ring; // at most kKeep; m_start is the oldest once full
    size_t m_start = 0;
    uint64_t m_total = 0;
};

// A machine guest's standard error over its tail. It is no terminal.
class MachineOutput final : public wasm::wasi::OutputStream {
  public:
    static constexpr uint64_t kRoom = 65'536;

    explicit MachineOutput(std::shared_ptr<OutputTail> tail) : m_tail(std::move(tail)) {}

    wasm::wasi::StreamResult<uint64_t> check_write() override { return kRoom; }
    wasm::wasi::StreamResult<void> write(std::span<const uint8_t> bytes) override;
    wasm::wasi::StreamResult<void> flush() override { return {}; }
    wasm::wasi::StreamError too_many_zeroes() const override;
    bool ready() override { return true; }
    wasm::wasi::WaitHint hint() const override { return {}; }

  private:
    std::shared_ptr<OutputTail> m_tail;
};

} // namespace zemlar_workload
