/*
 * Stores the clicked results that wait for the budget as one JSON list and reads them back at the
 * next start. Loading treats a missing file as an empty list and moves an unreadable one aside, so
 * that the next save does not overwrite it. Saving replaces the whole list, and a failure is
 * logged and not returned. The Record specializations tie the structs to their JSON fields and
 * must stand before the functions that convert them.
 */
#include "daemon/turn/held_results.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "daemon/log_targets.hpp"

namespace tallowin::daemon {
namespace {

// A result keeps at most 64 KiB of each of a command's streams: a file far
// larger than a few of them is not one of ours.
constexpr std::uintmax_t kMaxHeldBytes = 16 * 1024 * 1024;

// The part of a ToolResultMsg worth keeping over a restart; its origin and chained mark are not
// stored.
struct HeldResult {
    std::string title;
    std::string text;
    bool ok = false;
    // Words from outside this computer stay marked as such after a restart.
    bool untrusted = false;
    bool web_page = false;
};

struct HeldFile {
    std::vector<HeldResult> results;
};

} // namespace
} // namespace tallowin::daemon

template <> struct base::json::Record<tallowin::daemon::HeldResult> {
    using T = tallowin::daemon::HeldResult;
    static constexpr std::string_view name = "HeldResult";
    // These names are the file's format: renaming one makes files written earlier unreadable.
    // Default marks the fields a file may lack.
    static constexpr auto fields = std::tuple{
        json::field("title", &T::title),
        json::field("text", &T::text),
        json::field("ok", &T::ok),
        json::field("untrusted", &T::untrusted, json::Default),
        json::field("web_page", &T::web_page, json::Default),
    };
};

template <> struct base::json::Record<tallowin::daemon::HeldFile> {
    static constexpr std::string_view name = "HeldFile";
    static constexpr auto fields = std::tuple{
        json::field("results", &tallowin::daemon::HeldFile::results, json::Default),
    };
};

namespace tallowin::daemon {

std::vector<ToolResultMsg> load_held_results(const std::filesystem::path& file) {
    auto text = base::read_file(file, kMaxHeldBytes);
    // A missing file is the normal case when nothing was held, so it returns before the set-aside
    // and the warning.
    if (!text && text.error().code == base::kNotFound) return {};
    // A failed read and a failed parse end in the same result, so both take the set-aside path.
    auto read = text ? base::json::from_text<HeldFile>(*text) : base::Result<HeldFile>(std::unexpected(text.error()));
    if (!read) {
        const auto aside = base::set_aside_unreadable(file);
        base::log::warn(kDaemonLog, "daemon budget :: the clicked results held in {} could not be read ({}){}",
                        file.string(), read.error().message,
                        aside ? " — set aside as " + aside->string() : std::string(" and could not be set aside"));
        return {};
    }
    std::vector<ToolResultMsg> held;
    // Rebuilt as unchained with an empty origin: the turn loop then treats it as a fresh click and
    // works out the origin itself.
    for (auto& r : read->results)
        held.push_back({std::move(r.title), std::move(r.text), r.ok, TurnOrigin{}, false, r.untrusted, r.web_page});
    return held;
}

void save_held_results(const std::filesystem::path& file, const std::vector<ToolResultMsg>& held) {
    HeldFile out;
    for (const auto& r : held) out.results.push_back({r.title, r.text, r.ok, r.untrusted, r.web_page});
    if (auto made = base::create_private_folders(file.parent_path()); !made) {
        base::log::warn(kDaemonLog, "daemon budget :: the held results cannot be kept in {}: {}", file.string(),
                        made.error().message);
        return;
    }
    // Written atomically, so a crash leaves the old list or the new one, not half of either. An
    // empty set is written too, which clears results already delivered.
    if (auto written = base::write_file_atomic(file, base::json::to_text(out), base::kPrivateFile); !written)
        base::log::warn(kDaemonLog, "daemon budget :: the held results could not be written to {}: {}", file.string(),
                        written.error().message);
}

} // namespace tallowin::daemon
