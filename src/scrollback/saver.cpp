/*
 * Feeds one worker thread through a channel and tracks progress with two counters under one mutex.
 * submit counts a job before sending it, and the worker counts it finished only after its writes
 * and clean-up, so equal counts mean that nothing is pending.
 */
#include "scrollback/saver.hpp"

#include "base/thread.hpp"

namespace tallowin::scrollback {

Saver::Saver(std::optional<std::filesystem::path> scrollback_dir) : dir_(std::move(scrollback_dir)) {
    if (dir_) owner_.emplace(*dir_);
    thread_ = base::spawn_named("tallowin-scrollback", [this](std::stop_token stop) { run(stop); });
}

Saver::~Saver() {
    jobs_.close();
    if (thread_.joinable()) thread_.join();
}

void Saver::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        ++submitted_;
    }
    // A job the channel refuses never reaches run, so it is counted finished here; without that,
    // wait_idle would block for good.
    if (!jobs_.send(std::move(job))) {
        std::lock_guard lock(mutex_);
        ++finished_;
        done_cv_.notify_all();
    }
}

void Saver::wait_idle() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return finished_ == submitted_; });
}

bool Saver::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_until(lock, deadline, [&] { return finished_ == submitted_; });
}

void Saver::run(const std::stop_token&) {
    while (auto job = jobs_.recv()) {
        perform(*job);
        std::lock_guard lock(mutex_);
        ++finished_;
        done_cv_.notify_all();
    }
}

void Saver::perform(Job& job) {
    for (auto& [file, text] : job.files) write_file(file, text);
    if (!dir_) return;
    owner_->set_keys(job.keep);
    prune(*dir_, job.keep, &*owner_);
}

}  // namespace tallowin::scrollback
