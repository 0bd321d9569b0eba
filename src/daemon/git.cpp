/*
 * Both run_git overloads end in git_in, which checks the folder, builds the command with a
 * restricted environment, wraps it in the sandbox when there is one, and turns each kind of
 * failure into nullopt.
 */
#include "daemon/git.hpp"

#include "daemon/confinement.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/util/child.hpp"
#include "plugins/util/safe_git.hpp"

#include <filesystem>

namespace tallowin::daemon {

namespace {

std::optional<std::string> git_in(std::string_view folder, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit, const Confinement* confinement,
                                  const std::filesystem::path& followed) {
    std::error_code ec;
    const std::filesystem::path dir(folder);
    // With the error_code overload a missing or unreadable folder gives false instead of an
    // exception, and no git is started.
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    plugins::util::ChildCommand command{
        .program = "git",
        .args = args,
        .working_dir = dir,
        .env = plugins::util::safe_git_env(dir, limit),
    };
    if (confinement && !confinement->unavailable()) {
        auto confined = confinement->confine(command, followed, dir);
        // A sandbox that is available but refuses this command ends the call; going on would run
        // git unconfined.
        if (!confined) return std::nullopt;
        command = std::move(*confined);
    }
    auto run = plugins::util::run_child(command, limit);
    // A non-zero exit discards whatever was printed, so a caller cannot take partial output for a
    // result.
    if (!run || run->exit_code != 0) return std::nullopt;
    return std::string(base::trim_end(platform::text::to_valid_utf8(run->stdout_bytes)));
}

} // namespace

std::optional<std::string> run_git(std::string_view folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
    return git_in(folder, args, limit, nullptr, {});
}

std::optional<std::string> run_git(const Confinement& confinement, const std::filesystem::path& followed,
                                   std::string_view folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
    return git_in(folder, args, limit, &confinement, followed);
}

} // namespace tallowin::daemon
