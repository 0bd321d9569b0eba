#include "machines/remote/remote_console.hpp"

#include "base/log.hpp"
#include "machines/remote/link_status.hpp"
#include "machines/remote/link_thread.hpp"

#include <fmt/format.h>

namespace tallowin::machines {

RemoteConsole::RemoteConsole(std::string machine, std::shared_ptr<LinkShared> shared)
    : machine_(std::move(machine)), shared_(std::move(shared)) {}

std::unique_ptr<RemoteConsole> RemoteConsole::open(std::string machine, std::shared_ptr<hub::HubClient> hub,
                                                   std::function<void()> repaint, LinkSetup setup) {
    auto shared = std::make_shared<LinkShared>();
    if (!setup.start) setup.start = hub::detached_threads();
    LinkContext context{machine, std::move(hub), shared, std::move(repaint), setup.timing, setup.start};
    auto started = setup.start(fmt::format("tallowin-console-{}", machine),
                               [context = std::move(context)]() mutable { run_link(std::move(context)); });
    if (!started) {
        base::log::error(kRemoteLinkLog, "machine {} :: could not spawn the console thread: {}", machine,
                         started.error());
        std::lock_guard lock(shared->mutex);
        shared->status.note(pty::LinkState::Refused, fmt::format("could not start the console: {}", started.error()));
        shared->status.failures = 2;
        shared->link_gone = true;
        shared->inbox.link_gone();
    }
    return std::unique_ptr<RemoteConsole>(new RemoteConsole(std::move(machine), std::move(shared)));
}

RemoteConsole::~RemoteConsole() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tile_gone = true;
    }
    shared_->inbox.tile_gone();
}

void RemoteConsole::wake() { (void)shared_->inbox.push(std::string()); }

void RemoteConsole::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!shared_->inbox.push(std::string(bytes)))
        base::log::debug(kRemoteLinkLog, "machine {} :: the console is gone, dropped {} byte(s)", machine_,
                         bytes.size());
}

void RemoteConsole::resize(std::uint16_t rows, std::uint16_t cols) {
    {
        std::lock_guard lock(shared_->mutex);
        LinkStatus& status = shared_->status;
        if (status.rows == rows && status.cols == cols) return;
        status.rows = rows;
        status.cols = cols;
    }
    wake();
}

void RemoteConsole::set_active(bool active) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->status.active == active) return;
        shared_->status.active = active;
    }
    wake();
}

pty::ConsoleStatus RemoteConsole::status() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->status.state, shared_->status.message};
}

std::optional<pty::Chunk> RemoteConsole::try_output() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->output.empty()) return std::nullopt;
    pty::Chunk chunk = std::move(shared_->output.front());
    shared_->output.pop_front();
    return chunk;
}

bool RemoteConsole::closed_notice() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

} // namespace tallowin::machines
