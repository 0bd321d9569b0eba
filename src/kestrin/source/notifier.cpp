#include "kestrin/source/notifier.hpp"

#include "kestrin-runtime/folder_io.hpp"

#include "platform/file_watch.hpp"

#include <chrono>
#include <map>

namespace tallowin::kestrin::source {

namespace fs = std::filesystem;

namespace {

// Long enough to gather one write's events, short beside the source's own
// 150 ms settle.
constexpr std::chrono::milliseconds kBatchQuiet{10};

class FolderNotifier final : public Notifier {
public:
    explicit FolderNotifier(platform::FileWatch watch) : m_watch(std::move(watch)) {}

    // Watching a path again re-arms its folder: one made anew since (a build
    // that empties `dist` by deleting it) is watched from then on.
    base::Result<void> watch(const fs::path& path) override {
        const fs::path folder = kestrin_runtime::folder_io::folder_at(path) ? path : path.parent_path();
        auto known = m_folder_of.find(path);
        if (known != m_folder_of.end() && known->second != folder) {
            release(known->second);
            m_folder_of.erase(known);
            known = m_folder_of.end();
        }
        // Nothing below the folder: each one the source wants is watched by itself.
        if (auto armed = m_watch.watch(folder, [](std::string_view) { return true; }); !armed) {
            if (known != m_folder_of.end()) {
                release(folder);
                m_folder_of.erase(known);
            }
            return armed;
        }
        if (known == m_folder_of.end()) {
            ++m_users[folder];
            m_folder_of.emplace(path, folder);
        }
        return {};
    }

    void unwatch(const fs::path& path) override {
        const auto it = m_folder_of.find(path);
        if (it == m_folder_of.end()) return;
        release(it->second);
        m_folder_of.erase(it);
    }

private:
    void release(const fs::path& folder) {
        const auto it = m_users.find(folder);
        if (it == m_users.end() || --it->second > 0) return;
        m_watch.unwatch(folder);
        m_users.erase(it);
    }

    platform::FileWatch m_watch;
    std::map<fs::path, int> m_users; // paths watched through each folder
    std::map<fs::path, fs::path> m_folder_of;
};

} // namespace

base::Result<std::unique_ptr<Notifier>> make_file_notifier(std::function<void(FileNotice)> deliver) {
    auto watch = platform::FileWatch::create(kBatchQuiet, [deliver = std::move(deliver)](platform::FileChangeBatch batch) {
        for (auto& error : batch.errors) deliver(FileNotice{.paths = {}, .error = std::move(error)});
        if (batch.changes.empty()) return;
        FileNotice notice;
        notice.paths.reserve(batch.changes.size());
        for (auto& change : batch.changes) notice.paths.push_back(std::move(change.path));
        deliver(std::move(notice));
    });
    if (!watch) return std::unexpected(watch.error());
    return std::unique_ptr<Notifier>(std::make_unique<FolderNotifier>(std::move(*watch)));
}

} // namespace tallowin::kestrin::source
