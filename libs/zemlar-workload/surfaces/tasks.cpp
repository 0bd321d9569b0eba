#include "zemlar-workload/surfaces/tasks.hpp"

#include "zemlar-workload/surfaces/owner_call.hpp"

#include "base/rt.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr uint64_t kStreamMessageMax = 1'048'576;
constexpr uint64_t kStreamTotalMax = 67'108'864;
constexpr uint64_t kStreamQueueMax = 1'048'576;

// One stream's task: asks the source for a message only once the last one is
// queued, so a full queue holds the app back.
class StreamPump : public std::enable_shared_from_this<StreamPump> {
  public:
    explicit StreamPump(surfaces::StreamPumpStart start)
        : m_source(std::move(start.source)), m_start(std::move(start)) {}

    // The source may answer before `next` returns, so it is asked unlocked.
    void ask() {
        std::shared_ptr<AnswerSource> source;
        {
            std::lock_guard lock(m_step);
            if (m_done) return;
            source = m_source;
        }
        if (!source) return;
        source->next([self = weak_from_this()](StreamAnswer answer) {
            if (auto pump = self.lock()) pump->answered(std::move(answer));
        });
    }
    void room() {
        std::lock_guard lock(m_step);
        if (!m_done && m_held) try_queue();
    }
    void deadline_passed() {
        std::lock_guard lock(m_step);
        end(fail("owner_timeout", fmt::format("{} did not finish answering in time", surface())));
    }
    void cancel() {
        std::lock_guard lock(m_step);
        end(std::nullopt);
    }

  private:
    const std::string& surface() const { return m_start.checked.surface; }
    static obrixnet::Refusal fail(std::string code, std::string message) {
        return obrixnet::Refusal::make(std::move(code), std::move(message));
    }

    void answered(StreamAnswer answer) {
        std::lock_guard lock(m_step);
        if (m_done) return;
        if (!answer) return end(surfaces::refusal_from_app_failure(answer.error()), false);
        if (!*answer) return end(std::nullopt, true);
        std::vector<uint8_t> message = std::move(**answer);
        if (auto refused = surfaces::recheck(m_start.check, m_start.checked)) return end(std::move(*refused));
        if (message.size() > kStreamMessageMax)
            return end(fail("owner_too_large", fmt::format("one message from {} was larger than 1 MB, the most one "
                                                           "message may be",
                                                           surface())));
        m_total += message.size();
        const GrantContext grant = m_start.check.grants->snapshot().grant;
        if (grant.has_grant()) Grant::add_usage(grant, RungKind::Owner, message.size());
        if (m_total > kStreamTotalMax)
            return end(fail("owner_too_large",
                            fmt::format("{}'s answers passed 64 MB together, so the stream was stopped", surface())));
        if (auto spent = Grant::peek_budget(grant, RungKind::Owner))
            return end(obrixnet::Refusal::from_message(*spent));
        m_held = std::move(message);
        try_queue();
    }

    // Under the step lock.
    void try_queue() {
        SurfaceStream& stream = *m_start.stream;
        {
            std::lock_guard lock(stream.lock);
            if (stream.status != SurfaceStream::Status::Open || stream.closed) return end(std::nullopt);
            if (stream.queued_bytes > 0 && stream.queued_bytes + m_held->size() > kStreamQueueMax) return;
            stream.queued_bytes += m_held->size();
            stream.queue.push_back(std::move(*m_held));
        }
        m_held.reset();
        base::rt::runtime().post([self = shared_from_this()] { self->ask(); });
    }

    // Under the step lock. `failure` none with `finished` false: the guest let go.
    void end(std::optional<obrixnet::Refusal> failure, bool finished = false) {
        if (m_done) return;
        m_done = true;
        m_source.reset();
        if (m_start.slot) m_start.slot->release();
        std::lock_guard lock(m_start.stream->lock);
        if (m_start.stream->status != SurfaceStream::Status::Open) return;
        if (failure) {
            m_start.stream->status = SurfaceStream::Status::Failed;
            m_start.stream->failure = std::move(failure);
        } else if (finished) {
            m_start.stream->status = SurfaceStream::Status::Finished;
        } else {
            m_start.stream->closed = true;
        }
    }

    std::shared_ptr<AnswerSource> m_source;
    surfaces::StreamPumpStart m_start;
    std::mutex m_step;
    bool m_done = false;
    uint64_t m_total = 0;
    std::optional<std::vector<uint8_t>> m_held; // waiting for room in the queue
};

} // namespace

namespace surfaces {

StreamPumpHandles pump_stream(StreamPumpStart start) {
    const auto wait =
        std::max(std::chrono::steady_clock::duration::zero(), start.deadline - std::chrono::steady_clock::now());
    auto pump = std::make_shared<StreamPump>(std::move(start));
    std::weak_ptr<StreamPump> weak = pump;
    base::rt::runtime().post_after(wait, [weak] {
        if (auto p = weak.lock()) p->deadline_passed();
    });
    base::rt::runtime().post([pump] { pump->ask(); });
    return {.wake = [pump] { pump->room(); }, .cancel = [pump] { pump->cancel(); }};
}

} // namespace surfaces
} // namespace zemlar_workload
