#pragma once
// Everything a kestrin's tile and its thread share: the input queue, the
// one-token wake channel, the refusal queue, the realtime inbox, the event
// queue, the in-flight counters and the stop flag, under one lock and one
// wait so the thread sleeps on all of them at once.

#include "kestrin-runtime/host_event.hpp"
#include "kestrin-runtime/imports/bridge.hpp"
#include "kestrin-runtime/instance/messages.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin_runtime {

class Clock;

class InstanceLink final : public ServiceInbox {
  public:
    // The tile's side. False when the thread has gone (the input is dropped).
    bool send_input(TileInput input);
    // Every sending end is gone: the thread leaves its loop.
    void close_input();
    // One token at most waits; more are dropped.
    void wake();
    // One pass of the loop with no message: for clocks moved by hand.
    void nudge();
    [[nodiscard]] std::vector<HostEvent> take_events();
    [[nodiscard]] bool thread_running() const;

    // The thread's side. False when the tile has gone (the event is dropped).
    bool post_event(HostEvent event);
    void post_refusal(std::string reason);
    // The host's side: a refused write, and a room's message (false when 4,096 wait).
    void refuse(std::string reason) override { post_refusal(std::move(reason)); }
    bool push_realtime(RealtimeMessage message) override;
    // Until a message, a token or a nudge arrives, or `clock` reaches the deadline.
    void wait(const Clock& clock, std::optional<double> deadline_ms);
    [[nodiscard]] std::optional<TileInput> next_input();
    // How many inputs wait now; a pass takes only these, so what is sent
    // while it runs comes after its frame.
    [[nodiscard]] std::size_t waiting_inputs() const;
    [[nodiscard]] bool input_closed() const;
    [[nodiscard]] bool take_wake();
    [[nodiscard]] std::vector<std::string> take_refusals();
    [[nodiscard]] std::optional<RealtimeMessage> take_realtime();
    void thread_ended();

    std::atomic<std::uint64_t> frames_in_flight{0};
    std::atomic<std::uint64_t> notices_in_flight{0};
    std::atomic<bool> stop{false};

  private:
    [[nodiscard]] bool ready_locked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<TileInput> m_input;
    std::deque<std::string> m_refusals;
    std::deque<RealtimeMessage> m_realtime;
    std::deque<HostEvent> m_events;
    bool m_woken = false;
    bool m_nudged = false;
    bool m_input_closed = false;
    bool m_thread_gone = false;
};

// Lowers `counter` by `n`, never below 0; the value it had before.
std::uint64_t lower_to_zero(std::atomic<std::uint64_t>& counter, std::uint64_t n);

} // namespace kestrin_runtime
