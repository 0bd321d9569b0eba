#include "cli.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace tallowin;
    const auto args = cli::arguments(argc, argv);
    // Command-line-only flags answer before any logger, runtime or file exists.
    if (auto answer = cli::answer_flags(args)) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->status;
    }
    const auto options = cli::start_options(args);
    base::log::init();
    base::log::info("tallowin", "startup :: theme {}, kestrin {}", options.theme.value_or("(none)"),
                    options.kestrin.value_or("(none)"));
    base::log::info("tallowin", "startup :: the window is not there yet");
    return 0;
}
