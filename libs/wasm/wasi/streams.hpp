#pragma once
// wasi:io streams on the host side: input and output streams, the error they
// carry, and the blocking forms built on readiness so they share one bounded wait.

#include "wasm/wasi/poll.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace wasm::wasi {

enum class FsErrorCode : uint8_t;
enum class NetErrorCode : uint8_t;

// The `wasi:io/error.error` resource: a sentence, and the typed code when a
// filesystem or socket operation produced it.
struct IoError {
    std::string message;
    std::optional<FsErrorCode> fs_code;
    std::optional<NetErrorCode> net_code;
};

// A stream operation's failure: the WASI `stream-error` cases, plus a trap that
// ends the guest's call (a deadline that passed while waiting).
struct StreamError {
    enum class Kind : uint8_t { LastOperationFailed, Closed, Trap };
    Kind kind = Kind::Closed;
    IoError failure;   // LastOperationFailed
    wasm::Error trap;  // Trap

    static StreamError closed() { return {}; }
    static StreamError failed(IoError e) { return {Kind::LastOperationFailed, std::move(e), {}}; }
    static StreamError trapped(wasm::Error e) { return {Kind::Trap, {}, std::move(e)}; }
};

template <class T>
using StreamResult = std::expected<T, StreamError>;
using Bytes = std::vector<uint8_t>;

// The most a single read hands back, whatever length the guest asks for.
inline constexpr uint64_t kMaxReadChunk = 1 << 20;
// The WASI 0.2 limit of the blocking write-and-flush forms.
inline constexpr uint64_t kMaxBlockingWrite = 4096;

class InputStream : public Pollable {
public:
    // At most `len` bytes; an empty list when nothing is available yet.
    [[nodiscard]] virtual StreamResult<Bytes> read(uint64_t len) = 0;
    [[nodiscard]] virtual StreamResult<uint64_t> skip(uint64_t len);
};

class OutputStream : public Pollable {
public:
    [[nodiscard]] virtual StreamResult<uint64_t> check_write() = 0;
    [[nodiscard]] virtual StreamResult<void> write(std::span<const uint8_t> bytes) = 0;
    [[nodiscard]] virtual StreamResult<void> flush() = 0;
    // The failure of a write of zeroes beyond what check-write allows: a trap
    // unless the stream words its own refusal.
    [[nodiscard]] virtual StreamError too_many_zeroes() const;
};

// ---- the blocking forms and splice, standard behaviour under the bounded wait ----
[[nodiscard]] StreamResult<Bytes> blocking_read(InputStream& in, uint64_t len);
[[nodiscard]] StreamResult<uint64_t> blocking_skip(InputStream& in, uint64_t len);
[[nodiscard]] StreamResult<void> blocking_write_and_flush(OutputStream& out, std::span<const uint8_t> bytes);
[[nodiscard]] StreamResult<void> write_zeroes(OutputStream& out, uint64_t len);
[[nodiscard]] StreamResult<void> blocking_write_zeroes_and_flush(OutputStream& out, uint64_t len);
[[nodiscard]] StreamResult<void> blocking_flush(OutputStream& out);
[[nodiscard]] StreamResult<uint64_t> splice(OutputStream& out, InputStream& in, uint64_t len);
[[nodiscard]] StreamResult<uint64_t> blocking_splice(OutputStream& out, InputStream& in, uint64_t len);

// ---- inputs ----

// Fixed bytes, then closed: a run's standard input.
class MemoryInput final : public InputStream {
public:
    explicit MemoryInput(Bytes bytes) : m_bytes(std::move(bytes)) {}
    StreamResult<Bytes> read(uint64_t len) override;
    bool ready() override { return true; }
    WaitHint hint() const override { return {}; }

private:
    Bytes m_bytes;
    size_t m_pos = 0;
};

// Bytes that another thread feeds while the guest reads; closed when the
// feeder says so. Empty and open, a read waits.
class PipeInput final : public InputStream {
public:
    PipeInput();
    ~PipeInput() override;
    PipeInput(const PipeInput&) = delete;
    PipeInput& operator=(const PipeInput&) = delete;
    void feed(std::span<const uint8_t> bytes);
    void close();
    StreamResult<Bytes> read(uint64_t len) override;
    bool ready() override;
    WaitHint hint() const override { return {.fd = m_event, .events = 0x001 /* POLLIN */}; }

private:
    mutable std::mutex m_lock;
    Bytes m_buffer;
    bool m_closed = false;
    int m_event = -1;
};

// ---- outputs ----

// Where a never-blocking output stream puts its bytes.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::span<const uint8_t> bytes) = 0;
};

class DiscardSink final : public Sink {
public:
    void write(std::span<const uint8_t>) override {}
};

// An output stream over a sink: room for 65,536 bytes on every check, flush
// succeeds at once, always ready. It never refuses and never waits.
class SinkOutput final : public OutputStream {
public:
    static constexpr uint64_t kRoom = 65'536;
    explicit SinkOutput(std::shared_ptr<Sink> sink) : m_sink(std::move(sink)) {}
    StreamResult<uint64_t> check_write() override { return kRoom; }
    StreamResult<void> write(std::span<const uint8_t> bytes) override {
        m_sink->write(bytes);
        return {};
    }
    StreamResult<void> flush() override { return {}; }
    bool ready() override { return true; }
    WaitHint hint() const override { return {}; }

private:
    std::shared_ptr<Sink> m_sink;
};

// What a guest wrote to standard output and standard error, shared between
// the guest's store and its caller. The two together hold at most 1 MiB; a
// write that does not fit is dropped whole and marks the buffer, and every
// later write is dropped too.
class GuestOutput {
public:
    static constexpr size_t kCap = 1'048'576;
    enum class Stream : uint8_t { Stdout, Stderr };
    struct Taken {
        Bytes stdout_bytes;
        Bytes stderr_bytes;
    };

    void write(Stream stream, std::span<const uint8_t> bytes);
    [[nodiscard]] bool overflowed() const;
    // Both buffers, leaving them empty; the mark stays.
    [[nodiscard]] Taken take();
    // Standard error only; stdout and the mark stay.
    [[nodiscard]] Bytes take_err();
    // Empties both buffers and clears the mark (before an instance's next call).
    void reset();

private:
    mutable std::mutex m_lock;
    Bytes m_stdout;
    Bytes m_stderr;
    bool m_over = false;
};

// The sink a run's standard output or standard error writes through. Never a terminal.
class OutputPipe final : public Sink {
public:
    OutputPipe(std::shared_ptr<GuestOutput> output, GuestOutput::Stream stream)
        : m_output(std::move(output)), m_stream(stream) {}
    void write(std::span<const uint8_t> bytes) override { m_output->write(m_stream, bytes); }

private:
    std::shared_ptr<GuestOutput> m_output;
    GuestOutput::Stream m_stream;
};

} // namespace wasm::wasi
