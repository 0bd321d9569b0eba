#include "zemlar-workload/surfaces/tasks.hpp"

#include "zemlar-workload/surfaces/owner_call.hpp"

#include "base/rt.hpp"

#include <atomic>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr uint64_t kStreamMessageMax = 1'048'576;
constexpr uint64_t kStreamTotalMax = 67'108'864;
constexpr uint64_t kStreamQueueMax = 1'048'576;
constexpr int kBurst = 64; // messages one runtime task asks for before it lets others run

// How a stream's task ended: what it leaves for `next`.
enum class PumpEnd : uint8_t {
    Ended,     // the app finished: the queue, then `end`
    Failed,    // the queue, then the refusal
    Rechecked, // the grant no longer lets answers through: the refusal at once
    LetGo,     // the guest dropped the stream: nothing is stored
};

// One stream's task: asks the source for a message only once the last one is
// queued, so a full queue holds the app back. A change of the machine's grant
// or carrier re-checks the stream even while the app is silent.
class StreamPump : public std::enable_shared_from_this<StreamPump> {
  public:
    explicit StreamPump(surfaces::StreamPumpStart start)
        : m_source(std::move(start.source)), m_start(std::move(start)) {}

    void watch_changes() {
        if (!m_start.check.grants) return;
        auto watch = m_start.check.grants->watch([self = weak_from_this()] {
            auto pump = self.lock();
            // Several changes before the task looks count as one.
            if (!pump || pump->m_change_posted.exchange(true)) return;
            base::rt::runtime().post([pump] { pump->changed(); });
        });
        std::lock_guard lock(m_step);
        if (!m_done) m_watch = std::move(watch);
    }
    // The source may answer before `next` returns, so it is asked unlocked;
    // a message queued meanwhile asks again here instead of hopping threads,
    // a burst at a time.
    void ask() {
        for (int round = 0;; ++round) {
            std::shared_ptr<AnswerSource> source;
            {
                std::lock_guard lock(m_step);
                if (m_done || !m_source) return;
                if (round == kBurst) return post_ask();
                m_asking = true;
                m_again = false;
                source = m_source;
            }
            source->next([self = weak_from_this()](StreamAnswer answer) {
                if (auto pump = self.lock()) pump->answered(std::move(answer));
            });
            std::lock_guard lock(m_step);
            m_asking = false;
            if (!m_again) return;
        }
    }
    // `next` took a message off the queue.
    void room() {
        std::lock_guard lock(m_step);
        if (m_done) return;
        if (m_held) {
            if (auto refused = recheck()) return end(PumpEnd::Rechecked, std::move(refused));
            try_queue(true);
        } else if (m_parked && buffered() <= kStreamQueueMax / 2) {
            m_parked = false;
            post_ask();
        }
    }
    void deadline_passed() {
        std::lock_guard lock(m_step);
        end(PumpEnd::Failed, fail("owner_timeout", fmt::format("{} did not finish answering in time", surface())));
    }
    void cancel() {
        std::lock_guard lock(m_step);
        end(PumpEnd::LetGo);
    }

  private:
    const std::string& surface() const { return m_start.checked.surface; }
    static obrixnet::Refusal fail(std::string code, std::string message) {
        return obrixnet::Refusal::make(std::move(code), std::move(message));
    }
    std::optional<obrixnet::Refusal> recheck() const { return surfaces::recheck(m_start.check, m_start.checked); }

    void changed() {
        m_change_posted.store(false);
        std::lock_guard lock(m_step);
        if (m_done) return;
        if (auto refused = recheck()) end(PumpEnd::Rechecked, std::move(refused));
    }

    void answered(StreamAnswer answer) {
        std::lock_guard lock(m_step);
        if (m_done) return;
        if (!answer) return end(PumpEnd::Failed, surfaces::refusal_from_app_failure(answer.error()));
        if (!*answer) return end(PumpEnd::Ended);
        std::vector<uint8_t> message = std::move(**answer);
        if (auto refused = recheck()) return end(PumpEnd::Rechecked, std::move(refused));
        if (message.size() > kStreamMessageMax)
            return end(PumpEnd::Failed, fail("owner_too_large", fmt::format("one message from {} was larger than 1 "
                                                                            "MB, the most one message may be",
                                                                            surface())));
        m_total += message.size();
        const GrantContext grant = m_start.check.grants->snapshot().grant;
        if (grant.has_grant()) Grant::add_usage(grant, RungKind::Owner, message.size());
        if (m_total > kStreamTotalMax)
            return end(PumpEnd::Failed, fail("owner_too_large", fmt::format("{}'s answers passed 64 MB together, so "
                                                                            "the stream was stopped",
                                                                            surface())));
        if (auto spent = Grant::peek_budget(grant, RungKind::Owner))
            return end(PumpEnd::Failed, obrixnet::Refusal::from_message(*spent));
        m_held = std::move(message);
        try_queue();
    }

    // Under the step lock.
    void try_queue(bool from_room = false) {
        SurfaceStream& stream = *m_start.stream;
        bool stopped = false;
        {
            std::lock_guard lock(stream.lock);
            stopped = stream.status != SurfaceStream::Status::Open || stream.closed;
            if (!stopped) {
                if (stream.queued_bytes > 0 && stream.queued_bytes + m_held->size() > kStreamQueueMax) return;
                stream.queued_bytes += m_held->size();
                stream.queue.push_back(std::move(*m_held));
            }
        }
        // `next` failed the stream meanwhile: the message goes nowhere.
        if (stopped) return end(PumpEnd::LetGo);
        m_held.reset();
        if (m_asking) {
            m_again = true;
        } else if (from_room && buffered() > kStreamQueueMax / 2) {
            // On the guest's thread with the queue still well filled: the
            // source is asked once half of it has been taken, in one burst.
            m_parked = true;
        } else {
            post_ask();
        }
    }
    void post_ask() {
        base::rt::runtime().post([self = shared_from_this()] { self->ask(); });
    }
    uint64_t buffered() const {
        std::lock_guard lock(m_start.stream->lock);
        return m_start.stream->queued_bytes;
    }

    // Under the step lock; the first end counts.
    void end(PumpEnd how, std::optional<obrixnet::Refusal> failure = std::nullopt) {
        if (m_done) return;
        m_done = true;
        m_source.reset();
        m_watch.reset();
        m_held.reset();
        if (m_start.slot) m_start.slot->release();
        SurfaceStream& stream = *m_start.stream;
        std::lock_guard lock(stream.lock);
        if (stream.status != SurfaceStream::Status::Open) return;
        switch (how) {
        case PumpEnd::Ended:
            stream.status = SurfaceStream::Status::Finished;
            break;
        case PumpEnd::Rechecked:
            stream.queue.clear();
            stream.queued_bytes = 0;
            [[fallthrough]];
        case PumpEnd::Failed:
            stream.status = SurfaceStream::Status::Failed;
            stream.failure = std::move(failure);
            break;
        case PumpEnd::LetGo:
            stream.closed = true;
            break;
        }
    }

    std::shared_ptr<AnswerSource> m_source;
    surfaces::StreamPumpStart m_start;
    std::mutex m_step;
    bool m_done = false;
    uint64_t m_total = 0;
    std::optional<std::vector<uint8_t>> m_held; // waiting for room in the queue
    bool m_asking = false; // `ask` is inside the source's `next`
    bool m_again = false;  // a message was queued meanwhile: ask once more
    bool m_parked = false; // the next ask waits for the queue to be half taken
    SurfacesGrantState::Watch m_watch;
    std::atomic<bool> m_change_posted{false};
};

} // namespace

namespace surfaces {

StreamPumpHandles pump_stream(StreamPumpStart start) {
    const auto wait =
        std::max(std::chrono::steady_clock::duration::zero(), start.deadline - std::chrono::steady_clock::now());
    auto pump = std::make_shared<StreamPump>(std::move(start));
    pump->watch_changes();
    std::weak_ptr<StreamPump> weak = pump;
    base::rt::runtime().post_after(wait, [weak] {
        if (auto p = weak.lock()) p->deadline_passed();
    });
    base::rt::runtime().post([pump] { pump->ask(); });
    return {.wake = [pump] { pump->room(); }, .cancel = [pump] { pump->cancel(); }};
}

} // namespace surfaces
} // namespace zemlar_workload
