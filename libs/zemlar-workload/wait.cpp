#include "zemlar-workload/wait.hpp"

#include "base/rt.hpp"

namespace zemlar_workload {

std::string_view wait_sentence(WaitEnd end) {
    switch (end) {
    case WaitEnd::TimedOut:
        return "the work this call waits for did not finish before its deadline";
    case WaitEnd::Abandoned:
        return "the work this call waits for ended without an answer";
    case WaitEnd::OnRuntime:
        return "a wait was called on an obrix-rt thread, where the work it waits for could never run";
    case WaitEnd::Halted:
        return "the machine was let go while this call waited, so its work was dropped";
    }
    return "the work this call waits for ended without an answer";
}

WaitEnd why_unanswered() { return wasm::wasi::stop_raised() ? WaitEnd::Halted : WaitEnd::TimedOut; }

namespace wait_detail {

bool may_block() { return !base::rt::detail::inside_runtime(base::rt::runtime()); }

void post(std::function<void()> job) { base::rt::runtime().post(std::move(job)); }

std::expected<void, WaitEnd> Core::await(WaitDeadline deadline) {
    if (!may_block()) return std::unexpected(WaitEnd::OnRuntime);
    std::unique_lock lock(mutex);
    if (auto done = wait_on(cv, lock, deadline, [&] { return answered || job_gone; }); !done) {
        abort.store(true);
        return done;
    }
    if (!answered) return std::unexpected(WaitEnd::Abandoned);
    return {};
}

void Core::job_ended() {
    {
        const std::scoped_lock lock(mutex);
        job_gone = true;
    }
    cv.notify_all();
}

struct ChangeCore {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t changes = 0;
    bool closed = false;
};

} // namespace wait_detail

Task Task::spawn(std::function<void(const std::function<bool()>& stopped)> job) {
    return Task(Pending<std::monostate>::spawn([job = std::move(job)](Completer<std::monostate>& done) {
        job([&done] { return done.stopped(); });
        done.complete({});
    }));
}

std::expected<void, WaitEnd> Task::wait_until(WaitDeadline deadline) {
    auto done = done_.wait_until(deadline);
    if (!done) return std::unexpected(done.error());
    return {};
}

Look ChangeWatch::read_locked() {
    if (core_->changes != seen_) {
        seen_ = core_->changes;
        return Look::Changed;
    }
    return core_->closed ? Look::Closed : Look::Unchanged;
}

Look ChangeWatch::look() {
    const std::scoped_lock lock(core_->mutex);
    return read_locked();
}

std::expected<Look, WaitEnd> ChangeWatch::wait_until(WaitDeadline deadline) {
    if (!wait_detail::may_block()) return std::unexpected(WaitEnd::OnRuntime);
    std::unique_lock lock(core_->mutex);
    if (auto done = wait_on(core_->cv, lock, deadline, [&] { return core_->changes != seen_ || core_->closed; }); !done)
        return std::unexpected(done.error());
    return read_locked();
}

ChangeSignal::ChangeSignal() : core_(std::make_shared<wait_detail::ChangeCore>()) {}

ChangeSignal& ChangeSignal::operator=(ChangeSignal&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

ChangeSignal::~ChangeSignal() { close(); }

void ChangeSignal::notify() {
    if (!core_) return;
    {
        const std::scoped_lock lock(core_->mutex);
        ++core_->changes;
    }
    core_->cv.notify_all();
}

ChangeWatch ChangeSignal::subscribe() const {
    const std::scoped_lock lock(core_->mutex);
    return ChangeWatch(core_, core_->changes);
}

void ChangeSignal::close() {
    if (!core_) return;
    {
        const std::scoped_lock lock(core_->mutex);
        core_->closed = true;
    }
    core_->cv.notify_all();
}

} // namespace zemlar_workload
