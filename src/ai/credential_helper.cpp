/*
 * Runs a helper command on a detached thread and hands its exit code and output, or an error text,
 * to the completion callback, which is called on the asking thread when the command is empty or no
 * thread can be started.
 */
#include "ai/credential_helper.hpp"

#include "base/thread.hpp"
#include "plugins/util/child.hpp"

#include <system_error>

namespace tallowin::ai {

namespace aws = ::halvane::aws;

::halvane::aws::HelperRunner credential_helper_runner() {
    return [](std::vector<std::string> argv, std::chrono::milliseconds limit, aws::HelperDone done) {
        if (argv.empty()) return done(std::unexpected(std::string("the command is empty")));
        plugins::util::ChildCommand command;
        command.program = argv.front();
        command.args.assign(argv.begin() + 1, argv.end());
        // Shared because two places need the callback: the new thread, and the catch below, which
        // must still report the failure after the thread's own captures are gone.
        auto shared_done = std::make_shared<aws::HelperDone>(std::move(done));
        try {
            // Not joined: the limit bounds its life, and the call that asked may be gone by then.
            base::spawn_named("aws-cred-helper", [command = std::move(command), limit, shared_done](std::stop_token) {
                auto ran = plugins::util::run_child(command, limit);
                if (!ran) return (*shared_done)(std::unexpected(ran.error().message));
                (*shared_done)(aws::HelperOutput{ran->exit_code, std::move(ran->stdout_bytes), std::move(ran->stderr_bytes)});
            }).detach();
        } catch (const std::system_error& e) {
            (*shared_done)(std::unexpected(std::string("no thread could be started for it: ") + e.what()));
        }
    };
}

} // namespace tallowin::ai
