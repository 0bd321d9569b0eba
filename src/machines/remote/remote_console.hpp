#pragma once
// The console of a machine on another computer, followed through the hub:
// the tile drives it like any console back end while a link thread of its
// own ("tallowin-console-<machine>") streams the console, or polls it when
// no stream can be had, and carries what the user types and the size.

#include "hub/workers.hpp"
#include "pty/console_link.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tallowin::hub {
class HubClient;
}

namespace tallowin::machines {

struct LinkShared;

// The link's waits; tests shorten them.
struct LinkTiming {
    std::chrono::milliseconds first_retry{1000}; // and after a stream that closed while attached
    std::chrono::milliseconds longest_retry{15000};
    std::chrono::milliseconds inactive_grace{2000}; // a hidden tile's stream stays this long
    std::chrono::milliseconds poll_flowing{120};    // output came, or the machine is busy
    std::chrono::milliseconds poll_idle{1500};
    std::chrono::milliseconds poll_failed{3000};
};

struct LinkSetup {
    LinkTiming timing;
    // Starts the link thread and its helpers; the system's threads by default.
    hub::ThreadStarter start;
};

class RemoteConsole final : public pty::ConsoleLink {
  public:
    // Starts the link at once; a thread that cannot start leaves a handle
    // that shows the refusal.
    [[nodiscard]] static std::unique_ptr<RemoteConsole> open(std::string machine, std::shared_ptr<hub::HubClient> hub,
                                                             std::function<void()> repaint, LinkSetup setup = {});
    ~RemoteConsole() override;
    RemoteConsole(const RemoteConsole&) = delete;
    RemoteConsole& operator=(const RemoteConsole&) = delete;

    void write(std::string_view bytes) override;
    void resize(std::uint16_t rows, std::uint16_t cols) override;
    void set_active(bool active) override;
    [[nodiscard]] pty::ConsoleStatus status() const override;
    [[nodiscard]] std::optional<pty::Chunk> try_output() override;
    [[nodiscard]] bool closed_notice() const override;
    [[nodiscard]] std::string machine_name() const override { return machine_; }
    [[nodiscard]] std::string name() const override { return machine_; }
    [[nodiscard]] bool is_local_machine() const override { return false; }
    [[nodiscard]] bool captures_commands() const override { return false; }

  private:
    RemoteConsole(std::string machine, std::shared_ptr<LinkShared> shared);
    void wake();

    std::string machine_;
    std::shared_ptr<LinkShared> shared_;
};

} // namespace tallowin::machines
