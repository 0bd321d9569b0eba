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

    base::Result<void> watch(const fs::path& path) override {
        const fs::path folder = kestrin_runtime::folder_io::folder_at(path) ? path : path.parent_path();
        Folder& f = m_folders[folder];
        if (f.users == 0) {
            // Nothing below the folder: each one the source wants is watched by itself.
            if (auto watched = m_watch.watch(folder, [](std::string_view) { return true; }); !watched) {
                m_folders.erase(folder);
                return watched;
            }
        }
        ++f.users;
        m_folder_of[path] = folder;
        return {};
    }

    void unwatch(const fs::path& path) override {
        const auto it = m_folder_of.find(path);
        if (it == m_folder_of.end()) return;
        const auto folder = m_folders.find(it->second);
        if (folder != m_folders.end() && --folder->second.users == 0) {
            m_watch.unwatch(folder->first);
            m_folders.erase(folder);
        }
        m_folder_of.erase(it);
    }

private:
    struct Folder {
        int users = 0;
    };
    platform::FileWatch m_watch;
    std::map<fs::path, Folder> m_folders;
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
