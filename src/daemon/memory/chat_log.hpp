#pragma once
// chat.jsonl: every recorded chat message as one line of JSON, so the
// conversation survives a restart. Appends open and close the file each
// time; once it holds 800 messages it is rewritten with the newest 200.
// Nothing here ever stops the Daemon: a failure is logged and costs at most
// the persistence of one message, which stays in memory all the same.

#include "base/error.hpp"
#include "daemon/brain/chat_line.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace tallowin::daemon {

class ChatLog {
  public:
    static constexpr std::size_t kKept = 200;
    static constexpr std::uint64_t kCompactAt = 800;

    // Creates the Daemon folder (0700) and names chat.jsonl in it; the file
    // is not touched. On failure the caller keeps the chat in memory only.
    [[nodiscard]] static base::Result<std::shared_ptr<ChatLog>> open(const std::filesystem::path& daemon_dir);

    // The newest 200 messages of the file, oldest first; sets `count`.
    [[nodiscard]] std::vector<ChatMessage> load();
    // Appends one line (the file is created 0600, never through a link);
    // may compact before it returns.
    void append(const ChatMessage& message);

    [[nodiscard]] std::uint64_t count() const;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    explicit ChatLog(std::filesystem::path path) : path_(std::move(path)) {}

  private:
    struct Loaded {
        std::vector<ChatMessage> messages;
        std::uint64_t kept = 0;
        bool readable = true;
    };
    [[nodiscard]] Loaded read_file() const;
    void compact_locked();

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::uint64_t count_ = 0;
};

} // namespace tallowin::daemon
