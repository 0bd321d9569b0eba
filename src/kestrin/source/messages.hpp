#pragma once
// What the window thread and the "kestrin-sources" thread say to each other:
// which kestrin folders to list and which opened kestrins to keep loading,
// and back the list of local kestrins and each new build.

#include "kestrin-runtime/local_source.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrin_runtime {
struct Bundle;
}

namespace tallowin::kestrin::source {

// A kestrin opened in a tile from its folder; `module` runs in place of the
// one the folder's bundle finds. Paths compare component by component.
struct WatchKey {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> module;
    friend bool operator==(const WatchKey&, const WatchKey&) = default;
};

struct WatchKeyHash {
    std::size_t operator()(const WatchKey& key) const noexcept {
        std::size_t h = std::filesystem::hash_value(key.folder);
        if (key.module) h ^= std::filesystem::hash_value(*key.module) * 31 + 0x9e3779b9;
        return h;
    }
};

struct SetFolders {
    std::vector<std::filesystem::path> folders;
};
struct Rescan {};
struct SetWatched {
    std::vector<WatchKey> keys;
};
struct Load {
    WatchKey key;
};
struct PruneCompiled {
    std::filesystem::path folder;
    // Kestrins outside the watched folders whose modules stay all the same.
    std::vector<WatchKey> kept;
};
struct Stop {};
using SourceCommand = std::variant<SetFolders, Rescan, SetWatched, Load, PruneCompiled, Stop>;

// What the file-change notifier saw: the paths of one batch, or its error.
struct FileNotice {
    std::vector<std::filesystem::path> paths;
    std::optional<std::string> error;
};
// The thread's one inbox carries both, so a wait covers them together.
using SourceMessage = std::variant<SourceCommand, FileNotice>;

// Every local kestrin of the folders, sorted; sent whole each time.
struct Found {
    std::vector<kestrin_runtime::LocalKestrin> kestrins;
};
using BuildOutcome = std::expected<std::shared_ptr<const kestrin_runtime::Bundle>, std::string>;
// One load of a watched kestrin: asked for, or a changed or failed build.
struct Built {
    WatchKey key;
    BuildOutcome outcome;
    bool on_change = false; // a file change led to it, not a Load
};
using SourceEvent = std::variant<Found, Built>;

inline constexpr std::size_t kSourceChannelCapacity = 4096;

} // namespace tallowin::kestrin::source
