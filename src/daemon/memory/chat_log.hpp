#pragma once
// chat.jsonl: every recorded chat message as one line of JSON, so the
// conversation survives a restart. Appends are written in order by the log's
// own thread, which opens and closes the file each time; once it holds 800
// messages it is rewritten with the newest 200. Whoever records a message,
// the window thread too, only queues it and never waits for the disk.
// Nothing here ever stops the Daemon: a failure is logged and costs at most
// the persistence of one message, which stays in memory all the same.

#include "base/error.hpp"
#include "daemon/brain/chat_line.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace tallowin::daemon {

class ChatLog {
  public:
    static constexpr std::size_t kKept = 200;
    static constexpr std::uint64_t kCompactAt = 800;

    // How the log's thread writes: an append of one line, and the atomic
    // replace of a compaction. Tests hold them back.
    struct Writes {
        std::function<base::Result<void>(const std::filesystem::path&, std::string_view)> append;
        std::function<base::Result<void>(const std::filesystem::path&, std::string_view)> replace;
    };
    [[nodiscard]] static Writes file_writes();

    // Creates the Daemon folder (0700) and names chat.jsonl in it; the file
    // is not touched. On failure the caller keeps the chat in memory only.
    [[nodiscard]] static base::Result<std::shared_ptr<ChatLog>> open(const std::filesystem::path& daemon_dir);

    // The newest 200 messages of the file once every queued line is in,
    // oldest first; sets `count`.
    [[nodiscard]] std::vector<ChatMessage> load();
    // Queues one line for the log's thread, which appends it (the file is
    // created 0600, never through a link) and compacts when it is due.
    void append(const ChatMessage& message);
    // Waits until every line queued so far has been written (or has failed).
    void flush();

    // Messages in the file once every queued line is in.
    [[nodiscard]] std::uint64_t count();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    explicit ChatLog(std::filesystem::path path, Writes writes = file_writes())
        : path_(std::move(path)), writes_(std::move(writes)) {}
    // Writes what is still queued, then lets the thread go.
    ~ChatLog();
    ChatLog(const ChatLog&) = delete;
    ChatLog& operator=(const ChatLog&) = delete;

  private:
    struct Loaded {
        std::vector<ChatMessage> messages;
        std::uint64_t kept = 0;
        bool readable = true;
    };
    [[nodiscard]] Loaded read_file() const;
    void write_line(std::string_view line);
    void compact_locked();
    void write_queued();

    const std::filesystem::path path_;
    const Writes writes_;
    // The file and its count: the log's thread while it writes, load() while it reads.
    mutable std::mutex mutex_;
    std::uint64_t count_ = 0;

    // The lines waiting for the log's thread, and how many were ever queued and written.
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<std::string> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    // Started by the first append.
    std::thread writer_;
};

} // namespace tallowin::daemon
