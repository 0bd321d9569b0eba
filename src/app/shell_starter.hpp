#pragma once
// Starts the shells of restored terminal tabs on a worker, so the window does
// not wait for hundreds of processes. The tabs exist
// meanwhile (their tiles say "starting…"); the window thread takes each shell
// as it comes, in the order given.

#include "base/error.hpp"
#include "tab/tab.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallowin::app {

using TabId = std::uint64_t;

// Starts a shell tab with the given id in a folder (none: the home folder).
using ShellSpawner = std::function<base::Result<tab::Tab>(TabId id, const std::optional<std::string>& folder,
                                                          float font_size)>;

struct ShellJob {
    TabId id = 0;
    std::optional<std::string> folder;
    float font_size = 0;
    // Typed once the shell is up; with Enter only when `runs`.
    std::optional<std::string> typed;
    bool runs = false;
};

struct StartedShell {
    ShellJob job;
    base::Result<tab::Tab> tab;
};

class ShellStarter {
public:
    ShellStarter() = default;
    ShellStarter(const ShellStarter&) = delete;
    ShellStarter& operator=(const ShellStarter&) = delete;
    // Stops after the shell being started, if any; shells not taken end.
    ~ShellStarter() = default;

    // Starts the jobs one after another on a worker with a copy of `spawn`,
    // which must not touch the window's state; `wake` asks for a frame after
    // each. The first `at_once` start straight away, the rest once `release`
    // is called. Replaces nothing: call once.
    void start(std::vector<ShellJob> jobs, ShellSpawner spawn, std::function<void()> wake,
               std::size_t at_once = static_cast<std::size_t>(-1));
    // Lets the jobs held back by `start` go.
    void release();
    // The shells started since the last call (window thread).
    [[nodiscard]] std::vector<StartedShell> take_started();
    // Jobs given whose shells have not been taken yet.
    [[nodiscard]] std::size_t outstanding() const { return outstanding_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any released_changed;
        bool released = false;
        std::vector<StartedShell> started;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::size_t outstanding_ = 0;
    // Last, so that it is joined before the rest goes.
    std::jthread worker_;
};

} // namespace tallowin::app
