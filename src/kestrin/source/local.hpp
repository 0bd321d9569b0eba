#pragma once
// The local kestrin source, run by the thread "kestrin-sources": it lists the
// kestrins in a set of folders, loads the build of each kestrin a tile runs
// from its folder, loads it again once its files have settled after a change
// (150 ms quiet, at most once a second), and prunes unused compiled modules.
// One thread owns all of it; the window thread talks to it through channels.

#include "kestrin/source/build_files.hpp"
#include "kestrin/source/messages.hpp"
#include "kestrin/source/notifier.hpp"

#include "base/channel.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tallowin::kestrin::source {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds kSettle{150};
inline constexpr std::chrono::milliseconds kLoadSpacing{1000};

// The kestrins of the folders: a folder holding kestrin.json is one, else
// each direct sub-folder holding one; sorted by lower-cased title, then folder.
[[nodiscard]] std::vector<kestrin_runtime::LocalKestrin> scan(const std::vector<std::filesystem::path>& folders);
// The folder's bundle, or the module's when the key names one beside it.
[[nodiscard]] BuildOutcome load_bundle(const WatchKey& key);

class LocalSource {
public:
    // Without a notifier nothing is watched; commands work all the same.
    LocalSource(base::ChannelPtr<SourceEvent> events, std::function<void()> wake, std::unique_ptr<Notifier> notifier);

    // One command or notice, at `now`; false for Stop.
    bool handle(SourceMessage message, Instant now);
    // After every wake-up: the loads that fell due, then a due rescan.
    void settle(Instant now);
    // The earliest instant something falls due.
    [[nodiscard]] std::optional<Instant> deadline() const;

    [[nodiscard]] const std::set<std::filesystem::path>& watched_paths() const { return m_watched_paths; }

private:
    struct PendingChange {
        std::optional<Instant> last_change;
        std::optional<Instant> last_load;
    };
    struct KeptBuild {
        Fingerprint fingerprint;
        std::shared_ptr<const kestrin_runtime::Bundle> build;
        bool failed = false;
    };

    void command(SourceCommand& command, Instant now);
    void notice(const FileNotice& notice, Instant now);
    void reload(const WatchKey& key, bool requested);
    void sync_watches(Instant now);
    void publish();
    void prune(const std::filesystem::path& folder, const std::vector<WatchKey>& kept);
    void send(SourceEvent event);
    [[nodiscard]] bool watches(const WatchKey& key) const;

    base::ChannelPtr<SourceEvent> m_events;
    std::function<void()> m_wake;
    std::unique_ptr<Notifier> m_notifier;
    std::vector<std::filesystem::path> m_folders;
    std::vector<WatchKey> m_watched;
    std::unordered_map<WatchKey, PendingChange, WatchKeyHash> m_pending;
    std::unordered_map<WatchKey, KeptBuild, WatchKeyHash> m_kept;
    std::optional<Instant> m_rescan_at;
    std::set<std::filesystem::path> m_watched_paths;
};

// How the thread tells time and waits; tests give their own.
struct SourceClock {
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
    // The next message, or none at the deadline (or when the inbox closed).
    std::function<std::optional<SourceMessage>(base::Channel<SourceMessage>&, std::optional<Instant>)> wait =
        [](base::Channel<SourceMessage>& inbox, std::optional<Instant> until) -> std::optional<SourceMessage> {
        if (!until) return inbox.recv();
        return inbox.recv_for(std::max(*until - std::chrono::steady_clock::now(), Instant::duration::zero()));
    };
};

using MakeNotifier = std::function<base::Result<std::unique_ptr<Notifier>>(std::function<void(FileNotice)>)>;

// The thread's body: serves the inbox until Stop or until it closes. Makes
// the notifier, whose notices come through the same inbox.
void watch_local_sources(const base::ChannelPtr<SourceMessage>& inbox, base::ChannelPtr<SourceEvent> events,
                         std::function<void()> wake, const SourceClock& clock = {},
                         const MakeNotifier& make_notifier = make_file_notifier);

// Starts the thread; it ends on Stop, once the inbox closes, or when its
// handle is dropped, which waits for it. The error's sentence when it could not.
[[nodiscard]] std::expected<std::jthread, std::string> spawn_local_sources(base::ChannelPtr<SourceMessage> inbox,
                                                                           base::ChannelPtr<SourceEvent> events,
                                                                           std::function<void()> wake);

} // namespace tallowin::kestrin::source
