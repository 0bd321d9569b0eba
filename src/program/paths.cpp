/*
 * Resolves the per-user folders from the TALLOWIN_HOME override and the XDG variables. The config
 * and data folders come from folders_for, which receives the environment as a function; the cache
 * folder makes the same choice itself through xdg_base. The daemon, machines and images folders
 * hang off the data folder and fall back to paths relative to the working directory when there is
 * none.
 */
#include "paths.hpp"

#include "base/log.hpp"

#include <cstdlib>

namespace tallowin::paths {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> real_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// XDG base folders must be absolute; anything else is ignored, as the XDG rules say.
std::optional<fs::path> xdg_base(const EnvLookup& env, const char* variable, const char* home_relative) {
    // A relative value falls through to HOME: XDG_CONFIG_HOME=cfg with HOME=/home/u gives
    // /home/u/.config. HOME itself needs only to be non-empty.
    if (auto v = env(variable); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / home_relative;
    return std::nullopt;
}

} // namespace

Folders folders_for(const std::optional<fs::path>& home, const EnvLookup& env) {
    // The override settles both folders before env is called, so the XDG variables and HOME have
    // no say.
    if (home) return {*home / "config" / kProgramFolder, *home / "data" / kProgramFolder};
    Folders out;
    // Each folder is looked up on its own, so one can be found through its XDG variable while the
    // other stays empty.
    if (auto base = xdg_base(env, "XDG_CONFIG_HOME", ".config")) out.config = *base / kProgramFolder;
    if (auto base = xdg_base(env, "XDG_DATA_HOME", ".local/share")) out.data = *base / kProgramFolder;
    return out;
}

const std::optional<fs::path>& home_override() {
    // A magic static: concurrent first callers wait for the one computing it.
    static const std::optional<fs::path> value = [] () -> std::optional<fs::path> {
        const char* v = std::getenv("TALLOWIN_HOME");
        if (!v || !*v) return std::nullopt;
        fs::path folder(v);
        base::log::info("tallowin::paths", "paths :: TALLOWIN_HOME is set; keeping everything under {}",
                        folder.string());
        return folder;
    }();
    return value;
}

std::optional<fs::path> config_dir() { return folders_for(home_override(), real_env).config; }
std::optional<fs::path> data_dir() { return folders_for(home_override(), real_env).data; }

std::optional<fs::path> cache_dir() {
    if (const auto& home = home_override()) return *home / "cache" / kProgramFolder;
    if (auto base = xdg_base(real_env, "XDG_CACHE_HOME", ".cache")) return *base / kProgramFolder;
    return std::nullopt;
}

fs::path daemon_dir() {
    if (auto d = data_dir()) return *d / "daemon";
    return "./tallowin-daemon";
}

fs::path machines_dir() {
    if (auto d = data_dir()) return *d / "machines";
    return "./tallowin-machines";
}

std::pair<fs::path, fs::path> machine_store_dirs() {
    auto d = data_dir();
    return {d ? *d / "images" : fs::path("./tallowin-images"), machines_dir()};
}

} // namespace tallowin::paths
