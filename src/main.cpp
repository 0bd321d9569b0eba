#include "app/run.hpp"
#include "cli.hpp"
#include "paths.hpp"
#include "platform/compose_cache.hpp"
#include "platform/display_probe.hpp"
#include "platform/memory.hpp"
#include "platform/session_bus.hpp"
#include "platform/software_renderer.hpp"
#include "startup_trace.hpp"
#include "views/keybinding_reference/keybinding_reference.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace tallowin;
    startup_trace::mark_launch();
    platform::map_large_buffers_apart();
    const auto args = cli::arguments(argc, argv);
    // Command-line-only flags answer before any logger, runtime or file exists.
    if (auto answer = cli::answer_flags(args, app::help_key_rows())) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->status;
    }
    // Said first and alone: a library's own complaint would otherwise come first.
    if (!std::getenv("SDL_VIDEODRIVER") && !platform::display_may_answer()) {
        std::fprintf(stderr, "tallowin: %s\n", platform::kNoDisplaySentence.c_str());
        return 1;
    }
    platform::limit_software_renderer_threads();
    platform::keep_session_bus_from_starting();
    base::log::init();
    if (const auto cache = paths::cache_dir()) {
        // Kept from other accounts like the data folder (an older build made it 0755).
        (void)base::create_private_folder(*cache);
        base::remove_stale_temporaries_below(*cache);
        platform::cache_compose_tables(*cache / "compose");
    }
    const auto start = cli::start_options(args);
    return app::run_window(start.theme, start.kestrin);
}
