#pragma once
// The file-change notifier as the local source uses it: a path is watched
// alone, without what lies below it, and what changes there is handed on.

#include "kestrin/source/messages.hpp"

#include "base/error.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace tallowin::kestrin::source {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual base::Result<void> watch(const std::filesystem::path& path) = 0;
    virtual void unwatch(const std::filesystem::path& path) = 0;
};

// Over the platform's folder watcher: a folder is watched for its own
// entries, a file through its folder. `deliver` runs on the watcher's thread.
[[nodiscard]] base::Result<std::unique_ptr<Notifier>> make_file_notifier(std::function<void(FileNotice)> deliver);

} // namespace tallowin::kestrin::source
