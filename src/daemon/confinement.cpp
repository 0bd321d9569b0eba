/*
 * Works out what a confined child command may see and hands that view to the platform sandbox.
 * sandbox_view() resolves the followed folder, refuses it when it is a secret place or too large
 * to search, then gathers the program folders from the search list and the places to hide.
 * Confinement::confine() supplies the home, the search list and a walk whose last result is shared
 * between threads under a mutex. plugin_confiner() wraps all this as a function that can be handed
 * to code starting plugin processes. Refusals travel back as sentences in the error half of
 * std::expected.
 */
#include "daemon/confinement.hpp"

#include "daemon/turn/secret_places.hpp"

#include "base/text.hpp"
#include "platform/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

// Toolchains whose programs on the search list are stand-ins that start
// the real ones from a folder beside them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kToolchainPartners{{
    {".cargo/bin", ".rustup"},
}};

// Folders below which the walk for secret files does not go: installed
// packages, and hidden folders (git's own store, caches, the tools' own
// folders, whose secret places the table names), large and holding none
// of a project's own.
constexpr std::array<std::string_view, 1> kUnwalked{"node_modules"};

// Lists a place both as spelled and with its links resolved, since a path to be judged may come in
// either form: if /a/keys links to /b/keys, both are listed. weakly_canonical accepts a missing
// tail, so a place that does not exist yet is listed too.
void add_place(std::vector<fs::path>& places, const fs::path& place) {
    places.push_back(place.lexically_normal());
    std::error_code ec;
    if (auto real = fs::weakly_canonical(place, ec); !ec && real != places.back()) places.push_back(real);
}

// Without a home, the home-based places are left out; joining them to an empty home would give
// relative paths that match nothing useful.
std::vector<fs::path> secret_places(const std::optional<fs::path>& home, const std::vector<fs::path>& own_folders) {
    std::vector<fs::path> places;
    if (home && !home->empty()) {
        for (std::string_view place : kHomeSecretPlaces)
            add_place(places, *home / place);
        for (std::string_view place : kOwnPlaces)
            add_place(places, *home / place);
    }
    for (std::string_view place : kSystemSecretPlaces)
        add_place(places, fs::path(place));
    for (const auto& folder : own_folders)
        if (!folder.empty()) add_place(places, folder);
    return places;
}

// The files below the folder that hold secrets by their name; none when
// the folder is too large to look through.
std::optional<std::vector<fs::path>> secret_files_below(const fs::path& folder) {
    // An empty list means that no secret file was found, which callers must keep apart from
    // nullopt, the answer for a folder that is too large.
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    std::size_t seen = 0;
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        // Files, links and folders all count, including a folder that is not entered, though not
        // its contents. Exactly kSecretWalkCap entries still pass; one more gives up.
        if (++seen > kSecretWalkCap) return std::nullopt;
        const fs::path& path = walk->path();
        const std::string name = path.filename().string();
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder
        // here.
        const auto status = walk->symlink_status(type_ec);
        if (fs::is_directory(status)) {
            if (name.starts_with('.') || std::ranges::find(kUnwalked, name) != kUnwalked.end())
                walk.disable_recursion_pending();
            continue;
        }
        if (!fs::is_symlink(status) && secret_file_name(name)) found.push_back(path);
    }
    return found;
}

// The folders of the search list and the toolchains they lead into: never
// the home itself, a folder above it, or a place where secrets are kept.
std::vector<fs::path> program_folders(const std::optional<fs::path>& home, std::string_view search_list,
                                      const std::vector<fs::path>& secrets) {
    std::vector<fs::path> folders;
    // The home and the folders above it are turned down because admitting one would open
    // everything the user keeps there. Relative entries such as "." fail the first test.
    const auto usable = [&](const fs::path& folder) {
        if (!folder.is_absolute() || folder == folder.root_path() || platform::within_any(secrets, folder)) return false;
        if (home && path_within(folder, *home)) return false;
        std::error_code ec;
        return fs::is_directory(folder, ec);
    };
    // Keeps the order of the search list and drops repeats, which are common because a folder and
    // its resolved form are often the same.
    const auto add = [&](const fs::path& folder) {
        if (usable(folder) && std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
    };
    for (std::string_view entry : base::split(search_list, ':')) {
        if (entry.empty()) continue;
        const fs::path folder = fs::path(entry).lexically_normal();
        // Both spellings are offered: where /bin links to /usr/bin, both are admitted.
        add(folder);
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(folder, ec);
        if (!ec) add(real);
        // A version manager's programs resolve into its own folders.
        const fs::path parent = folder.parent_path();
        // /opt/tool/bin also brings in /opt/tool, where the program's libraries may lie. For /bin
        // the parent is the root, and for a bin folder directly in the home it is the home;
        // usable() turns both down. ~/.local is excepted because it also holds the user's
        // application data under share.
        if ((folder.filename() == "shims" || folder.filename() == "bin") && (!home || parent != *home / ".local"))
            add(parent);
        // Links are followed further just for folders inside the home, where a program's real
        // files may sit elsewhere in the home.
        if (!home || !path_within(*home, folder)) continue;
        for (const auto& [on_list, partner] : kToolchainPartners)
            if (folder == *home / on_list) add(*home / partner);
        for (const auto& item : fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, ec)) {
            std::error_code link_ec;
            if (!item.is_symlink(link_ec)) continue;
            // If ~/.local/bin/x links to ~/apps/x/bin/x, ~/apps/x is added; a target at
            // ~/apps/y/run adds ~/apps/y. A target directly in the home would add the home itself,
            // which usable() refuses.
            const fs::path target = fs::weakly_canonical(item.path(), link_ec);
            if (link_ec || !path_within(*home, target)) continue;
            const fs::path bin = target.parent_path();
            add(bin.filename() == "bin" ? bin.parent_path() : bin);
        }
    }
    return folders;
}

} // namespace

std::expected<platform::SandboxView, std::string> sandbox_view(const fs::path& followed, const fs::path& cwd,
                                                               const std::optional<fs::path>& home,
                                                               const std::vector<fs::path>& own_folders,
                                                               std::string_view search_list, const SecretWalk& walk) {
    std::error_code ec;
    // Resolved before the checks, so a link that leads into a secret place is judged by where it
    // ends.
    const fs::path root = fs::weakly_canonical(followed, ec);
    if (ec || !fs::is_directory(root, ec))
        return std::unexpected(fmt::format("the folder I follow, `{}`, is not a folder I can open", followed.string()));
    const std::vector<fs::path> secrets = secret_places(home, own_folders);
    if (platform::within_any(secrets, root))
        return std::unexpected(
            fmt::format("the folder I follow, `{}`, is a place where secrets are kept", followed.string()));
    // An empty walk function means searching afresh. A folder that could not be searched to the
    // end is refused, because the hidden list would be incomplete.
    auto below = walk ? walk(root) : secret_files_below(root);
    if (!below)
        return std::unexpected(fmt::format("the folder I follow, `{}`, holds more than {} entries, too many for me to "
                                           "find every secret file in it",
                                           followed.string(), kSecretWalkCap));
    platform::SandboxView view;
    view.folders.push_back(root);
    for (auto& folder : program_folders(home, search_list, secrets))
        view.folders.push_back(std::move(folder));
    view.hidden = secrets;
    view.hidden.insert(view.hidden.end(), below->begin(), below->end());
    // Resolved like the root, so that the two agree in spelling; if that fails, the path is used
    // as given.
    const fs::path place = fs::weakly_canonical(cwd, ec);
    view.cwd = ec ? cwd : place;
    return view;
}

Confinement::Confinement(std::vector<fs::path> own_folders, fs::path program, fs::path runner)
    : own_folders_(std::move(own_folders)), sandbox_(std::move(program), std::move(runner)) {}

std::expected<platform::CapturedCommand, std::string>
Confinement::confine(const platform::CapturedCommand& command, const fs::path& followed, const fs::path& cwd) const {
    // Asked first, so that no folder is walked when the sandbox cannot be used.
    if (const auto& why = unavailable()) return std::unexpected(*why);
    const SecretWalk walk = [this](const fs::path& root) {
        // The lock is held through the walk, so a second thread asking for the same folder waits
        // and then reuses the result. One root is remembered, and a "too large" answer is kept
        // like any other.
        std::lock_guard lock(walked_mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (walked_ && walked_->root == root && now - walked_->at < kSecretWalkReuse) return walked_->found;
        auto found = secret_files_below(root);
        walked_ = Walked{root, now, found};
        return found;
    };
    auto view = sandbox_view(followed, cwd, platform::home_env(), own_folders_, platform::program_search_list(), walk);
    if (!view) return std::unexpected(std::move(view).error());
    return sandbox_.confine(command, *view);
}

plugins::util::ChildConfiner plugin_confiner(std::shared_ptr<const Confinement> confinement,
                                             std::optional<std::string> followed) {
    // The returned function owns its share of the Confinement, which therefore lives at least as
    // long as the function does.
    return [confinement = std::move(confinement), followed = std::move(followed)](
               const platform::CapturedCommand& command) -> std::expected<platform::CapturedCommand, std::string> {
        if (!followed || followed->empty())
            return std::unexpected(std::string("no folder is followed, so nothing can be read in one"));
        if (!confinement || confinement->unavailable()) return command;
        const fs::path folder(*followed);
        // A command without a working folder of its own starts in the followed folder.
        return confinement->confine(command, folder, command.working_dir.value_or(folder));
    };
}

} // namespace tallowin::daemon
