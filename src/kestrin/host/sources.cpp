#include "kestrin/host/sources.hpp"

#include "kestrin-runtime/engine/module_cache.hpp"
#include "kestrin-runtime/folder_io.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/thread.hpp"

#include <set>
#include <system_error>

namespace tallowin::kestrin {

namespace fs = std::filesystem;

namespace {
// A module larger than this is no kestrin's: the runtime refuses it too.
constexpr std::size_t kMaxModuleBytes = 64u << 20;
} // namespace

std::vector<kestrin_runtime::LocalKestrin> find_kestrins(const std::vector<fs::path>& folders) {
    std::set<fs::path> seen;
    std::vector<kestrin_runtime::LocalKestrin> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> subfolders;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && fs::is_regular_file(it->path() / "kestrin.json", ec))
                subfolders.push_back(it->path());
        std::ranges::sort(subfolders);
        for (const auto& sub : subfolders) kestrin_runtime::scan_folder(seen, sub, found);
    }
    return found;
}

std::vector<std::string> module_digests(const std::vector<kestrin_runtime::LocalKestrin>& kestrins) {
    std::vector<std::string> digests;
    for (const auto& k : kestrins) {
        const auto module = kestrin_runtime::folder_io::named_module(k.folder, k.slug);
        if (!module) continue;
        auto bytes = kestrin_runtime::folder_io::read_at_most(*module, kMaxModuleBytes);
        if (bytes) digests.push_back("sha256:" + base::hex(base::sha256(*bytes)));
    }
    return digests;
}

void watch_sources(base::Channel<SourceCommand>& commands, base::Channel<SourceEvent>& events,
                   const std::function<void()>& repaint) {
    std::vector<fs::path> folders;
    while (auto command = commands.recv()) {
        if (std::holds_alternative<StopWatching>(*command)) break;
        if (auto* watch = std::get_if<WatchFolders>(&*command)) {
            folders = std::move(watch->folders);
            if (events.send(SourcesFound{find_kestrins(folders)}) && repaint) repaint();
        } else if (auto* prune = std::get_if<PruneCompiled>(&*command)) {
            const auto digests = module_digests(find_kestrins(folders));
            const std::size_t gone = kestrin_runtime::ModuleCache::prune(prune->cache_dir, digests);
            if (gone > 0)
                base::log::debug("tallowin::kestrin::source", "kestrins :: deleted {} compiled module(s) no kestrin uses",
                                 gone);
        }
    }
}

std::optional<std::string> spawn_sources_thread(base::ChannelPtr<SourceCommand> commands,
                                                base::ChannelPtr<SourceEvent> events, std::function<void()> repaint) {
    try {
        base::spawn_named("kestrin-sources", [commands = std::move(commands), events = std::move(events),
                                              repaint = std::move(repaint)](std::stop_token) {
            watch_sources(*commands, *events, repaint);
        }).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return e.what();
    }
}

} // namespace tallowin::kestrin
