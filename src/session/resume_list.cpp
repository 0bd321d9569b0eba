/*
 * Finds agent processes that run below the tabs' shells and folds them into the map kept between
 * scans. Scanning only reads its inputs and returns a new map; merging builds the next map beside
 * the old one and replaces it only when the two differ, which is also what the returned bool says.
 * An entry a scan has found goes as soon as a later scan misses it, while one restored but not yet
 * seen is held by its tab's last command alone.
 */
#include "session/resume_list.hpp"

#include "platform/process_list.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tallowin::session {
namespace {

constexpr const char* kResumeLog = "tallowin::app::resume";

struct Candidate {
    std::string session_id;
    std::string name;
    std::uint32_t pid = 0;
};

std::vector<Candidate> live_candidates(const ResumeScanSource& source) {
    std::vector<Candidate> out;
    const auto dir = source.claude_dir ? source.claude_dir() : std::nullopt;
    if (!dir) return out;
    std::set<std::string> kept;
    for (auto& record : source.records(*dir)) {
        // The sign is checked before the cast, since -1 would turn into process 4294967295. A
        // record without a kind counts as interactive.
        if (!(record.kind.empty() || record.kind == "interactive") || record.pid <= 0) continue;
        const auto pid = static_cast<std::uint32_t>(record.pid);
        // The first live record of a session id wins. A dead one does not claim the id, so with A
        // dead, A live, A live the second is kept.
        if (kept.contains(record.session_id) || !source.alive || !source.alive(pid)) continue;
        // The id is copied into the set before the next line moves the string out of the record.
        kept.insert(record.session_id);
        out.push_back({std::move(record.session_id), std::move(record.name), pid});
    }
    return out;
}

// Tab id → the session found running in it.
std::map<std::uint64_t, ResumeSnapshot> scan(std::span<const ResumeTab> tabs, const ResumeScanSource& source) {
    std::map<std::uint64_t, ResumeSnapshot> found;
    // Without an eligible tab, neither the status files nor the process table are read.
    if (std::ranges::none_of(tabs, &ResumeTab::eligible)) return found;
    const auto candidates = live_candidates(source);
    if (candidates.empty() || !source.process_table) return found;
    auto table = source.process_table();
    if (!table) return found;
    std::vector<std::vector<std::uint32_t>> lines;
    lines.reserve(candidates.size());
    for (const auto& c : candidates) lines.push_back(procs::ancestors(*table, c.pid));

    for (const ResumeTab& tab : tabs) {
        if (!tab.eligible || !tab.shell_pid) continue;
        std::optional<std::size_t> best;
        std::size_t best_position = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto at = std::ranges::find(lines[i], *tab.shell_pid);
            if (at == lines[i].end()) continue;
            const auto position = static_cast<std::size_t>(at - lines[i].begin());
            // The candidate with the shell at the lowest index of its ancestor list wins: index 1
            // beats index 2, and on a tie the earlier candidate stays.
            if (position < best_position) {
                best = i;
                best_position = position;
            }
        }
        if (!best) continue;
        const Candidate& c = candidates[*best];
        found.emplace(tab.id, ResumeSnapshot{"claude", c.session_id,
                                             c.name.empty() ? std::nullopt : std::optional(c.name)});
    }
    return found;
}

} // namespace

ResumeScanSource ResumeScanSource::system() {
    ResumeScanSource source;
    source.alive = [](std::uint32_t pid) { return platform::process_alive(pid); };
    source.process_table = [] { return procs::ProcessTable::snapshot(); };
    return source;
}

ResumeScan scan_resume(std::span<const ResumeTab> tabs, const ResumeScanSource& source) { return scan(tabs, source); }

bool refresh_resume(ResumeMap& entries, std::span<const ResumeTab> tabs, const ResumeScanSource& source) {
    return merge_resume(entries, tabs, scan(tabs, source));
}

bool merge_resume(ResumeMap& entries, std::span<const ResumeTab> tabs, ResumeScan found) {
    ResumeMap next;
    for (auto& [id, snapshot] : found)
        if (std::ranges::find(tabs, id, &ResumeTab::id) != tabs.end())
            next.emplace(id, ResumeEntry{std::move(snapshot), std::nullopt, true});
    for (const auto& [id, entry] : entries) {
        // An entry once seen lives only through `found`. Of the rest, one restored with `claude`
        // is dropped once its tab shows `ls`; two absent commands count as equal.
        if (next.contains(id) || entry.seen) continue;
        const auto tab = std::ranges::find(tabs, id, &ResumeTab::id);
        if (tab != tabs.end() && tab->last_command == entry.restored_command) next.emplace(id, entry);
    }
    // An unchanged result returns before the logging, so repeated refreshes stay silent.
    if (next == entries) return false;
    for (const auto& [id, entry] : next) {
        const auto old = entries.find(id);
        if (old == entries.end() || old->second != entry)
            base::log::info(kResumeLog, "session :: tab {} holds agent session {} ({})", id, entry.snapshot.session_id,
                            entry.seen ? "running" : "not seen yet");
    }
    for (const auto& [id, entry] : entries)
        if (!next.contains(id)) base::log::info(kResumeLog, "session :: tab {} no longer holds an agent session", id);
    // Replaced last, because both loops above compare against the old entries.
    entries = std::move(next);
    return true;
}

} // namespace tallowin::session
