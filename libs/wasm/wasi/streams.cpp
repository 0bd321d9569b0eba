/*
 * Builds the blocking stream operations out of the non-blocking ones and implements the in-memory
 * streams. The blocking forms wait through wait_ready and then retry or check the stream, so a
 * failed wait comes back to the caller as a trap. Writers ask check_write for room before each
 * write and stay within it. PipeInput joins a feeding thread to a reader with a locked buffer and
 * an eventfd, and GuestOutput gathers both output channels under one lock and one size limit.
 */
#include "wasm/wasi/streams.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace wasm::wasi {

namespace {

// Turns a failed wait into the Trap kind, which keeps it apart from the stream's own Closed and
// LastOperationFailed errors.
StreamResult<void> wait_ready(Pollable& p) {
    if (auto r = block(p); !r)
        return std::unexpected(StreamError::trapped(std::move(r).error()));
    return {};
}

StreamError too_large_blocking_write() {
    return StreamError::trapped(
        wasm::Error::trap(TrapKind::HostError, "a blocking write takes at most 4096 bytes at a time"));
}

} // namespace

// Discards by reading, so it inherits read's limits: skip(100) with 30 bytes available returns 30,
// and a closed stream gives read's error.
StreamResult<uint64_t> InputStream::skip(uint64_t len) {
    auto bytes = read(len);
    if (!bytes)
        return std::unexpected(std::move(bytes).error());
    return bytes->size();
}

StreamResult<Bytes> blocking_read(InputStream& in, uint64_t len) {
    for (;;) {
        if (auto w = wait_ready(in); !w)
            return std::unexpected(std::move(w).error());
        auto bytes = in.read(len);
        // An empty result means nothing was there after all, so the loop waits again. The len == 0
        // test is needed because such a read may succeed with no bytes every time and would never
        // leave the loop.
        if (!bytes || !bytes->empty() || len == 0)
            return bytes;
    }
}

StreamResult<uint64_t> blocking_skip(InputStream& in, uint64_t len) {
    for (;;) {
        if (auto w = wait_ready(in); !w)
            return std::unexpected(std::move(w).error());
        auto n = in.skip(len);
        if (!n || *n != 0 || len == 0)
            return n;
    }
}

StreamResult<void> blocking_flush(OutputStream& out) {
    if (auto f = out.flush(); !f)
        return f;
    // flush only has to begin the work; readiness afterwards signals that the stream can be asked
    // again.
    if (auto w = wait_ready(out); !w)
        return w;
    // A failure of the flush shows in the next check.
    if (auto c = out.check_write(); !c)
        return std::unexpected(std::move(c).error());
    return {};
}

StreamResult<void> blocking_write_and_flush(OutputStream& out, std::span<const uint8_t> bytes) {
    // Checked before anything is written, so an oversized call leaves the stream untouched.
    // Exactly 4096 bytes is accepted.
    if (bytes.size() > kMaxBlockingWrite)
        return std::unexpected(too_large_blocking_write());
    while (!bytes.empty()) {
        if (auto w = wait_ready(out); !w)
            return w;
        auto room = out.check_write();
        if (!room)
            return std::unexpected(std::move(room).error());
        // Sends no more than the room just granted. With 4096 bytes and room for 3000 each time,
        // the loop writes 3000, then 1096.
        size_t n = size_t(std::min<uint64_t>(*room, bytes.size()));
        if (n == 0)
            continue;
        if (auto r = out.write(bytes.first(n)); !r)
            return r;
        bytes = bytes.subspan(n);
    }
    return blocking_flush(out);
}

StreamError OutputStream::too_many_zeroes() const {
    return StreamError::trapped(
        wasm::Error::trap(TrapKind::HostError, "a write may not exceed the room check-write gave"));
}

StreamResult<void> write_zeroes(OutputStream& out, uint64_t len) {
    auto room = out.check_write();
    if (!room)
        return std::unexpected(std::move(room).error());
    // Comparing before the buffer is built keeps the allocation within the room granted, whatever
    // length was asked for.
    if (len > *room)
        return std::unexpected(out.too_many_zeroes());
    Bytes zeroes(static_cast<size_t>(len), 0);
    return out.write(zeroes);
}

StreamResult<void> blocking_write_zeroes_and_flush(OutputStream& out, uint64_t len) {
    // Tested here as well as in blocking_write_and_flush, because the buffer below is allocated
    // before that call.
    if (len > kMaxBlockingWrite)
        return std::unexpected(too_large_blocking_write());
    Bytes zeroes(static_cast<size_t>(len), 0);
    return blocking_write_and_flush(out, zeroes);
}

StreamResult<uint64_t> splice(OutputStream& out, InputStream& in, uint64_t len) {
    auto room = out.check_write();
    if (!room)
        return std::unexpected(std::move(room).error());
    // Room is settled before reading, since bytes taken from the input cannot be put back. With
    // len 100, room 40 and 25 bytes waiting, it reads and writes 25 and returns 25.
    uint64_t n = std::min(len, *room);
    // Returns before touching the input, so a closed input goes unreported while the output has no
    // room.
    if (n == 0)
        return 0;
    auto bytes = in.read(n);
    if (!bytes)
        return std::unexpected(std::move(bytes).error());
    if (bytes->empty())
        return 0;
    if (auto w = out.write(*bytes); !w)
        return std::unexpected(std::move(w).error());
    return bytes->size();
}

StreamResult<uint64_t> blocking_splice(OutputStream& out, InputStream& in, uint64_t len) {
    // Each side is waited for once and splice then runs a single time, so the result can be
    // shorter than len, or 0.
    if (auto w = wait_ready(out); !w)
        return std::unexpected(std::move(w).error());
    if (auto w = wait_ready(in); !w)
        return std::unexpected(std::move(w).error());
    return splice(out, in, len);
}

// ---- MemoryInput ----

StreamResult<Bytes> MemoryInput::read(uint64_t len) {
    // The end is reported by a read of its own: with 5 bytes, read(3) gives 3, the next gives 2,
    // and the third gives closed.
    if (m_pos >= m_bytes.size())
        return std::unexpected(StreamError::closed());
    size_t n = size_t(std::min<uint64_t>({len, m_bytes.size() - m_pos, kMaxReadChunk}));
    Bytes out(m_bytes.begin() + ptrdiff_t(m_pos), m_bytes.begin() + ptrdiff_t(m_pos + n));
    m_pos += n;
    return out;
}

// ---- PipeInput ----

PipeInput::PipeInput() : m_event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PipeInput::~PipeInput() {
    if (m_event >= 0)
        ::close(m_event);
}

void PipeInput::feed(std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    // Bytes fed after close are dropped. An empty feed sends no signal, as it would wake the
    // reader for nothing.
    if (m_closed || bytes.empty())
        return;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_event, &one, sizeof one);
}

void PipeInput::close() {
    std::lock_guard lock(m_lock);
    // Leaves the buffer alone: read hands out what is still held and reports closed only once it
    // is empty. The signal below wakes a reader waiting for bytes that will not come.
    m_closed = true;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_event, &one, sizeof one);
}

bool PipeInput::ready() {
    std::lock_guard lock(m_lock);
    if (!m_buffer.empty() || m_closed)
        return true;
    // Drained under the lock the feeder signals under, so a later feed always wakes the waiter.
    uint64_t count = 0;
    // One read resets the counter however many feeds raised it. The descriptor is non-blocking, so
    // a zero counter returns at once instead of stalling with the lock held.
    [[maybe_unused]] auto n = ::read(m_event, &count, sizeof count);
    return false;
}

StreamResult<Bytes> PipeInput::read(uint64_t len) {
    std::lock_guard lock(m_lock);
    if (m_buffer.empty())
        return m_closed ? StreamResult<Bytes>(std::unexpected(StreamError::closed())) : Bytes{};
    size_t n = size_t(std::min<uint64_t>({len, m_buffer.size(), kMaxReadChunk}));
    Bytes out(m_buffer.begin(), m_buffer.begin() + ptrdiff_t(n));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + ptrdiff_t(n));
    return out;
}

// ---- GuestOutput ----

void GuestOutput::write(Stream stream, std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    if (m_over)
        return;
    size_t held = m_stdout.size() + m_stderr.size();
    // The comparison keeps the unsigned subtraction from wrapping. With 1,048,570 bytes held the
    // room is 6: a 6-byte write fits, a 7-byte one sets the mark.
    size_t room = held >= kCap ? 0 : kCap - held;
    if (bytes.size() > room) {
        m_over = true;
        return;
    }
    Bytes& target = stream == Stream::Stdout ? m_stdout : m_stderr;
    target.insert(target.end(), bytes.begin(), bytes.end());
}

bool GuestOutput::overflowed() const {
    std::lock_guard lock(m_lock);
    return m_over;
}

GuestOutput::Taken GuestOutput::take() {
    std::lock_guard lock(m_lock);
    // Both buffers leave under one lock, so a concurrent write lands wholly in this result or
    // wholly in a later one. Taking them also frees room under the cap, though not once the mark
    // is set.
    return {std::exchange(m_stdout, {}), std::exchange(m_stderr, {})};
}

Bytes GuestOutput::take_err() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_stderr, {});
}

void GuestOutput::reset() {
    std::lock_guard lock(m_lock);
    m_stdout.clear();
    m_stderr.clear();
    m_over = false;
}

} // namespace wasm::wasi
