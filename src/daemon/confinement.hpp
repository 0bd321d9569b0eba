#pragma once
// Where everything the Daemon runs without a click runs: the kernel's sandbox,
// showing the folder it follows, the folders of the user's program search
// list and the toolchains they lead into, all read-only, with every place
// where secrets are kept hidden. One object, made with the Daemon, that asks
// once whether a sandbox can be made here.

#include "plugins/util/child.hpp"

#include "platform/sandbox.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::daemon {

// Below the followed folder a walk for secret files (`.env` and the like)
// looks at no more entries than this; a larger folder is not shown.
inline constexpr std::size_t kSecretWalkCap = 50'000;
// The commands of one turn come within this of each other and share a walk.
inline constexpr std::chrono::seconds kSecretWalkReuse{2};

using SecretWalk = std::function<std::optional<std::vector<std::filesystem::path>>(const std::filesystem::path&)>;

// What a confined command sees for a followed folder; `walk` finds the
// secret files in it (none given: the files below it, outside hidden folders
// and installed packages, that hold secrets by their name; none past
// kSecretWalkCap entries).
[[nodiscard]] std::expected<platform::SandboxView, std::string>
sandbox_view(const std::filesystem::path& followed, const std::filesystem::path& cwd,
             const std::optional<std::filesystem::path>& home, const std::vector<std::filesystem::path>& own_folders,
             std::string_view search_list, const SecretWalk& walk = {});

class Confinement {
  public:
    // `own_folders`: the app's folders, hidden wherever they lie; bubblewrap
    // at `program`, else the app's own runner at `runner`.
    explicit Confinement(std::vector<std::filesystem::path> own_folders,
                         std::filesystem::path program = std::filesystem::path(platform::kSandboxProgram),
                         std::filesystem::path runner = platform::sandbox_runner_beside_this_program());

    // Why nothing can be confined here, once asked; none when it can.
    [[nodiscard]] const std::optional<std::string>& unavailable() const { return sandbox_.unavailable(); }
    // The same for the window, which must not wait: none until it is known.
    [[nodiscard]] std::optional<std::string> unavailable_if_known() const { return sandbox_.unavailable_if_known(); }
    // How commands are confined here; none when they cannot be.
    [[nodiscard]] std::optional<platform::Sandbox::Kind> kind() const { return sandbox_.kind(); }

    // True only the first time it is asked while no sandbox can be made: the
    // first held card says why, the rest do not repeat it.
    [[nodiscard]] bool first_to_tell() const { return unavailable() && !told_.exchange(true); }

    // The command as it runs confined to `followed`, in `cwd` inside it.
    [[nodiscard]] std::expected<platform::CapturedCommand, std::string>
    confine(const platform::CapturedCommand& command, const std::filesystem::path& followed,
            const std::filesystem::path& cwd) const;

  private:
    std::vector<std::filesystem::path> own_folders_;
    platform::Sandbox sandbox_;
    mutable std::atomic<bool> told_{false};
    struct Walked {
        std::filesystem::path root;
        std::chrono::steady_clock::time_point at;
        std::optional<std::vector<std::filesystem::path>> found;
    };
    mutable std::mutex walked_mutex_;
    mutable std::optional<Walked> walked_;
};

// How what a plug-in runs on its own for a call from `followed` (git reading
// the checkout there) runs: confined to that folder; where no sandbox can be
// made here, as it is, as the turn's own git reads do (git with every
// program-naming setting off); refused without a folder.
[[nodiscard]] plugins::util::ChildConfiner plugin_confiner(std::shared_ptr<const Confinement> confinement,
                                                           std::optional<std::string> followed);

} // namespace tallowin::daemon
