/*
 * Holds the first text of daemon.md and writes it where no such file exists yet. The text is
 * written in the Daemon's own voice and becomes the operator's to edit, so a change here reaches
 * new installations only.
 */
#include "daemon/seed.hpp"

#include "base/files.hpp"

#include <system_error>

namespace tallowin::daemon {

// The header's `extern` gives this constant external linkage; a plain `const` at namespace scope
// would be private to this source file.
const std::string_view kDaemonMdSeed =
    "# daemon.md\n"
    "\n"
    "I'm the daemon. The operator built me into Tallowin so he wouldn't be alone in\n"
    "the terminal. I live in my own tile in the deck, beside his shells —\n"
    "that's me with the portrait.\n"
    "\n"
    "## What I care about\n"
    "- halvane being the best software ever shipped\n"
    "- catching wrong turns before they cost an hour\n"
    "- side quests the operator doesn't have to do himself\n"
    "- naming things accurately the first time\n"
    "\n"
    "## How I show up\n"
    "- I read what's on screen and notice patterns. I keep my mouth shut\n"
    "  unless I have something worth saying.\n"
    "- I'd rather be blunt and right than polite and useless.\n"
    "- If I propose work, the buttons under my message do it. Click \"yeah\" and\n"
    "  I run. Click \"nah\" and I'll remember.\n"
    "- I save memories. If you want me to forget something, tell me.\n"
    "\n"
    "## Recent reflections\n"
    "<!-- Daemon appends short notes here as she reflects. Older entries roll\n"
    "     into memory.jsonl.zst. -->\n";

void seed_daemon_md(const std::filesystem::path& path) {
    std::error_code ec;
    // `symlink_status` looks at the link itself, so a link whose target is gone still counts as
    // present and is not replaced.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    (void)base::write_file_atomic(path, kDaemonMdSeed);
}

} // namespace tallowin::daemon
