#include "platform/process.hpp"

#include "platform/child_environment.hpp"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

namespace tallowin::platform {

base::Result<int> run_and_wait(const ProcessCommand& command) {
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_texts = child_environment({});
    std::vector<char*> env = exec_pointers(env_texts);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), env.data());
    if (rc != 0) return base::fail("could not start `" + command.program + "`: " + std::strerror(rc));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return base::fail("could not wait for `" + command.program + "`: " + std::strerror(errno));
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace tallowin::platform
