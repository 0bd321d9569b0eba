#pragma once
// The "kestrin-sources" thread's messages and the loop it runs: it keeps the
// folder list it is given, tells the window which kestrins those folders
// hold, and deletes compiled modules that no kestrin there uses any more.

#include "kestrin-runtime/local_source.hpp"

#include "base/channel.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::kestrin {

struct WatchFolders {
    std::vector<std::filesystem::path> folders;
};
struct PruneCompiled {
    std::filesystem::path cache_dir;
};
struct StopWatching {};
using SourceCommand = std::variant<WatchFolders, PruneCompiled, StopWatching>;

struct SourcesFound {
    std::vector<kestrin_runtime::LocalKestrin> kestrins;
};
// One kind of event for now: what the folders hold.
using SourceEvent = SourcesFound;

// The kestrins in the folders: each direct sub-folder holding one.
[[nodiscard]] std::vector<kestrin_runtime::LocalKestrin> find_kestrins(const std::vector<std::filesystem::path>& folders);
// "sha256:<hex>" of each found kestrin's module.
[[nodiscard]] std::vector<std::string> module_digests(const std::vector<kestrin_runtime::LocalKestrin>& kestrins);

// Serves commands until StopWatching or a closed channel.
void watch_sources(base::Channel<SourceCommand>& commands, base::Channel<SourceEvent>& events,
                   const std::function<void()>& repaint);

// Starts the thread, detached; the error's sentence when it could not.
[[nodiscard]] std::optional<std::string> spawn_sources_thread(base::ChannelPtr<SourceCommand> commands,
                                                              base::ChannelPtr<SourceEvent> events,
                                                              std::function<void()> repaint);

} // namespace tallowin::kestrin
