/*
 * Moves one model answer from its stream into the chat's queue and books what a device turn spent.
 * `start` posts the first `run`, which under one lock offers waiting pieces, then takes an arrived
 * event, then asks the stream for the next, so the stream is not asked while a piece waits for
 * room. A `done`, a broken-off answer, an oversized call, the deadline or an abort sets
 * `m_stopped`, after which nothing more is moved. Jobs and callbacks hold weak pointers; the stop
 * function that `start` returns is the lasting owner of the state.
 */
#include "zemlar-workload/model/pump.hpp"

#include "zemlar-workload/model/turn_check.hpp"
#include "zemlar-workload/saturating.hpp"

#include "base/rt.hpp"

#include <fmt/format.h>

namespace zemlar_workload::model {

void MinuteLog::add(MonotonicInstant at, uint64_t amount) {
    std::lock_guard lock(m_lock);
    m_entries.emplace_back(at, amount);
}

uint64_t MinuteLog::sum(MonotonicInstant now) {
    std::lock_guard lock(m_lock);
    // Looks at the front alone, so stamps are expected in roughly rising order. An amount booked
    // at 0 s counts at 59 s and is gone at 60 s.
    while (!m_entries.empty() && now - m_entries.front().first >= std::chrono::seconds(60))
        m_entries.pop_front();
    uint64_t total = 0;
    for (const auto& [at, amount] : m_entries)
        total = saturating_add(total, amount);
    return total;
}

DeviceTokenGuard::DeviceTokenGuard(std::shared_ptr<MinuteLog> log, RunClocks clock, uint64_t prompt_estimate)
    : m_log(std::move(log)), m_clock(std::move(clock)), m_prompt_estimate(prompt_estimate) {}

DeviceTokenGuard::~DeviceTokenGuard() { charge(0); }

// The caller holds `m_lock`. Four bytes count as one token, rounded up: 9 bytes on a prompt of 5
// give 5 + 3 = 8.
uint64_t DeviceTokenGuard::estimate_locked() const {
    return saturating_add(m_prompt_estimate, m_output_bytes / 4 + (m_output_bytes % 4 != 0 ? 1 : 0));
}

void DeviceTokenGuard::add_output(uint64_t bytes) {
    std::lock_guard lock(m_lock);
    m_output_bytes = saturating_add(m_output_bytes, bytes);
}

void DeviceTokenGuard::charge(uint64_t tokens) {
    uint64_t amount = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_charged) return;
        amount = tokens != 0 ? tokens : estimate_locked();
        // Set even when the amount is 0, so a later charge, the destructor's included, finds it
        // and books nothing.
        m_charged = amount;
    }
    // The log is added to after `m_lock` is released, so the two locks are never nested here.
    // Without a log `spent` still reports the amount.
    if (amount != 0 && m_log) m_log->add(m_clock.monotonic(), amount);
}

uint64_t DeviceTokenGuard::spent() const {
    std::lock_guard lock(m_lock);
    return m_charged ? *m_charged : estimate_locked();
}

std::vector<std::string> answer_pieces(std::string text) {
    std::vector<std::string> pieces;
    if (text.size() <= kPieceBytes) {
        if (!text.empty()) pieces.push_back(std::move(text)); // the usual case: no copy
        return pieces;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        // `cut` equal to the whole rest needs no check, and `rest[cut]` would then be out of
        // range. If byte 65,536 continues a character begun at 65,535, the piece ends up 65,535
        // bytes long.
        size_t cut = std::min(rest.size(), kPieceBytes);
        // A cut inside a character moves back to its first byte.
        while (cut < rest.size() && cut > 0 && (uint8_t(rest[cut]) & 0xC0) == 0x80)
            --cut;
        // A cut of 0 would remove nothing and loop forever.
        if (cut == 0) cut = std::min(rest.size(), kPieceBytes); // no boundary at all: not UTF-8 to keep
        pieces.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    return pieces;
}

namespace {

// Zero tokens make the guard book its estimate when this finish is charged.
ChatFinish pump_error(std::string code, std::string message) {
    return {.reason = "error",
            .tokens_in = 0,
            .tokens_out = 0,
            .model = {},
            .error = obrixnet::Refusal::make(std::move(code), std::move(message))};
}

class PumpState : public std::enable_shared_from_this<PumpState> {
  public:
    explicit PumpState(PumpSetup setup) : m_setup(std::move(setup)) {}

    void run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (m_stopped) return;
            if (!m_pieces.empty()) {
                const uint64_t size = ChatQueue::size_of(m_pieces.front());
                // A refused piece stays at the front for the next run. The callback posts a job
                // instead of calling `run`, because `m_lock` is held here and cannot be taken
                // twice by one thread.
                if (!m_setup.queue->offer(m_pieces.front(), [weak = weak_from_this()] { post_run(weak); })) return;
                if (m_setup.guard) m_setup.guard->add_output(size);
                m_pieces.pop_front();
                continue;
            }
            if (m_arrived) {
                std::optional<ChatEvent> event = std::move(*m_arrived);
                m_arrived.reset();
                take(std::move(event));
                continue;
            }
            if (m_asking) return;
            m_asking = true;
            m_in_next = true;
            // This copy keeps the stream alive through `next`, as a timeout or abort may reset the
            // member while the lock is open. The lock must be open because the stream may answer
            // at once, and `arrive` takes it.
            std::shared_ptr<AnswerStream> stream = m_setup.stream;
            lock.unlock();
            stream->next([weak = weak_from_this()](std::optional<ChatEvent> event) {
                if (auto self = weak.lock()) self->arrive(std::move(event));
            });
            lock.lock();
            m_in_next = false;
        }
    }

    void time_out() {
        std::lock_guard lock(m_lock);
        if (m_stopped) return;
        end_locked(pump_error("model_timeout",
                              fmt::format("the model did not finish within {} minutes", kAnswerLimit.count())));
    }

    // Unlike `end_locked`, puts no `done` in the queue.
    void abort() {
        std::lock_guard lock(m_lock);
        if (m_stopped) return;
        m_stopped = true;
        m_pieces.clear();
        m_setup.stream.reset();
        if (m_setup.guard) m_setup.guard->charge(0);
    }

    static void post_run(const std::weak_ptr<PumpState>& weak) {
        base::rt::runtime().post([weak] {
            if (auto self = weak.lock()) self->run();
        });
    }

  private:
    void arrive(std::optional<ChatEvent> event) {
        {
            std::lock_guard lock(m_lock);
            if (m_stopped) return;
            m_asking = false;
            m_arrived = std::move(event);
            // Leaving the event to the loop keeps a stream that answers at once from recursing
            // through `run`.
            if (m_in_next) return; // the loop that asked takes it
        }
        run();
    }

    void take(std::optional<ChatEvent> event) {
        if (!event) {
            end_locked(pump_error("model_backend", "the model's answer ended before it said it was done"));
            return;
        }
        switch (event->kind) {
        case ChatEvent::Kind::Text:
        case ChatEvent::Kind::Thinking:
            for (auto& piece : answer_pieces(std::move(event->text)))
                m_pieces.push_back(ChatEvent{.kind = event->kind, .text = std::move(piece), .call = {}, .finish = {}});
            return;
        case ChatEvent::Kind::ToolCall:
            // A call is not cut up like text; exactly 1,048,576 bytes still pass.
            if (const uint64_t size = ChatQueue::size_of(*event); size > kCallBytes) {
                end_locked(
                    pump_error("model_too_large", fmt::format("the model's call to {} is {} bytes; a call may be {}",
                                                              clip_chars(event->call.name, 64), size, kCallBytes)));
                return;
            }
            m_pieces.push_back(std::move(*event));
            return;
        case ChatEvent::Kind::Done:
            end_locked(std::move(event->finish));
            return;
        }
    }

    // The caller holds `m_lock` and has seen `m_stopped` false, so the queue is ended once. The
    // guard is charged before the `done` goes out, so whoever takes the `done` finds the turn
    // booked.
    void end_locked(ChatFinish finish) {
        m_stopped = true;
        m_pieces.clear();
        m_setup.stream.reset();
        finish = finish_fixup(std::move(finish), m_setup.model);
        if (m_setup.guard) m_setup.guard->charge(saturating_add(finish.tokens_in, finish.tokens_out));
        m_setup.queue->end(
            ChatEvent{.kind = ChatEvent::Kind::Done, .text = {}, .call = {}, .finish = std::move(finish)});
    }

    PumpSetup m_setup;
    std::mutex m_lock;
    bool m_stopped = false; // ended or aborted: nothing more reaches the queue
    bool m_asking = false;  // a `next` is out
    bool m_in_next = false; // inside the call to `next`
    // The outer optional says an answer came; an empty inner one is the stream's end.
    std::optional<std::optional<ChatEvent>> m_arrived;
    std::deque<ChatEvent> m_pieces; // what waits for room in the queue
};

} // namespace

std::function<void()> ChatPump::start(PumpSetup setup) {
    // Read before `setup` is moved from.
    const auto limit = setup.limit;
    auto state = std::make_shared<PumpState>(std::move(setup));
    std::weak_ptr<PumpState> weak = state;
    base::rt::runtime().post_after(limit, [weak] {
        if (auto self = weak.lock()) self->time_out();
    });
    PumpState::post_run(weak);
    return [state] { state->abort(); };
}

} // namespace zemlar_workload::model
