#pragma once
// The persona file persona.json and the adoption of a persona drafted in the
// persona wizard: back up the old identity card daemon.md, write the new one,
// take the drafted name and traits and save.

#include "base/error.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/persona.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallowin::daemon {

// The persona in memory, behind its lock, with the files it is kept in.
struct PersonaState {
    std::mutex mutex;
    PersonaSnapshot snapshot;
    std::filesystem::path persona_json;
    std::filesystem::path daemon_md;
};

// daemon.md, the identity card, whole; one over kMaxDaemonMdBytes, or anything
// at its name that is not a file, is refused with the reader's sentence.
inline constexpr std::uintmax_t kMaxDaemonMdBytes = std::uintmax_t(4) << 20;
[[nodiscard]] base::Result<std::string> read_daemon_md(const std::filesystem::path& file);

// Writes persona.json atomically (old file or new, never torn), private to the user.
[[nodiscard]] base::Result<void> save_persona(const PersonaSnapshot& persona, const std::filesystem::path& file);

// The persona of persona.json. A missing file gives the default persona; one
// that cannot be read or is no valid persona is set aside as
// persona.json.unreadable first. A persona at revision 0 is saved at once;
// a failed save leaves it in memory only.
[[nodiscard]] PersonaSnapshot load_persona(const std::filesystem::path& file);

struct DraftedPersona {
    std::string name;
    std::vector<std::pair<std::string, float>> traits; // trait name as in persona.json, value
    std::string identity;                               // the new daemon.md
};

// Records one chat line (a stand-in for the transcript until it is wired).
using ChatRecorder = std::function<void(Speaker, std::string)>;

// Hands the adopted name and the new revision to what the views read.
using ShowAdopted = std::function<void(const std::string& name, std::uint64_t revision)>;

// Adopts the draft; reports only through the log and `record`, after `show`
// (when given) has the new name. `now` names the backup
// "daemon.md.bak-YYYYmmdd-HHMMSS" in local time.
void adopt_persona(PersonaState& state, const DraftedPersona& draft, const ChatRecorder& record,
                   std::chrono::system_clock::time_point now, const ShowAdopted& show = {});

// The same on a thread of its own, so the window stays free.
[[nodiscard]] std::jthread start_adoption(PersonaState& state, DraftedPersona draft, ChatRecorder record,
                                          ShowAdopted show = {});

} // namespace tallowin::daemon
