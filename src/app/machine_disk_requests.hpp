#pragma once
// Another Tallowin window that opens a local machine this one holds leaves a
// request beside the disk's lock. A machine kept only for reopening lets go of
// it, so the other window boots on the disk; one shown in a tile keeps it, and
// the request is taken away so the other window says so at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::app {

class MachineDiskRequests {
  public:
    MachineDiskRequests();
    ~MachineDiskRequests();
    MachineDiskRequests(const MachineDiskRequests&) = delete;
    MachineDiskRequests& operator=(const MachineDiskRequests&) = delete;

    // Watches `machines_dir` from the first call on; later calls change
    // nothing. `wake` asks the window for a frame, from the watcher's thread.
    void watch(const std::filesystem::path& machines_dir, std::function<void()> wake);
    // The machines asked for since the last call, each once; window thread.
    [[nodiscard]] std::vector<std::string> take();
    // Says no to the request for machine `name`.
    void decline(std::string_view name) const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The machine a request file in the machines folder asks for; empty for any other file.
[[nodiscard]] std::string machine_asked_for(const std::filesystem::path& file);

} // namespace tallowin::app
