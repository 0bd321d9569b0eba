#pragma once
// How a host call waits for work done elsewhere. Host functions block their
// guest's thread, while network, carrier and model work runs as jobs on the
// obrix-rt runtime; the host thread waits with a deadline and never on one of
// the runtime's own threads, where the work it waits for could not run.
// (One wake-up kept while nobody waits is `Notifier`, wake.hpp.) Every wait
// also ends once the thread's stop is raised (wasm/wasi/deadline.hpp): the
// machine it works for was let go, and nobody is left to take the answer.

#include "base/channel.hpp"
#include "wasm/wasi/deadline.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace zemlar_workload {

using WaitDeadline = std::chrono::steady_clock::time_point;

// Why a wait gave no value.
enum class WaitEnd : uint8_t { TimedOut, Abandoned, OnRuntime, Halted };
[[nodiscard]] std::string_view wait_sentence(WaitEnd end);

// Why a wait that came back with nothing did: the stop, else its deadline.
[[nodiscard]] WaitEnd why_unanswered();

// Until `done()` holds under `lock`, `deadline` passes or the thread's stop is raised.
template <class Done>
[[nodiscard]] std::expected<void, WaitEnd> wait_on(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                                   WaitDeadline deadline, Done done) {
    while (!cv.wait_until(lock, wasm::wasi::next_look(deadline), done))
        if (wasm::wasi::stop_raised() || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(why_unanswered());
    return {};
}

// Until the future `answer` is ready, `deadline` passes or the thread's stop is raised.
template <class Future>
[[nodiscard]] std::expected<void, WaitEnd> wait_on(const Future& answer, WaitDeadline deadline = WaitDeadline::max()) {
    if (deadline == WaitDeadline::max() && !wasm::wasi::stop_flag()) {
        answer.wait();
        return {};
    }
    while (answer.wait_until(wasm::wasi::next_look(deadline)) != std::future_status::ready)
        if (wasm::wasi::stop_raised() || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(why_unanswered());
    return {};
}

namespace wait_detail {

// Whether the calling thread may block: not a runtime worker, not a job it drives.
[[nodiscard]] bool may_block();
// Onto base::rt::runtime().
void post(std::function<void()> job);

// What a job and its one waiter share.
struct Core {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;          // the value is in place
    bool job_gone = false;          // the job ended without one
    std::atomic<bool> abort{false}; // the waiter is gone or gave up

    // Until an answer, the job's end or the deadline; a time-out tells the job to stop.
    [[nodiscard]] std::expected<void, WaitEnd> await(WaitDeadline deadline);
    void job_ended();
};

template <class T> struct Shared : Core { std::optional<T> value; };

} // namespace wait_detail

// What a running job is handed: it answers once, and looks between its steps
// whether anyone still waits.
template <class T> class Completer {
  public:
    explicit Completer(std::shared_ptr<wait_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Completer(Completer&&) noexcept = default;
    Completer& operator=(Completer&&) = delete;
    Completer(const Completer&) = delete;
    ~Completer() {
        if (shared_) shared_->job_ended();
    }

    [[nodiscard]] bool stopped() const { return !shared_ || shared_->abort.load(); }
    // False when nobody takes it any more; the value is then dropped here.
    bool complete(T value) {
        if (!shared_) return false;
        {
            const std::scoped_lock lock(shared_->mutex);
            if (shared_->answered || shared_->abort.load()) return false;
            shared_->value.emplace(std::move(value));
            shared_->answered = true;
        }
        shared_->cv.notify_all();
        return true;
    }

  private:
    std::shared_ptr<wait_detail::Shared<T>> shared_;
};

// The answer of one job, waited for once. Dropping it, or a wait that times
// out, abandons the job: its late value is dropped and its next step sees it.
template <class T> class Pending {
  public:
    // Runs `job(Completer<T>&)` on the runtime; the job may move the completer on.
    template <class Job> [[nodiscard]] static Pending spawn(Job job) {
        auto shared = std::make_shared<wait_detail::Shared<T>>();
        auto completer = std::make_shared<Completer<T>>(shared);
        wait_detail::post([job = std::move(job), completer]() mutable { job(*completer); });
        return Pending(std::move(shared));
    }

    Pending(Pending&&) noexcept = default;
    Pending& operator=(Pending&& other) noexcept {
        if (this != &other) {
            abandon();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Pending() { abandon(); }

    // The value, or why there is none. Answers once: a later wait is `Abandoned`.
    [[nodiscard]] std::expected<T, WaitEnd> wait_until(WaitDeadline deadline) {
        if (!shared_) return std::unexpected(WaitEnd::Abandoned);
        if (auto done = shared_->await(deadline); !done) {
            if (done.error() != WaitEnd::OnRuntime) shared_.reset();
            return std::unexpected(done.error());
        }
        T value = std::move(*shared_->value);
        shared_.reset();
        return value;
    }
    void abandon() {
        if (shared_) shared_->abort.store(true);
    }

  private:
    explicit Pending(std::shared_ptr<wait_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<wait_detail::Shared<T>> shared_;
};

// A job of steps with no answer; an abort stops it at its next step.
class Task {
  public:
    // `job(stopped)` asks `stopped()` between its steps.
    [[nodiscard]] static Task spawn(std::function<void(const std::function<bool()>& stopped)> job);

    void abort() { done_.abandon(); }
    // The job's end: nothing when it ran through, `Abandoned` when it was stopped.
    [[nodiscard]] std::expected<void, WaitEnd> wait_until(WaitDeadline deadline);

  private:
    explicit Task(Pending<std::monostate> done) : done_(std::move(done)) {}
    Pending<std::monostate> done_;
};

namespace wait_detail {
struct ChangeCore;
}

enum class Look : uint8_t { Unchanged, Changed, Closed };

// A subscriber's view of a `ChangeSignal`: any number of changes since the
// last look read as one.
class ChangeWatch {
  public:
    [[nodiscard]] Look look();
    // `Changed` or `Closed`, waiting until one holds.
    [[nodiscard]] std::expected<Look, WaitEnd> wait_until(WaitDeadline deadline);

  private:
    friend class ChangeSignal;
    ChangeWatch(std::shared_ptr<wait_detail::ChangeCore> core, uint64_t seen) : core_(std::move(core)), seen_(seen) {}
    [[nodiscard]] Look read_locked();
    std::shared_ptr<wait_detail::ChangeCore> core_;
    uint64_t seen_;
};

// The sending side; dropping it closes every watch.
class ChangeSignal {
  public:
    ChangeSignal();
    ChangeSignal(ChangeSignal&&) noexcept = default;
    ChangeSignal& operator=(ChangeSignal&& other) noexcept;
    ~ChangeSignal();

    void notify();
    // A watch that has seen every change so far.
    [[nodiscard]] ChangeWatch subscribe() const;

  private:
    void close();
    std::shared_ptr<wait_detail::ChangeCore> core_;
};

// One value handed from a job to a waiter.
template <class T> class OneSlot {
  public:
    // False while a value already waits; the new one is dropped.
    bool send(T value) { return channel_.try_send(std::move(value)) == base::SendResult::Sent; }
    [[nodiscard]] std::expected<T, WaitEnd> receive_until(WaitDeadline deadline) {
        if (!wait_detail::may_block()) return std::unexpected(WaitEnd::OnRuntime);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const auto look = wasm::wasi::next_look(deadline);
            if (auto value = channel_.recv_for(look > now ? look - now : std::chrono::steady_clock::duration{}))
                return std::move(*value);
            if (wasm::wasi::stop_raised() || std::chrono::steady_clock::now() >= deadline)
                return std::unexpected(why_unanswered());
        }
    }

  private:
    base::Channel<T> channel_{1};
};

} // namespace zemlar_workload
