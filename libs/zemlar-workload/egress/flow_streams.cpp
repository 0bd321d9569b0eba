/*
 * Serves a guest's reads and writes on one TCP flow without waiting, by moving bytes between the
 * guest and the flow's two queues. A read drains the receive buffer and charges the door for what
 * it took. A write spends a permit from check_write, reserves room in the machine's count, charges
 * the door and queues a chunk for the writer task. Each stream keeps the FlowHold alive, and with
 * it the flow. Once a flow failure has been returned, closed_ makes later calls answer plain
 * `closed`.
 */
#include "zemlar-workload/egress/flow_streams.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/streams.hpp"
#include "zemlar-workload/egress/tasks.hpp"

#include "base/rt.hpp"

#include <algorithm>

namespace zemlar_workload {

namespace {

using namespace std::chrono_literals;
using wasm::wasi::StreamError;

constexpr auto kFlowRecheck = 200ms;

// The error's kind picks net_code, so the guest gets a socket error code beside the message.
StreamError flow_stream_failure(const EgressError& error) {
    return StreamError::failed(
        wasm::wasi::IoError{.message = error.message(), .fs_code = std::nullopt, .net_code = sockets::stream_code(error.kind)});
}

EgressError udp_has_no_stream() { return {EgressErrorKind::Io, "a UDP flow carries no stream"}; }

wasm::wasi::WaitHint flow_recheck_hint() { return {.at = wasm::wasi::Clock::now() + kFlowRecheck}; }

} // namespace

wasm::wasi::StreamResult<wasm::wasi::Bytes> FlowInput::read(uint64_t len) {
    EgressFlow& flow = *hold_->flow;
    const auto fail = [&](const EgressError& e) {
        closed_ = true;
        return std::unexpected(flow_stream_failure(e));
    };
    if (closed_) return std::unexpected(StreamError::closed());
    if (flow.read_shut.load()) {
        closed_ = true;
        return std::unexpected(StreamError::closed());
    }
    if (auto error = flow.status()) return fail(*error);
    if (!flow.recv) return fail(udp_has_no_stream());
    const RunEgress::ReadAllowance allowance = flow.door->read_allowance();
    // A refused allowance gives 0 here instead of failing at once, so an error stored by the
    // receive side is still reported ahead of the door's refusal.
    const uint64_t n =
        allowance.refusal ? 0 : std::min({len, allowance.bytes.value_or(UINT64_MAX), egress::kMaxRead});

    RecvBuffer& half = *flow.recv;
    wasm::wasi::Bytes taken;
    bool fin = false;
    std::optional<std::string> stored;
    std::function<void()> room;
    {
        std::lock_guard lock(half.mutex);
        taken = half.take_front(std::min(n, half.buffered));
        if (!taken.empty()) {
            // Index 0 counts received bytes and index 1 unsent ones. The room callback is moved
            // out under the lock, so one callback is posted once however many reads follow.
            half.holder.give(0, taken.size());
            room = std::exchange(half.room, nullptr);
        }
        fin = half.fin_seen;
        // Buffered bytes go out before the error: with 10 bytes held, reads of 4 return 4, 4 and
        // 2, and the next one fails.
        if (half.buffered == 0) stored = half.error;
    }
    // Posted after the lock is released, so the callback can't run while this read holds the
    // buffer's mutex.
    if (room) base::rt::runtime().post(std::move(room));
    if (!taken.empty()) {
        flow.bytes_in.fetch_add(taken.size());
        flow.door->charge_in(taken.size());
        return taken;
    }
    if (stored) return fail(EgressError::from_message(*stored));
    if (fin) {
        closed_ = true;
        return std::unexpected(StreamError::closed());
    }
    if (auto refused = flow.door->standing_refusal()) return fail(*refused);
    return taken;
}

// Failures count as ready, since the guest must call read to learn of them. Buffered bytes count
// only while the door's allowance isn't refused.
bool FlowInput::ready() {
    EgressFlow& flow = *hold_->flow;
    if (closed_ || flow.read_shut.load() || flow.status() || !flow.recv) return true;
    bool buffered = false;
    {
        std::lock_guard lock(flow.recv->mutex);
        if (flow.recv->error || (flow.recv->fin_seen && flow.recv->buffered == 0)) return true;
        buffered = flow.recv->buffered > 0;
    }
    if (buffered && !flow.door->read_allowance().refusal) return true;
    return bool(flow.door->standing_refusal());
}

wasm::wasi::WaitHint FlowInput::hint() const { return flow_recheck_hint(); }

// Looks for failures first, then answers the smallest of the door's allowance, the machine's room
// for unsent bytes and this flow's window. With `settle` false it leaves closed_ alone, so a poll
// can't use up the detailed error that the next check_write should return.
wasm::wasi::StreamResult<uint64_t> FlowOutput::permit_now(bool settle) {
    EgressFlow& flow = *hold_->flow;
    const auto fail = [&](const EgressError& e) {
        if (settle) closed_ = true;
        return std::unexpected(flow_stream_failure(e));
    };
    if (closed_) return std::unexpected(StreamError::closed());
    if (auto error = flow.status()) return fail(*error);
    if (!flow.send) return fail(udp_has_no_stream());
    uint64_t unsent = 0;
    {
        std::lock_guard lock(flow.send->mutex);
        if (flow.send->error) return fail(EgressError::from_message(*flow.send->error));
        if (flow.send->fin_requested || flow.send->finished) {
            if (settle) closed_ = true;
            return std::unexpected(StreamError::closed());
        }
        unsent = flow.send->unsent;
    }
    if (auto refused = flow.door->standing_refusal()) return fail(*refused);
    const uint64_t room = flow.send->holder.room(1);
    // Compared before subtracting because both are unsigned: a queue already past kMaxWrite must
    // give 0, not a huge window.
    const uint64_t window = egress::kMaxWrite > unsent ? egress::kMaxWrite - unsent : 0;
    return std::min({flow.door->out_allowance(), room, window});
}

wasm::wasi::StreamResult<uint64_t> FlowOutput::check_write() {
    auto permit = permit_now(true);
    // A failed check stores 0, which voids what an earlier check had granted.
    permit_ = permit.value_or(0);
    return permit;
}

wasm::wasi::StreamResult<void> FlowOutput::write(std::span<const uint8_t> bytes) {
    if (closed_) return std::unexpected(StreamError::closed());
    const uint64_t n = bytes.size();
    // Several writes may share one permit: after a check of 4096, a write of 1000 leaves 3096, and
    // a write of 4000 then traps.
    if (n > permit_)
        return std::unexpected(StreamError::trapped(
            wasm::Error::trap(wasm::TrapKind::HostError, "a write carried more than check-write allowed")));
    permit_ -= n;
    if (n == 0) return {};
    EgressFlow& flow = *hold_->flow;
    const auto fail = [&](const EgressError& e) {
        closed_ = true;
        return std::unexpected(flow_stream_failure(e));
    };
    if (!flow.send) return fail(udp_has_no_stream());
    SendQueue& half = *flow.send;
    // The room seen by check_write wasn't reserved, and other flows may have used it since, so the
    // reservation can still fail here.
    if (!half.holder.take(1, n))
        return fail({EgressErrorKind::Budget, "this machine holds as much unsent data as it may"});
    if (auto refused = flow.door->charge_out(n)) {
        // The reservation must be undone on refusal, as these bytes never reach the queue and
        // nothing later would give them back.
        half.holder.give(1, n);
        return fail(*refused);
    }
    {
        std::lock_guard lock(half.mutex);
        half.unsent += n;
        half.chunks.emplace_back(bytes.begin(), bytes.end());
    }
    // The kick follows the push, so the woken writer finds the chunk in the queue.
    if (flow.writer) flow.writer->kick();
    flow.bytes_out.fetch_add(n);
    return {};
}

wasm::wasi::StreamResult<void> FlowOutput::flush() {
    // The permit is only tested for failure and permit_ stays as it was, so a flush doesn't cancel
    // the last check_write.
    auto permit = permit_now(true);
    if (!permit) return std::unexpected(std::move(permit).error());
    return {};
}

StreamError FlowOutput::too_many_zeroes() const {
    return StreamError::trapped(
        wasm::Error::trap(wasm::TrapKind::HostError, "cannot write more zeroes than `check_write` allows"));
}

bool FlowOutput::ready() {
    auto permit = permit_now(false);
    return !permit || *permit > 0;
}

wasm::wasi::WaitHint FlowOutput::hint() const { return flow_recheck_hint(); }

} // namespace zemlar_workload
