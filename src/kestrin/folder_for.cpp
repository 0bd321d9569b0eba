/*
 * Works out which kestrin a path stands for and hands its folder to `open`, and shows the user's
 * own kestrins folder. A path is tried as a folder, a manifest, a module beside a manifest and a
 * module in `dist`; the first match wins, and false means `open` was not called. Showing the
 * folder happens on a detached thread, so its failures reach only the log.
 */
#include "kestrin/folder_for.hpp"

#include "kestrin/source/build_files.hpp"

#include "kestrin-runtime/folder_io.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <system_error>
#include <thread>

namespace tallowin::kestrin {

namespace fs = std::filesystem;
namespace folder_io = kestrin_runtime::folder_io;

namespace {

constexpr const char* kLog = "tallowin::app::kestrins";

// Resolves links so that a folder reached by different routes gives one path; a path that can't be
// resolved is used as given.
fs::path canonical_or_as_is(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real;
}

} // namespace

bool has_manifest(const fs::path& folder) { return folder_io::regular_file_at(folder / "kestrin.json"); }

bool kestrin_folder_for(const fs::path& path, const OpenKestrin& open) {
    if (folder_io::folder_at(path)) {
        if (!has_manifest(path)) return false;
        open({.folder = canonical_or_as_is(path), .module = std::nullopt});
        return true;
    }
    if (!folder_io::metadata(path)) return false;
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().native();
    // A bare name such as "clock.wasm" has an empty parent, and the manifest check would then look
    // in the working directory.
    if (folder.empty() || !base::valid_utf8(name)) return false;
    if (name == "kestrin.json") {
        open({.folder = canonical_or_as_is(folder), .module = std::nullopt});
        return true;
    }
    if (!source::is_module_name(path)) return false;
    if (has_manifest(folder)) {
        fs::path real = canonical_or_as_is(folder);
        fs::path module = real / name;
        open({.folder = std::move(real), .module = std::move(module)});
        return true;
    }
    // A module built into `dist` runs as the one the kestrin's bundle finds.
    const fs::path kestrin = folder.parent_path();
    // For clock/dist/clock.wasm this opens clock, with no module set.
    if (folder.filename() == "dist" && !kestrin.empty() && has_manifest(kestrin)) {
        open({.folder = canonical_or_as_is(kestrin), .module = std::nullopt});
        return true;
    }
    return false;
}

void open_kestrins_folder(const std::optional<fs::path>& config_dir, ShowFolder show) {
    if (!config_dir) {
        base::log::warn(kLog, "kestrins :: there's no config folder to keep kestrins in");
        return;
    }
    // Captures copies, since the thread can outlive this call and its arguments.
    auto work = [folder = *config_dir / "kestrins", show = std::move(show)] {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            base::log::warn(kLog, "kestrins :: couldn't make {}: {}", folder.string(), ec.message());
            return;
        }
        if (auto shown = show(folder); !shown)
            base::log::warn(kLog, "kestrins :: couldn't show {}: {}", base::lossy_utf8(folder.string()),
                            shown.error().message);
    };
    // Starting a thread can throw; `work` may be moved from by then, so the message builds the
    // path again.
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        base::log::warn(kLog, "kestrins :: couldn't show {}: {}", (*config_dir / "kestrins").string(), e.what());
    }
}

} // namespace tallowin::kestrin
