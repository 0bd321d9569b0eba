// The worker that starts restored tabs' shells, and handing them back.

#include "app/shell_starter.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <algorithm>
#include <system_error>

namespace tallowin::app {

void ShellStarter::start(std::vector<ShellJob> jobs, ShellSpawner spawn, std::function<void()> wake,
                         std::size_t at_once) {
    // A second call is ignored while the first worker has not been joined, even if its jobs are
    // done.
    if (jobs.empty() || worker_.joinable()) return;
    outstanding_ = jobs.size();
    auto body = [jobs, spawn = std::move(spawn), wake = std::move(wake), shared = shared_,
                 at_once](std::stop_token stop) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const ShellJob& job = jobs[i];
            // Waits once, before the first held job: with at_once 2 and five jobs, 0 and 1 start
            // and 2 to 4 follow the release. The default exceeds any index, so nothing waits.
            if (i == at_once) {
                std::unique_lock lock(shared->mutex);
                shared->released_changed.wait(lock, stop, [&] { return shared->released; });
            }
            // The wait above also ends on a stop request, so this must come after it.
            if (stop.stop_requested()) return;
            auto tab = spawn(job.id, job.folder, job.font_size);
            {
                std::lock_guard lock(shared->mutex);
                shared->started.push_back({job, std::move(tab)});
            }
            if (wake) wake();
        }
    };
    try {
        worker_ = base::spawn_named("tallowin-shell-starter", body);
    } catch (const std::system_error& e) {
        // Without a worker the shells start here, one after another, none held.
        release();
        // The release had to come first: this thread runs the body itself and would otherwise wait
        // for its own release.
        base::log::warn("tallowin::app", "session :: no worker to start shells ({}); starting them now", e.what());
        body(std::stop_token{});
    }
}

void ShellStarter::release() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->released) return;
        shared_->released = true;
    }
    shared_->released_changed.notify_all();
}

std::vector<StartedShell> ShellStarter::take_started() {
    std::vector<StartedShell> out;
    {
        std::lock_guard lock(shared_->mutex);
        // Swapping keeps the lock short and leaves the list empty for the worker.
        out.swap(shared_->started);
    }
    // Failed starts count as well, since their results are queued like the others.
    outstanding_ -= std::min(outstanding_, out.size());
    return out;
}

} // namespace tallowin::app
