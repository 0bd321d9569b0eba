#pragma once
// A path the user hands over (dropped on the window, or given with
// --kestrin) turned into the kestrin it stands for; and the user's own
// kestrins folder shown in the file browser.

#include "kestrin/source/messages.hpp"

#include "base/error.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace tallowin::kestrin {

// Opens the kestrin in a tab: its folder and, when set, the module to run.
using OpenKestrin = std::function<void(source::WatchKey)>;
// Shows a folder in the system's file browser.
using ShowFolder = std::function<base::Result<void>(const std::filesystem::path&)>;

// The folder holds a file kestrin.json, links followed.
[[nodiscard]] bool has_manifest(const std::filesystem::path& folder);

// A kestrin's folder, its kestrin.json, a module beside that, or a module in
// its `dist` opens that kestrin through `open`; false for anything else.
bool kestrin_folder_for(const std::filesystem::path& path, const OpenKestrin& open);

// Makes `config_dir`/kestrins when missing and shows it, on a thread of its
// own so the window never waits on the disk or the browser.
void open_kestrins_folder(const std::optional<std::filesystem::path>& config_dir, ShowFolder show);

} // namespace tallowin::kestrin
