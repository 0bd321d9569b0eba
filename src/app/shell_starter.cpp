#include "app/shell_starter.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <algorithm>
#include <system_error>

namespace tallowin::app {

void ShellStarter::start(std::vector<ShellJob> jobs, ShellSpawner spawn, std::function<void()> wake) {
    if (jobs.empty() || worker_.joinable()) return;
    outstanding_ = jobs.size();
    auto body = [jobs, spawn = std::move(spawn), wake = std::move(wake), shared = shared_](std::stop_token stop) {
        for (const ShellJob& job : jobs) {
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
        // Without a worker the shells start here, one after another.
        base::log::warn("tallowin::app", "session :: no worker to start shells ({}); starting them now", e.what());
        body(std::stop_token{});
    }
}

std::vector<StartedShell> ShellStarter::take_started() {
    std::vector<StartedShell> out;
    {
        std::lock_guard lock(shared_->mutex);
        out.swap(shared_->started);
    }
    outstanding_ -= std::min(outstanding_, out.size());
    return out;
}

} // namespace tallowin::app
