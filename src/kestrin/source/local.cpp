/*
 * Keeps a list of local kestrins and their loaded builds up to date, driven by one loop that takes
 * a message, handles it, then settles whatever has fallen due. File notices only record times; the
 * loading and rescanning they cause wait for settle, while commands act at once. Results leave
 * through one event channel, followed by a wake call. Notices and commands share the inbox, so the
 * source's state is touched by the loop alone and has no lock. Fingerprints kept with each build
 * reveal writes that no notice reported.
 */
#include "kestrin/source/local.hpp"

#include "kestrin/host/records.hpp"

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/engine/module_cache.hpp"
#include "kestrin-runtime/folder_io.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tallowin::kestrin::source {

namespace fs = std::filesystem;
namespace folder_io = kestrin_runtime::folder_io;
using kestrin_runtime::LocalKestrin;

namespace {

constexpr const char* kLog = "tallowin::kestrin::source::local";
// Sub-folders of a listed folder watched for a kestrin.json appearing in them.
constexpr std::size_t kSubfoldersWatched = 256;

// The direct sub-folders of `folder` that hold a kestrin.json, links followed.
std::vector<fs::path> kestrin_subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    // Passing an error code keeps an unreadable folder from throwing; a listing that fails partway
    // returns what it had found.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (folder_io::folder_at(it->path()) && folder_io::regular_file_at(it->path() / "kestrin.json"))
            found.push_back(it->path());
    return found;
}

std::vector<fs::path> subfolders(const fs::path& folder, std::size_t limit) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && found.size() < limit; it.increment(ec))
        if (folder_io::folder_at(it->path())) found.push_back(it->path());
    return found;
}

} // namespace

std::vector<LocalKestrin> scan(const std::vector<fs::path>& folders) {
    std::set<fs::path> seen;
    std::vector<LocalKestrin> found;
    for (const auto& folder : folders) {
        if (folder_io::regular_file_at(folder / "kestrin.json")) {
            kestrin_runtime::scan_folder(seen, folder, found);
            continue;
        }
        auto subs = kestrin_subfolders(folder);
        std::ranges::sort(subs);
        for (const auto& sub : subs) kestrin_runtime::scan_folder(seen, sub, found);
    }
    // Indices are sorted instead of the kestrins, so each title is lowered once. Nothing may be
    // moved out of found until the sort is done, since ties read the folder from it.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) order.emplace_back(lower_title(found[i].title), i);
    std::ranges::sort(order, [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return found[a.second].folder < found[b.second].folder;
    });
    std::vector<LocalKestrin> sorted;
    sorted.reserve(found.size());
    for (const auto& [title, i] : order) sorted.push_back(std::move(found[i]));
    return sorted;
}

BuildOutcome load_bundle(const WatchKey& key) {
    auto shared = [](base::Result<kestrin_runtime::Bundle> bundle) -> BuildOutcome {
        if (!bundle) return std::unexpected(std::move(bundle.error().message));
        return std::make_shared<const kestrin_runtime::Bundle>(std::move(*bundle));
    };
    if (!key.module) return shared(kestrin_runtime::Bundle::open(key.folder));
    const fs::path& module = *key.module;
    // The parent must equal the folder exactly: for folder /k, /k/a.wasm is accepted and
    // /k/dist/a.wasm is refused.
    if (parent_of(module) != key.folder) return std::unexpected(module.string() + " isn't in the kestrin's folder");
    if (!folder_io::regular_file_at(module)) return std::unexpected(module.string() + " isn't a file");
    return shared(kestrin_runtime::Bundle::open(module));
}

LocalSource::LocalSource(base::ChannelPtr<SourceEvent> events, std::function<void()> wake,
                         std::unique_ptr<Notifier> notifier)
    : m_events(std::move(events)), m_wake(std::move(wake)), m_notifier(std::move(notifier)) {}

bool LocalSource::handle(SourceMessage message, Instant now) {
    if (auto* notice = std::get_if<FileNotice>(&message)) {
        this->notice(*notice, now);
        return true;
    }
    auto& cmd = std::get<SourceCommand>(message);
    if (std::holds_alternative<Stop>(cmd)) return false;
    command(cmd, now);
    return true;
}

void LocalSource::command(SourceCommand& cmd, Instant now) {
    if (auto* set = std::get_if<SetFolders>(&cmd)) {
        m_folders = std::move(set->folders);
        // Watches go up before the scan, so a change made while scanning can still raise a notice.
        sync_watches(now);
        publish();
    } else if (std::holds_alternative<Rescan>(cmd)) {
        // A listed folder made since (the first install, the user's own) is watched from now on.
        sync_watches(now);
        publish();
    } else if (auto* watched = std::get_if<SetWatched>(&cmd)) {
        // Keys that stay watched keep their pending times and last build, so sending an
        // overlapping set neither reloads them nor resets their spacing. Keys that were dropped
        // lose both.
        const auto kept = [&](const WatchKey& key) { return std::ranges::find(watched->keys, key) != watched->keys.end(); };
        for (const auto& key : m_watched)
            if (!kept(key)) m_pending.erase(key);
        std::erase_if(m_kept, [&](const auto& entry) { return !kept(entry.first); });
        m_watched = std::move(watched->keys);
        sync_watches(now);
    } else if (auto* load = std::get_if<Load>(&cmd)) {
        // A change still settling is dropped: this load takes it in.
        m_pending[load->key] = PendingChange{.last_change = std::nullopt, .last_load = now};
        // A requested load is answered even when the build is unchanged. It also starts the
        // spacing, so a change 200 ms later is loaded 1000 ms after this request, not 350 ms.
        reload(load->key, true);
        sync_watches(now);
    } else if (auto* prune = std::get_if<PruneCompiled>(&cmd)) {
        this->prune(prune->folder, prune->kept);
    }
}

void LocalSource::notice(const FileNotice& notice, Instant now) {
    if (notice.error) {
        base::log::debug(kLog, "kestrins :: watcher: {}", *notice.error);
        return;
    }
    for (const fs::path& path : notice.paths) {
        const auto parent = parent_of(path);
        const bool build_name = is_manifest_name(path) || is_module_name(path);
        // For a key on /k, a notice counts when it names /k, /k/dist, the key's module, or a
        // manifest or module directly in either folder. A write to /k/notes.txt is ignored.
        for (const WatchKey& key : m_watched) {
            const fs::path dist = key.folder / "dist";
            const bool concerns = path == key.folder || path == dist || (key.module && path == *key.module) ||
                                  (parent && (*parent == key.folder || *parent == dist) && build_name);
            // Each further notice moves this time forward, so a file still being written keeps
            // putting the load off.
            if (concerns) m_pending[key].last_change = now;
        }
        // A manifest saved as /list/a/kestrin.json has /list as its grandparent, which is how a
        // kestrin appearing inside a listed folder leads to a rescan.
        const auto grandparent = parent ? parent_of(*parent) : std::nullopt;
        for (const fs::path& folder : m_folders) {
            if (path == folder || parent == folder || (is_manifest_name(path) && grandparent == folder)) {
                m_rescan_at = now + kSettle;
                break;
            }
        }
    }
}

std::optional<Instant> LocalSource::deadline() const {
    std::optional<Instant> earliest = m_rescan_at;
    for (const auto& [key, pending] : m_pending) {
        if (!pending.last_change) continue;
        // With a load at 0 ms, a change at 100 ms is due at 1000, the later of 250 and 1000; a
        // change at 1200 is due at 1350. Settle computes the same instant and the two must agree,
        // or the loop would wake with nothing to do or sleep past a due load.
        Instant due = *pending.last_change + kSettle;
        if (pending.last_load) due = std::max(due, *pending.last_load + kLoadSpacing);
        if (!earliest || due < *earliest) earliest = due;
    }
    return earliest;
}

void LocalSource::settle(Instant now) {
    // Due keys are collected first because sync_watches can insert into m_pending, which could
    // invalidate the iteration over it.
    std::vector<WatchKey> due;
    for (auto& [key, pending] : m_pending) {
        if (!pending.last_change) continue;
        Instant at = *pending.last_change + kSettle;
        if (pending.last_load) at = std::max(at, *pending.last_load + kLoadSpacing);
        if (now < at) continue;
        // Clearing the change takes this key out of deadline; left set, the same change would fall
        // due again.
        pending.last_change.reset();
        pending.last_load = now;
        due.push_back(key);
    }
    for (const auto& key : due)
        if (watches(key)) reload(key, false);
    if (!due.empty()) sync_watches(now);
    if (m_rescan_at && *m_rescan_at <= now) {
        m_rescan_at.reset();
        // A sub-folder that just appeared is watched from now on.
        sync_watches(now);
        publish();
    }
}

bool LocalSource::watches(const WatchKey& key) const { return std::ranges::find(m_watched, key) != m_watched.end(); }

void LocalSource::reload(const WatchKey& key, bool requested) {
    // The stamps are taken before the load. A file written during the load then differs from its
    // kept stamp, and the next sync_watches schedules another load; stamping afterwards would hide
    // that write.
    Fingerprint stamps = fingerprint(key);
    BuildOutcome outcome = load_bundle(key);
    KeptBuild& kept = m_kept[key];
    kept.fingerprint = std::move(stamps);
    // A failed load leaves this true, so each failure is reported. The last good build is kept
    // beside the failed flag.
    bool changed = true;
    if (!outcome) {
        kept.failed = true;
        base::log::info(kLog, "kestrins :: {} didn't load: {}", key.folder.string(), outcome.error());
    } else {
        const auto& now = **outcome;
        // After a failure, even an identical build counts as changed, so the receiver learns that
        // loading works again. Otherwise a file merely touched, with the same digest and manifest,
        // sends nothing unless the load was requested.
        changed = !kept.build || kept.failed || now.module_digest != kept.build->module_digest ||
                  !(now.manifest == kept.build->manifest);
        kept.build = *outcome;
        kept.failed = false;
    }
    if (requested || changed) send(Built{.key = key, .outcome = std::move(outcome), .on_change = !requested});
}

void LocalSource::sync_watches(Instant now) {
    if (!m_notifier) return;
    std::set<fs::path> wanted;
    for (const auto& folder : m_folders) {
        if (!folder_io::folder_at(folder)) continue;
        wanted.insert(folder);
        // Their sub-folders too: a kestrin.json saved in one changes the list.
        for (auto& sub : subfolders(folder, kSubfoldersWatched)) wanted.insert(std::move(sub));
    }
    for (const auto& key : m_watched) {
        // A dist folder that doesn't exist yet is skipped here. A notice naming it marks the key
        // as changed, and settle syncs again after that load.
        for (const fs::path& folder : {key.folder, key.folder / "dist", key.folder / "assets"})
            if (folder_io::folder_at(folder)) wanted.insert(folder);
        for (auto& file : build_files(key)) wanted.insert(std::move(file));
    }
    // Paths still wanted are watched again, not dropped first: a change made
    // in between would go unseen.
    for (const auto& path : m_watched_paths)
        if (!wanted.contains(path)) m_notifier->unwatch(path);
    // The set is rebuilt from the watches that succeed, so a path that failed is left out and is
    // tried again on the next sync if still wanted.
    m_watched_paths.clear();
    for (const auto& path : wanted) {
        if (auto watched = m_notifier->watch(path); watched) m_watched_paths.insert(path);
        else base::log::debug(kLog, "kestrins :: can't watch {}: {}", path.string(), watched.error().message);
    }
    // Writes made while nothing watched are found by their stamps.
    for (const auto& key : m_watched) {
        // A key that was never loaded has no stamps to compare and is skipped. A mismatch only
        // records a change, so the load still waits for the usual quiet time and spacing.
        const auto kept = m_kept.find(key);
        if (kept != m_kept.end() && fingerprint(key) != kept->second.fingerprint) m_pending[key].last_change = now;
    }
}

void LocalSource::publish() {
    // The whole list is sent each time, even when it matches the previous one.
    auto list = scan(m_folders);
    base::log::debug(kLog, "kestrins :: {} kestrin(s) in {} folder(s)", list.size(), m_folders.size());
    send(Found{std::move(list)});
}

void LocalSource::prune(const fs::path& folder, const std::vector<WatchKey>& kept) {
    if (!folder_io::folder_at(folder)) return;
    // Digests to keep come from three places: builds held here, kestrins found in the listed
    // folders, and the keys the command names. Repeated digests are not filtered out.
    std::vector<std::string> digests;
    // A key whose latest load failed still contributes the digest of its last good build.
    for (const auto& [key, kept] : m_kept)
        if (kept.build) digests.push_back(kept.build->module_digest);
    for (const auto& kestrin : scan(m_folders)) {
        if (kestrin.problem) continue;
        if (auto bundle = load_bundle(WatchKey{.folder = kestrin.folder, .module = std::nullopt}))
            digests.push_back((*bundle)->module_digest);
    }
    for (const WatchKey& key : kept)
        if (auto bundle = load_bundle(key)) digests.push_back((*bundle)->module_digest);
    const std::size_t removed = kestrin_runtime::ModuleCache::prune(folder, digests);
    if (removed > 0)
        base::log::info(kLog, "kestrins :: removed {} compiled module(s) nothing uses any more", removed);
}

void LocalSource::send(SourceEvent event) {
    // The wake comes after the event is queued, so the woken side can find it, and is skipped when
    // the channel doesn't take the event.
    if (m_events && m_events->send(std::move(event)) && m_wake) m_wake();
}

void watch_local_sources(const base::ChannelPtr<SourceMessage>& inbox, base::ChannelPtr<SourceEvent> events,
                         std::function<void()> wake, const SourceClock& clock, const MakeNotifier& make_notifier) {
    // Notices go through the same inbox as commands, which keeps the notifier's callback away from
    // the source's state. A failed send is ignored, as the inbox closes when the loop ends.
    auto notifier = make_notifier([inbox](FileNotice notice) { (void)inbox->send(std::move(notice)); });
    if (!notifier)
        base::log::warn(kLog, "kestrins :: can't watch folders, so builds won't swap in by themselves: {}",
                        notifier.error().message);
    {
        // The source lives in its own block so that it and its notifier are destroyed after the
        // inbox closes and before the final log line.
        LocalSource source(std::move(events), std::move(wake), notifier ? std::move(*notifier) : nullptr);
        for (;;) {
            auto message = clock.wait(*inbox, source.deadline());
            // No message can also mean that a deadline passed, so the loop ends only when the
            // inbox is both closed and empty; messages queued before the close are still handled.
            if (!message && inbox->closed() && inbox->size() == 0) break;
            if (message && !source.handle(std::move(*message), clock.now())) break;
            // Settling follows each message as well as each timeout, so a steady stream of
            // messages can't hold back a load that is due.
            source.settle(clock.now());
        }
        // The notifier may be blocked handing a notice over: the closed inbox frees it.
        inbox->close();
    }
    base::log::debug(kLog, "kestrins :: the folder watcher stopped");
}

std::expected<std::jthread, std::string> spawn_local_sources(base::ChannelPtr<SourceMessage> inbox,
                                                             base::ChannelPtr<SourceEvent> events,
                                                             std::function<void()> wake) {
    // Starting a thread can throw when the system refuses one; the caller gets that as an error
    // sentence instead.
    try {
        return base::spawn_named("kestrin-sources", [inbox = std::move(inbox), events = std::move(events),
                                                     wake = std::move(wake)](std::stop_token stop) mutable {
            // Dropping the thread's handle stops it too, as a closed inbox.
            const std::stop_callback close(stop, [&inbox] { inbox->close(); });
            // The inbox is lent, not moved, because the stop callback above holds a reference to
            // it and may close it from another thread while this call runs.
            watch_local_sources(inbox, std::move(events), std::move(wake));
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace tallowin::kestrin::source
