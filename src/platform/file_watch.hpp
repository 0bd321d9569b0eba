#pragma once
// Recursive folder watching with a debouncer: the changes under a set of
// folders arrive as batches once the folders have been quiet for a while.

#include "base/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::platform {

enum class FileChangeKind { Created, Modified, Removed };

struct FileChange {
    std::filesystem::path path;
    FileChangeKind kind = FileChangeKind::Modified;
    friend bool operator==(const FileChange&, const FileChange&) = default;
};

// One delivery: the debounced changes, or the errors the notifier met.
struct FileChangeBatch {
    std::vector<FileChange> changes;
    std::vector<std::string> errors;
};

class FileWatch {
public:
    // True for a folder or file name that is never descended into.
    using SkipName = std::function<bool(std::string_view name)>;

    // Starts the notifier and its debouncing thread. A batch is delivered
    // once no new path has been seen for `debounce`; a path already waiting
    // neither delays the batch nor appears twice in it.
    [[nodiscard]] static base::Result<FileWatch> create(std::chrono::milliseconds debounce);
    // The same, but each batch goes to `deliver` on the watcher's thread
    // instead of waiting for `next`; it is never called after the destructor.
    using Deliver = std::function<void(FileChangeBatch)>;
    [[nodiscard]] static base::Result<FileWatch> create(std::chrono::milliseconds debounce, Deliver deliver);

    FileWatch(FileWatch&&) noexcept;
    FileWatch& operator=(FileWatch&&) noexcept;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // Stops the thread at once and closes the notifier.
    ~FileWatch();

    // Watches `root` and every folder below it, skipping names `skip` accepts;
    // folders created later are watched as they appear.
    [[nodiscard]] base::Result<void> watch(const std::filesystem::path& root, SkipName skip = {});
    // Stops watching `root` and its folders; errors of the notifier are ignored.
    void unwatch(const std::filesystem::path& root);

    // Waits at most `timeout` for the next batch; after `stop` it does not wait.
    [[nodiscard]] std::optional<FileChangeBatch> next(std::chrono::milliseconds timeout);
    // What the destructor does, for an owner that cannot destroy it yet: the
    // thread ends, the notifier is let go and a waiting `next` returns. Later
    // calls to `watch` fail; a second stop does nothing.
    void stop();

    struct State;

private:
    explicit FileWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tallowin::platform
