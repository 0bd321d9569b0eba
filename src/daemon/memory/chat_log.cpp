/*
 * Queues chat lines in memory and lets one background thread append them to the file, compacting
 * it when it has grown enough. append serializes a message and queues it under queue_mutex_;
 * write_queued takes the waiting lines as a batch and passes each to write_line, which holds
 * mutex_ for the file and its count. load and count call flush first, so they see the lines queued
 * before them. The two mutexes are not held together: flush has to come before mutex_ is taken,
 * because the writer needs mutex_ to make progress.
 */
#include "daemon/memory/chat_log.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "platform/private_file.hpp"

#include <limits>
#include <system_error>

namespace tallowin::daemon {
namespace {

constexpr std::string_view kChatLogLog = "tallowin::daemon::chat_log";
// Passed to each read of the log; load and compaction both hold the whole text in memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t(256) << 20;

} // namespace

ChatLog::Writes ChatLog::file_writes() {
    return {[](const std::filesystem::path& path, std::string_view bytes) {
                return platform::append_private_file(path, bytes);
            },
            [](const std::filesystem::path& path, std::string_view bytes) {
                return base::write_file_atomic(path, bytes);
            }};
}

base::Result<std::shared_ptr<ChatLog>> ChatLog::open(const std::filesystem::path& daemon_dir) {
    TALLOWIN_TRY(base::create_private_folder(daemon_dir));
    return std::make_shared<ChatLog>(daemon_dir / "chat.jsonl");
}

ChatLog::~ChatLog() {
    {
        std::lock_guard lock(queue_mutex_);
        // Set under the lock so that the writer cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    queue_changed_.notify_all();
    // The writer uses this object's members, so they must outlive it; it leaves only once the
    // queue is empty.
    if (writer_.joinable()) writer_.join();
}

std::uint64_t ChatLog::count() {
    flush();
    std::lock_guard lock(mutex_);
    return count_;
}

void ChatLog::flush() {
    std::unique_lock lock(queue_mutex_);
    // The target is fixed on entry, so lines queued later do not prolong the wait. With queued_ at
    // 5 and written_ at 3, it returns when a batch of two brings written_ to 5. Before the first
    // queued line both are 0 and it returns at once.
    const std::uint64_t wanted = queued_;
    queue_changed_.wait(lock, [&] { return written_ >= wanted; });
}

void ChatLog::write_queued() {
    base::set_current_thread_name("daemon-chat-log");
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Waking with an empty queue means stopping_ is set; lines still waiting are written
        // before the thread ends.
        if (queue_.empty()) return;
        std::deque<std::string> lines;
        lines.swap(queue_);
        // Unlocked during the disk work, so append can go on queueing meanwhile.
        lock.unlock();
        for (const std::string& line : lines) write_line(line);
        lock.lock();
        // Counts failed lines too; otherwise a flush waiting for one of them would never return.
        written_ += lines.size();
        queue_changed_.notify_all();
    }
}

ChatLog::Loaded ChatLog::read_file() const {
    Loaded out;
    auto bytes = base::read_file(path_, kMaxFileBytes);
    if (!bytes) {
        if (bytes.error().code != base::kNotFound) {
            base::log::warn(kChatLogLog, "daemon chat_log: open {} failed: {}", path_.string(), bytes.error().message);
            out.readable = false;
        }
        // A file that does not exist yet is an empty log and stays readable; any other error
        // clears the flag, which keeps compaction from replacing a log it could not read.
        return out;
    }
    const std::string_view text = *bytes;
    std::size_t index = 0;
    for (std::size_t at = 0; at < text.size(); ++index) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this steps past the end of the text, which ends the
        // loop.
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!base::valid_utf8(line)) {
            base::log::warn(kChatLogLog, "daemon chat_log: read line {}: stream did not contain valid UTF-8", index);
            continue;
        }
        if (base::trim(line).empty()) continue;
        auto message = read_chat_line(line);
        if (!message) {
            base::log::debug(kChatLogLog, "daemon chat_log: skip bad line {}: {}", index, message.error().message);
            continue;
        }
        out.messages.push_back(std::move(*message));
    }
    // Taken before the trim, since load needs the number in the file: with 500 good lines, kept is
    // 500 while messages holds the newest 200.
    out.kept = out.messages.size();
    if (out.messages.size() > kKept)
        out.messages.erase(out.messages.begin(), out.messages.end() - static_cast<std::ptrdiff_t>(kKept));
    return out;
}

std::vector<ChatMessage> ChatLog::load() {
    flush();
    // Under the writers' lock: a line being appended right now is not cut short.
    auto cut = [&] {
        std::lock_guard lock(mutex_);
        return base::drop_cut_short_line(path_, [](std::string_view line) { return read_chat_line(line).has_value(); });
    }();
    if (!cut) base::log::warn(kChatLogLog, "daemon chat_log: {}", cut.error().message);
    else if (*cut) base::log::warn(kChatLogLog, "daemon chat_log: dropped the last line, which a stop cut short");
    Loaded loaded = read_file();
    // After a failed read the old count stands, as nothing was learned about the file.
    if (loaded.readable) {
        std::lock_guard lock(mutex_);
        count_ = loaded.kept;
    }
    if (!loaded.readable) return {};
    base::log::info(kChatLogLog, "daemon chat_log: restored {} message(s) from {}", loaded.messages.size(), path_.string());
    return std::move(loaded.messages);
}

void ChatLog::append(const ChatMessage& message) {
    auto line = chat_line(message);
    if (!line) {
        base::log::warn(kChatLogLog, "daemon chat_log: serialize failed: {}", line.error().message);
        return;
    }
    *line += '\n';
    {
        std::lock_guard lock(queue_mutex_);
        // Checked and started under queue_mutex_, so two first appends cannot both start a writer.
        // If starting fails, the next append tries again.
        if (!writer_.joinable() && !stopping_) {
            try {
                writer_ = std::thread([this] { write_queued(); });
            } catch (const std::system_error& e) {
                base::log::warn(kChatLogLog, "daemon chat_log: no writer thread ({}) — writing in place", e.what());
            }
        }
        if (writer_.joinable()) {
            queue_.push_back(std::move(*line));
            ++queued_;
            // Writer and flush callers wait on the same condition variable, so waking just one
            // could wake the wrong one.
            queue_changed_.notify_all();
            return;
        }
    }
    // Reached only without a writer thread; queue_mutex_ is already released, and the line was not
    // moved from.
    write_line(*line);
}

void ChatLog::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (auto written = writes_.append(path_, line); !written) {
        if (written.error().code == platform::kOpenFailed)
            base::log::warn(kChatLogLog, "daemon chat_log: open append {}: {}", path_.string(), written.error().message);
        else
            base::log::warn(kChatLogLog, "daemon chat_log: append failed: {}", written.error().message);
        return;
    }
    if (count_ < std::numeric_limits<std::uint64_t>::max()) ++count_;
    // Tested with >= so that a compaction that failed at 800 is tried again after the next
    // successful append. After one that kept 200 messages, 600 more appends pass before the next.
    if (count_ >= kCompactAt) compact_locked();
}

// The caller must hold mutex_, which keeps appends out between the read and the replace; a line
// added in that gap would be lost.
void ChatLog::compact_locked() {
    Loaded loaded = read_file();
    // An unreadable log gives an empty list, and writing that back would erase the history.
    if (!loaded.readable) return;
    std::string text;
    for (const ChatMessage& m : loaded.messages) {
        auto line = chat_line(m);
        if (!line) {
            base::log::warn(kChatLogLog, "daemon chat_log: compact serialize: {}", line.error().message);
            continue;
        }
        text += *line;
        text += '\n';
    }
    // A temporary of its own, so neither a second writer nor a kill mid-write
    // can leave the log torn; the old log stands until the rename.
    if (auto written = writes_.replace(path_, text); !written) {
        const std::string& code = written.error().code;
        const std::string& err = written.error().message;
        if (code == base::kCreateFailed)
            base::log::warn(kChatLogLog, "daemon chat_log: compact create {}: {}", path_.string(), err);
        else if (code == base::kFlushFailed)
            base::log::warn(kChatLogLog, "daemon chat_log: compact fsync: {}", err);
        else if (code == base::kReplaceFailed)
            base::log::warn(kChatLogLog, "daemon chat_log: compact rename {}: {}", path_.string(), err);
        else
            base::log::warn(kChatLogLog, "daemon chat_log: compact write: {}", err);
        return;
    }
    count_ = loaded.messages.size();
    base::log::info(kChatLogLog, "daemon chat_log: compacted to {} message(s)", count_);
}

} // namespace tallowin::daemon
