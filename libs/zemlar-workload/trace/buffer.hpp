#pragma once
// A machine's trace buffer: a bounded queue of the events its host and its
// runs write, drained by the machine's kernel, with the machine's drop
// counter, the call statistics its runs recorded since the last take and its
// window of service calls. One lock guards it all; every run the machine
// starts shares the buffer through a handle on it.

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/trace/window.hpp"
#include "zemlar-workload/trace_event.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemlar_workload {

// Sees every event the buffer stored, on the pushing thread, outside the lock.
class TraceObserver {
  public:
    virtual ~TraceObserver() = default;
    virtual void stored(const TraceEvent& event) = 0;
};

class TraceBuffer {
  public:
    static constexpr size_t kMaxEvents = 1024;
    static constexpr uint64_t kMaxBytes = 524'288; // of event cost, not of memory

    struct Ids {
        std::string trace; // stamped on events that carry none
        std::string run;   // added to host events as `rid`
    };
    struct Options {
        Ids ids;
        std::shared_ptr<TraceObserver> observer;
        RunClocks clocks; // what the service window is timed and stamped by
    };

    TraceBuffer() = default;
    explicit TraceBuffer(Options options);
    TraceBuffer(const TraceBuffer&) = delete;
    TraceBuffer& operator=(const TraceBuffer&) = delete;

    // Byte length of the source, kind, trace and every field name and value, plus 16.
    [[nodiscard]] static uint64_t cost(const TraceEvent& event);

    // Queued, evicting the oldest events while it does not fit, or, when it
    // alone passes the byte budget, dropped. Either way counted: never refused.
    void push(TraceEvent event);
    [[nodiscard]] Ids ids() const;
    // Up to `max` events, oldest first.
    [[nodiscard]] std::vector<TraceEvent> drain(uint32_t max);
    [[nodiscard]] uint64_t dropped() const;
    void add_dropped(uint64_t n);

    // One call of `family` that ended with `outcome` after `us` microseconds.
    void observe(CallFamily family, CallOutcome outcome, uint64_t us);
    // What was recorded since the last take; none when nothing was.
    [[nodiscard]] std::unique_ptr<CallStatsTable> take_stats();

    // One call to a service; a due window's summary is pushed after it.
    void note_service_call(uint64_t latency_ms, bool answered, uint16_t status);
    // Pushes the window's summary when it is due.
    void flush_service_window();

  private:
    const Ids ids_;
    const std::shared_ptr<TraceObserver> observer_;
    const RunClocks clocks_;
    mutable std::mutex mutex_;
    std::deque<TraceEvent> events_;
    ServiceWindow window_;
    uint64_t total_ = 0;
    uint64_t dropped_ = 0;
    std::unique_ptr<CallStatsTable> stats_;
};

// What a traced program, app or service holds: its source form and the
// machine's buffer, with its `trace.emit` calls in the current call into it.
struct RunTracer {
    std::string source; // "program:<name>", "app:<name>" or "svc:<name>"
    std::shared_ptr<TraceBuffer> buffer;
    uint32_t emits = 0; // set to 0 at the start of every call into the guest
};

} // namespace zemlar_workload
