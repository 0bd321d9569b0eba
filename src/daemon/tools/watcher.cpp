#include "daemon/tools/watcher.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/confinement.hpp"
#include "daemon/git.hpp"
#include "daemon/turn/secret_places.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPreviewNames = 6;
constexpr std::size_t kSampleHead = 30;
constexpr std::size_t kSampleTail = 10;
constexpr std::size_t kSampleGapAbove = 40;

std::string path_text(const fs::path& path) { return path.string(); }

} // namespace

bool in_ignored_folder(const fs::path& path, const std::vector<std::string>& ignore) {
    if (ignore.empty()) return false;
    for (const auto& part : path) {
        const std::string name = part.string();
        if (std::ranges::find(ignore, name) != ignore.end()) return true;
    }
    return false;
}

std::string clip_diff(std::string diff) {
    if (diff.size() <= kDiffLimit) return diff;
    std::string out(base::first_chars(diff, kDiffLimit));
    out += "\n…[diff truncated]";
    return out;
}

std::string file_change_text(const fs::path& path, const Confinement& confinement, const std::vector<fs::path>& roots) {
    std::string text = path_text(path);
    if (!path.has_parent_path()) return text;
    // The watched folder that holds it is what the sandbox shows.
    const auto root = std::ranges::find_if(roots, [&](const fs::path& r) { return path_within(r, path); });
    if (root == roots.end()) return text;
    auto diff = run_git(confinement, *root, path.parent_path().string(),
                        {"diff", "--no-ext-diff", "--no-textconv", "-U2", "--no-color", "--", path.string()});
    if (!diff || diff->empty()) return text;
    text += "\n```diff\n";
    text += clip_diff(std::move(*diff));
    text += "\n```";
    return text;
}

std::string burst_preview(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < std::min(paths.size(), kPreviewNames); ++i) {
        if (i > 0) out += ", ";
        out += paths[i];
    }
    if (paths.size() > kPreviewNames) out += fmt::format(", … {} more", paths.size() - kPreviewNames);
    return out;
}

std::string burst_sample(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::min(paths.size(), kSampleHead); ++i) lines.push_back("- " + paths[i]);
    if (paths.size() > kSampleGapAbove) {
        lines.push_back(fmt::format("- … {} more …", paths.size() - kSampleGapAbove));
        for (std::size_t i = paths.size() - kSampleTail; i < paths.size(); ++i) lines.push_back("- " + paths[i]);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string burst_system_prompt() {
    return "You are a terse classifier. Reply with strict JSON only — no preamble. Default to short, structural "
           "descriptions over file enumerations.";
}

std::string burst_user_prompt(std::size_t count, std::string_view sample) {
    return fmt::format(
        "A burst of {} file system changes just landed in tallowin's watch list. Summarize what this burst "
        "represents in ONE short sentence (≤20 words) — focus on the *pattern* (e.g. \"build artifacts "
        "regenerated\", \"src/daemon/* refactor in progress\", \"test suite re-running\"). Don't enumerate "
        "filenames.\n\nSample of paths:\n{}\n\nReply with strict JSON: {{\"summary\": \"<one short sentence>\"}}",
        count, sample);
}

std::size_t PendingChanges::add(const std::vector<platform::FileChange>& changes,
                                const std::vector<std::string>& ignore, Instant now) {
    std::size_t dropped = 0;
    for (const auto& change : changes) {
        if (in_ignored_folder(change.path, ignore)) {
            ++dropped;
            continue;
        }
        if (std::ranges::find(paths_, change.path) != paths_.end()) continue;
        paths_.push_back(change.path);
        last_new_ = now;
    }
    return dropped;
}

std::optional<std::vector<fs::path>> PendingChanges::take_if_quiet(Instant now) {
    if (!last_new_) return std::nullopt;
    const auto quiet = now > *last_new_ ? now - *last_new_ : Instant::duration::zero();
    if (quiet < kWatchQuiet) return std::nullopt;
    last_new_.reset();
    return std::exchange(paths_, {});
}

std::vector<ObserverMsg::FileChange> file_change_messages(const std::vector<fs::path>& paths, std::size_t threshold,
                                                          const BurstSummarizer& summarize,
                                                          const Confinement& confinement,
                                                          const std::vector<fs::path>& roots) {
    std::vector<ObserverMsg::FileChange> out;
    if (paths.size() <= threshold) {
        for (const auto& path : paths)
            out.push_back({{path_text(path)}, file_change_text(path, confinement, roots)});
        return out;
    }
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path_text(path));
    std::string text = burst_preview(names);
    if (summarize) {
        auto summary = summarize(burst_system_prompt(), burst_user_prompt(names.size(), burst_sample(names)));
        if (summary && !summary->empty()) text = *summary + " (" + text + ")";
    }
    base::log::info(kWatcherLog, "daemon watcher :: burst of {} paths summarized: {}", names.size(), text);
    out.push_back({std::move(names), std::move(text)});
    return out;
}

void run_watcher(WatcherInputs inputs) {
    const auto confinement =
        inputs.confinement ? inputs.confinement : std::make_shared<const Confinement>(std::vector<fs::path>{});
    PendingChanges pending;
    const auto flush = [&] {
        auto paths = pending.take_if_quiet(std::chrono::steady_clock::now());
        if (!paths) return;
        for (auto& message :
             file_change_messages(*paths, inputs.threshold, inputs.summarize, *confinement, inputs.roots))
            (void)inputs.events->try_send(ObserverMsg{std::move(message)});
    };
    while (!inputs.stop->load()) {
        auto batch = inputs.watch->next(kWatchPoll);
        if (!batch) {
            flush();
            continue;
        }
        if (!batch->errors.empty()) {
            std::string errors;
            for (const auto& error : batch->errors) errors += (errors.empty() ? "" : "; ") + error;
            base::log::warn(kWatcherLog, "daemon watcher :: notify error: {}", errors);
            continue;
        }
        const auto dropped = pending.add(batch->changes, inputs.ignore, std::chrono::steady_clock::now());
        if (dropped > 0) base::log::debug(kWatcherLog, "daemon watcher :: dropped {} ignored-path event(s)", dropped);
        flush();
    }
}

} // namespace tallowin::daemon
