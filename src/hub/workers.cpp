#include "hub/workers.hpp"

#include "base/thread.hpp"

#include <fmt/format.h>

namespace tallowin::hub {
namespace {
constexpr std::size_t kWorkerStack = 2u << 20;
} // namespace

ThreadStarter detached_threads() {
    return [](std::string name, std::function<void()> body) {
        return base::spawn_named(std::move(name), kWorkerStack, std::move(body));
    };
}

namespace detail {

void request_repaint(const RepaintRequest& repaint) {
    if (repaint && *repaint) (*repaint)();
}

void run_job(const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (...) {
        // The closed channel tells the caller the worker died.
    }
}

std::string gone_text(std::string_view who) { return fmt::format("{}: the hub worker stopped without answering", who); }

std::string late_text(std::string_view who, std::chrono::seconds limit) {
    return fmt::format("{}: the hub did not answer within {}s", who, limit.count());
}

} // namespace detail

PendingReply<std::vector<Machine>> spawn_worker(const HubClient& client, const ThreadStarter& start) {
    return start_worker<std::vector<Machine>>(client, "machines", fetch_machines, start);
}

PendingReply<ConsoleFrame> spawn_console_worker(const HubClient& client, std::string machine_id, std::string input,
                                                std::int64_t since, std::uint16_t cols, std::uint16_t rows,
                                                const ThreadStarter& start) {
    return start_worker<ConsoleFrame>(
        client, "console",
        [machine_id = std::move(machine_id), input = std::move(input), since, cols,
         rows](const ReplySender<ConsoleFrame>& sender, const SharedSession& session, const RepaintRequest& repaint) {
            auto frame = console_exchange(*session, machine_id, input, since, cols, rows);
            if (auto channel = sender.lock()) (void)channel->try_send(std::move(frame));
            detail::request_repaint(repaint);
        },
        start);
}

} // namespace tallowin::hub
