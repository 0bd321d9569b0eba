#pragma once
// What the Daemon does on its own. The plug-in reads of a reply go to one
// read batch; every other self-effect runs, waits for a click, or is ignored.
// An effect waits while words from outside the computer are in view, and also
// when it would write outside the folders the Daemon keeps to, run a command
// nobody asked for, or read where secrets live. A command runs in the kernel's
// sandbox (daemon/confinement.hpp); it waits before any try only when no
// sandbox can be made, it plainly writes, a rule keeps it for the user, or it
// runs outside the followed folder, and after one when the sandbox stopped
// what it needed.

#include "daemon/turn/actions.hpp"
#include "daemon/turn/secret_places.hpp"

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tallowin::daemon {

// Whether text from outside the computer is in the chain or the newest
// eight lines the summary does not cover, and whether all of it is a web page's.
struct OutsideWords {
    bool in_view = false;
    bool web_page = false;
    friend bool operator==(const OutsideWords&, const OutsideWords&) = default;
};
[[nodiscard]] OutsideWords outside_words_in_view(const TurnOrigin& origin, const SharedView& view);

// The held line's text for the source of the outside words.
[[nodiscard]] std::string outside_words_held_text(const OutsideWords& outside);

// Where an effect comes from: a reply (or reflection), a due schedule entry
// the operator approved, or one the Daemon set up for itself. The last runs
// only what an unasked reply could run; the rest waits for a click.
enum class EffectSource { Reply, Schedule, OwnSchedule };

// A reply's effects: the reads to one batch, the rest one by one, in order.
// Returns how many results are on their way back to the turn loop.
std::size_t dispatch_effects(const EffectHandles& handles, std::vector<ToolCall> effects, const TurnOrigin& origin);

// One self-effect on the calling thread; true when its result will be
// handed back to the turn loop.
// `wait`: a command runs to its end on this thread.
bool run_effects(const EffectHandles& handles, const ToolCall& call, const TurnOrigin& origin,
                 const OutsideWords& outside, EffectSource source = EffectSource::Reply, bool wait = false);

// The first path the call reads that the Daemon does not read on its own,
// and where it lies: each link resolved, outside the followed folder and
// the system's own folders, or a place where secrets are kept.
[[nodiscard]] std::optional<std::pair<std::string, Place>> read_outside(const ReadFile& call,
                                                                        const ReadBounds& bounds);
// True when a path the call writes lies outside every given folder, or in a
// hidden file or folder below it.
[[nodiscard]] bool writes_outside(const WriteFile& call, const std::vector<std::string>& folders);
[[nodiscard]] bool writes_outside(const std::vector<std::filesystem::path>& paths,
                                  const std::vector<std::string>& folders);

} // namespace tallowin::daemon
