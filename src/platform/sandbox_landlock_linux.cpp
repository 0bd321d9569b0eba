/*
 * Plans which paths a Landlock rule set will name, without calling Landlock itself.
 * `landlock_grants` gathers the shown places that exist, narrows the view's hidden paths to those
 * inside them, then passes each place to one `Granting`. That walk descends only into folders that
 * hold something hidden, and the first place to pass the limit ends the whole plan with an error.
 */
#include "platform/sandbox_landlock.hpp"

#include "platform/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;

// With `/w` shown and `/w/a/key` hidden, `/w` and `/w/a` go to `list`, while their other entries,
// links aside, go whole to `read`.
class Granting {
  public:
    Granting(std::span<const fs::path> hidden, std::size_t limit) : hidden_(hidden), limit_(limit) {}

    // `place` whole, or around what is hidden inside it; false past the limit.
    bool grant(const fs::path& place) {
        // True means carry on, not granted: a hidden place adds no rule, and its siblings are
        // still visited.
        if (std::ranges::find(hidden_, place) != hidden_.end()) return true;
        const bool holds_hidden =
            std::ranges::any_of(hidden_, [&](const fs::path& h) { return h != place && path_within(place, h); });
        if (!holds_hidden) return add(grants_.read, place);
        std::error_code ec;
        fs::directory_iterator entries(place, ec);
        // A folder it cannot list cannot be granted around what it hides: none of it is shown.
        if (ec) return true;
        // Counted only once the folder has opened, so an unreadable one uses up none of the limit.
        if (!add(grants_.list, place)) return false;
        for (const auto& entry : entries) {
            std::error_code kind_ec;
            // A link shows what it names, which is granted, or not, where it lies.
            if (entry.is_symlink(kind_ec) || kind_ec) continue;
            if (!grant(entry.path())) return false;
        }
        return true;
    }

    [[nodiscard]] LandlockGrants take() && { return std::move(grants_); }

  private:
    bool add(std::vector<fs::path>& list, const fs::path& place) {
        // Both lists share one limit across all places: with a limit of 3, one listed folder and
        // two read entries leave no room for a fourth rule.
        if (grants_.size() >= limit_) return false;
        list.push_back(place);
        return true;
    }

    // Borrowed: the vector behind it must outlive this object.
    std::span<const fs::path> hidden_;
    std::size_t limit_;
    LandlockGrants grants_;
};

} // namespace

std::vector<fs::path> outermost(std::vector<fs::path> folders) {
    for (auto& folder : folders)
        folder = folder.lexically_normal();
    // Paths compare part by part, so a parent sorts before its children and one pass over `kept`
    // is enough.
    std::ranges::sort(folders);
    std::vector<fs::path> kept;
    for (auto& folder : folders)
        if (!within_any(kept, folder)) kept.push_back(std::move(folder));
    return kept;
}

std::vector<fs::path> hidden_within(const std::vector<fs::path>& shown, std::vector<fs::path> hidden) {
    std::vector<fs::path> kept;
    for (auto& path : outermost(std::move(hidden)))
        if (within_any(shown, path) && std::ranges::find(shown, path) == shown.end()) kept.push_back(std::move(path));
    return kept;
}

std::expected<LandlockGrants, std::string> landlock_grants(const SandboxView& view, std::size_t limit) {
    std::vector<fs::path> shown;
    std::error_code ec;
    for (std::string_view folder : kSystemFolders)
        if (fs::is_directory(folder, ec)) shown.emplace_back(folder);
    // On a merged system they are links into /usr, whose files Landlock finds there.
    for (std::string_view folder : kLoaderFolders)
        if (!fs::is_symlink(folder, ec) && fs::is_directory(folder, ec)) shown.emplace_back(folder);
    for (std::string_view folder : kMachineFolders)
        if (fs::is_directory(folder, ec)) shown.emplace_back(folder);
    for (auto& folder : outermost(view.folders))
        if (!within_any(shown, folder)) shown.push_back(std::move(folder));
    const std::vector<fs::path> hidden = hidden_within(shown, view.hidden);

    // Not checked for existence: the runner passes over a path that is not there.
    for (std::string_view file : kMachineFiles)
        shown.emplace_back(file);
    Granting granting(hidden, limit);
    for (const auto& place : shown)
        if (!granting.grant(place))
            return std::unexpected(fmt::format("the sandbox cannot hide what it must inside `{}`: it would take "
                                               "more than {} places granted one by one",
                                               place.string(), limit));
    return std::move(granting).take();
}

} // namespace tallowin::platform
