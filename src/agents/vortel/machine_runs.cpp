/*
 * Turns the event logs of agent runs on local machines into activity entries, reading only what is
 * new since the last call. collect() matches the listed machines and their runs against the
 * cursors it kept, then compares each log's size and modification time with the last look. A known
 * run is read on from its cursor, while a new one goes through first_look(), which picks a
 * starting point and limits how much old history appears. The cursors live between calls, so
 * collect() has to be called on the same object.
 */
#include "agents/vortel/machine_runs.hpp"

#include "base/log.hpp"
#include "vortel-kernel/agent/store.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tallowin::vortel {

namespace {

using activity::ActivityEvent;

std::int64_t ms_of(activity::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct Look {
    bool present = false;
    std::pair<std::uint64_t, std::uint64_t> stamp{};
};

// A missing file gives present = false with a zero stamp, so a log that appears later counts as a
// change.
Look look_at_events(vortel_kernel::Vfs& vfs, std::string_view run) {
    const auto inode = vfs.file_inode("/", fmt::format("{}/{}/events.jsonl", vortel_kernel::kRunsFolder, run));
    if (!inode) return {};
    return {true, {inode->size, inode->mtime}};
}

std::uint64_t first_look_start(std::optional<std::uint64_t> last) {
    // The comparison guards the unsigned subtraction, which would wrap for a short log; such a log
    // is read from 0.
    return last && *last >= kFirstLookEvents ? *last - kFirstLookEvents : 0;
}

// Of a first look, the newest 30 entries; results of earlier calls all stay.
void keep_newest_entries(std::vector<ActivityEvent>& events) {
    std::size_t entries = 0;
    for (const auto& e : events) entries += std::holds_alternative<ActivityEvent::New>(e.value) ? 1 : 0;
    std::size_t drop = entries > kFirstLookEntries ? entries - kFirstLookEntries : 0;
    // Removal runs from the front, where the oldest entries are: with 34 entries, `drop` starts at
    // 4, the first four go and 30 stay. Events of other kinds are kept and not counted.
    std::erase_if(events, [&](const ActivityEvent& e) {
        if (drop == 0 || !std::holds_alternative<ActivityEvent::New>(e.value)) return false;
        --drop;
        return true;
    });
}

std::optional<activity::Time> valid_ms(std::int64_t ms) {
    constexpr std::int64_t kLatest = 9'000'000'000'000;
    // Zero and negative values count as no time. The upper bound equals 9.0e18 ns, which still
    // fits a signed 64-bit count of nanoseconds (about 9.22e18).
    if (ms <= 0 || ms > kLatest) return std::nullopt;
    return activity::Time(std::chrono::milliseconds(ms));
}

// A run seen for the first time: where to start reading, and its start entry when it is recent.
std::vector<ActivityEvent> first_look(const std::string& machine, const std::string& run,
                                      vortel_kernel::AgentStore& store, vortel_kernel::Vfs& vfs, RunFollow& follow,
                                      activity::Time now) {
    std::vector<ActivityEvent> out;
    auto record = store.read_run(run);
    if (!record) {
        base::log::debug(kVortelLog, "activity :: run {} on {} has no readable record ({}); reading its events", run,
                         machine, record.error());
        // Without a record the run's state and age are unknown, so it gets a general label, its
        // latest events and no start entry.
        follow.label = "agent";
        follow.cursor.name = follow.label;
        follow.cursor.last_seq = first_look_start(store.last_seq(run));
    } else {
        follow.label = record->name;
        follow.cursor.name = follow.label;
        const bool running = record->state == vortel_kernel::RunState::running;
        const auto ended = valid_ms(record->ended_at);
        // A run that is not running and has no valid end time counts as old.
        const bool recent = running || (ended && now - *ended <= kRecentlyEnded);
        if (!recent) {
            // The cursor goes to the last event written, 7 when next_seq is 8, so an old run shows
            // no history but later additions are still followed.
            follow.cursor.last_seq = record->next_seq > 0 ? record->next_seq - 1 : 0;
            return out;
        }
        auto last = store.last_seq(run);
        if (!last) last = record->next_seq > 0 ? record->next_seq - 1 : 0;
        follow.cursor.last_seq = first_look_start(last);
        out.emplace_back(started_entry(machine, run, follow.label, record->goal, record->model,
                                       valid_ms(record->started_at).value_or(now)));
    }
    read_run_events(machine, run, vfs, follow.cursor, now, out);
    keep_newest_entries(out);
    return out;
}

} // namespace

MachineRunWatch::MachineRunWatch(Machines machines) : list_(std::move(machines)) {}

std::vector<ActivityEvent> MachineRunWatch::collect(activity::Time now) {
    std::vector<ActivityEvent> out;
    std::vector<MachineDiskView> running = list_ ? list_() : std::vector<MachineDiskView>{};
    // Done before the list is cut to kMaxMachinesLooked, so a machine beyond that limit keeps its
    // cursors and is not taken for new later.
    std::erase_if(machines_, [&](const auto& kept) {
        return std::ranges::none_of(running, [&](const MachineDiskView& m) { return m.name == kept.first; });
    });
    if (running.size() > kMaxMachinesLooked) running.resize(kMaxMachinesLooked);
    for (const MachineDiskView& machine : running) {
        MachineRuns& runs = machines_[machine.name];
        auto opened = vortel_kernel::Vfs::open(machine.disk, {}, static_cast<std::uint64_t>(ms_of(now)));
        // The kept cursors are left alone, so a machine that cannot be opened now is read on from
        // the same place next time.
        if (!opened || opened->fresh) continue;
        vortel_kernel::Vfs& vfs = opened->vfs;
        vortel_kernel::AgentStore store(vfs);
        const std::vector<std::string> listed = store.list_runs();
        const std::set<std::string> ids(listed.begin(), listed.end());
        std::erase_if(runs.runs, [&](const auto& kept) { return !ids.contains(kept.first); });
        for (const std::string& run : listed) {
            // Taken before the events are read: a line appended during the read changes the stamp,
            // and the next call looks again. The other order could miss it.
            const Look look = look_at_events(vfs, run);
            auto known = runs.runs.find(run);
            if (known != runs.runs.end()) {
                RunCursor& cursor = known->second.cursor;
                // An unchanged log, or one still absent, is skipped without reading its events.
                if (look.present == cursor.events_present && (!look.present || look.stamp == cursor.events_stamp))
                    continue;
                cursor.events_present = look.present;
                cursor.events_stamp = look.stamp;
                read_run_events(machine.name, run, vfs, cursor, now, out);
                continue;
            }
            RunFollow follow;
            follow.cursor.events_present = look.present;
            follow.cursor.events_stamp = look.stamp;
            // first_look() fills in the label and cursor of `follow`, so it has to finish before
            // `follow` is moved into the map.
            for (auto& e : first_look(machine.name, run, store, vfs, follow, now)) out.push_back(std::move(e));
            runs.runs.emplace(run, std::move(follow));
        }
    }
    return out;
}

} // namespace tallowin::vortel
