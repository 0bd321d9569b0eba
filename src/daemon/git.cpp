#include "daemon/git.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/util/child.hpp"
#include "plugins/util/safe_git.hpp"

#include <filesystem>

namespace tallowin::daemon {

std::optional<std::string> run_git(std::string_view folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
    std::error_code ec;
    const std::filesystem::path dir(folder);
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    plugins::util::ChildCommand command{
        .program = "git",
        .args = args,
        .working_dir = dir,
        .env = plugins::util::safe_git_env(dir, limit),
    };
    auto run = plugins::util::run_child(command, limit);
    if (!run || run->exit_code != 0) return std::nullopt;
    return std::string(base::trim_end(platform::text::to_valid_utf8(run->stdout_bytes)));
}

} // namespace tallowin::daemon
