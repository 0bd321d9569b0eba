/*
 * Exercises ChatLog on real files: the exact line format, restoring and compacting, damaged lines,
 * failed writes and the thread that does the writing. Most tests put lines into chat.jsonl, load
 * or append through a log, and compare the messages, the line count and the captured log text.
 * Appends are queued, so a test that reads the file itself flushes first or drops the log. The two
 * tests that change permissions or process limits run in a child process and report through its
 * exit code.
 */
#include "daemon/memory/chat_log.hpp"

#include "daemon/tests/child_process.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tallowin::daemon;
using test_support::LogCapture;
namespace fs = std::filesystem;

namespace {

// Builds a message whose id, time and body all follow from n, so a restored message can be
// recognised by any of them. Message 1 has an id ending in 000000000001, the body "body 1" and the
// time 15:06:41Z, one second after the base time. The id buffer holds 36 characters and the
// terminating zero.
ChatMessage message(int n, Speaker speaker = Speaker::Daemon) {
    ChatMessage m;
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    m.id = id;
    m.at = std::chrono::sys_seconds(std::chrono::seconds(1'750'000'000 + n));
    m.speaker = speaker;
    m.body = "body " + std::to_string(n);
    return m;
}

// Uses the log's own serialiser, so tests built on it check reading and counting but not the wire
// format; the literal text in AReplyIsSixKeys pins that.
std::string line_of(int n) { return *chat_line(message(n)) + "\n"; }

// A last line without a line break counts too, so a half-written tail shows up here. A file that
// cannot be opened counts as 0 lines.
std::size_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// The members are initialised in this order, and log needs daemon, which needs dir. The log is
// open before a test writes its file, so the content counts from the next load.
struct ChatLogFile : ::testing::Test {
    testing_support::TempDir dir{"chat-log"};
    fs::path daemon = dir / "daemon";
    std::shared_ptr<ChatLog> log = *ChatLog::open(daemon);
    void write(const std::string& text) { dir.write("daemon/chat.jsonl", text); }
};

TEST_F(ChatLogFile, AReplyIsSixKeys) {
    ChatMessage reply = message(1);
    reply.trigger = "user";
    log->append(reply);
    // Without the flush the line could still be in the queue when the file is read.
    log->flush();
    std::ifstream in(log->path());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, R"({"id":"00000000-0000-4000-8000-000000000001","at":"2025-06-15T15:06:41Z","speaker":"Daemon",)"
                    R"("body":"body 1","trigger":"user","resolved":false})");
    struct stat st{};
    ASSERT_EQ(::stat(log->path().c_str(), &st), 0);
    // The mask leaves out the file type bits of st_mode. Chat text is private, so the file must be
    // open to its owner alone, and so must the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(daemon.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ChatLogFile, RestoresTheNewest200AndCompactsAt800) {
    std::string text;
    for (int i = 1; i <= 250; ++i) text += line_of(i);
    write(text);
    LogCapture capture;
    auto restored = log->load();
    ASSERT_EQ(restored.size(), 200u);
    EXPECT_EQ(restored.front().body, "body 51");
    EXPECT_EQ(restored.back().body, "body 250");
    // The count covers the lines in the file, not the restored messages: 250 against 200.
    // Compaction depends on this number.
    EXPECT_EQ(log->count(), 250u);
    EXPECT_TRUE(capture.has("daemon chat_log: restored 200 message(s) from " + log->path().string()));

    // Adds 549 lines to the 250 already there, which gives 799, one short of the limit.
    for (int i = 251; i < 800; ++i) log->append(message(i));
    EXPECT_EQ(log->count(), 799u);
    EXPECT_FALSE(capture.has("daemon chat_log: compacted to 200 message(s)"));
    log->append(message(800)); // the 550th append
    log->flush();
    EXPECT_TRUE(capture.has("daemon chat_log: compacted to 200 message(s)"));
    EXPECT_EQ(log->count(), 200u);
    EXPECT_EQ(lines_in(log->path()), 200u);
    EXPECT_EQ(log->load().back().body, "body 800");
}

TEST_F(ChatLogFile, BadLinesAreSkipped) {
    const std::string good = *chat_line(message(1));
    std::string text = line_of(0);
    text += R"({"id":"00000000-0000-4000-8000-000000000009","at":"2025-06-15T15:06:41Z","speaker":"user","body":"x","trigger":null,"resolved":false})" "\n";
    text += R"({"id":"00000000-0000-4000-8000-000000000009","at":"2025-06-15T15:06:41Z","speaker":"User","body":"x","trigger":null})" "\n";
    text += "\xff\xfe not text\n"; // line 3
    text += good + " " + good + "\n";
    text += R"({"id":"00000000-0000-4000-8000-000000000009","id":"00000000-0000-4000-8000-000000000009","at":"2025-06-15T15:06:41Z","speaker":"User","body":"x","resolved":false})" "\n";
    text += "   \n";
    // A good line in an unusual form: an unknown key, a braced upper-case id, a time offset and a
    // CRLF ending. 17:06:41+02:00 is 15:06:41Z, the time of message 1, and the id must come back
    // bare and in lower case.
    text += R"({"ID":1,"id":"{00000000-0000-4000-8000-00000000000A}","at":"2025-06-15T17:06:41+02:00","speaker":"Tool","body":"extra keys","resolved":true})" "\r\n";
    write(text);
    LogCapture capture;
    auto restored = log->load();
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[1].body, "extra keys");
    EXPECT_EQ(restored[1].id, "00000000-0000-4000-8000-00000000000a");
    EXPECT_EQ(restored[1].at, message(1).at);
    EXPECT_EQ(log->count(), 2u);
    EXPECT_EQ(capture.starting_with("daemon chat_log: read line 3: ").size(), 1u);
    EXPECT_EQ(capture.starting_with("daemon chat_log: skip bad line ").size(), 4u);
}

TEST_F(ChatLogFile, MissingOrEmptyFile) {
    EXPECT_TRUE(log->load().empty());
    EXPECT_EQ(log->count(), 0u);
    write("\n  \n");
    LogCapture capture;
    EXPECT_TRUE(log->load().empty());
    EXPECT_TRUE(capture.has("daemon chat_log: restored 0 message(s) from " + log->path().string()));
}

TEST_F(ChatLogFile, CompactionRetriesUntilTheTemporaryCanBeMade) {
    std::string text;
    for (int i = 1; i < 800; ++i) text += line_of(i);
    write(text);
    // Exit code: bit 0 both compactions failed to create, bit 1 the lines
    // were all appended meanwhile, bit 2 the third append compacted.
    test_support::Child child([&] {
        // Folder permissions do not hold back root, so the child gives up its rights first. Exit
        // code 64 lies outside the three result bits and means that this step failed.
        if (!test_support::become_plain_user(dir.path())) return 64;
        auto log = *ChatLog::open(daemon);
        (void)log->load();
        // Appends still reach the file in a folder that takes no new names.
        fs::permissions(daemon, fs::perms::owner_read | fs::perms::owner_exec);
        LogCapture capture;
        // The file starts with 799 lines, so this append reaches 800 and tries to compact. The
        // next one, at 801, must try again rather than give up after the first failure.
        log->append(message(800));
        log->append(message(801));
        log->flush();
        int code = capture.starting_with("daemon chat_log: compact create ").size() == 2 ? 1 : 0;
        if (log->count() == 801 && lines_in(log->path()) == 801) code |= 2;
        fs::permissions(daemon, fs::perms::owner_all);
        log->append(message(802));
        if (log->count() == 200 && lines_in(log->path()) == 200 && log->load().back().body == "body 802") code |= 4;
        return code;
    });
    // 7 is 1 + 2 + 4, so all three checks in the child must have held.
    EXPECT_EQ(child.wait(), 7);
}

TEST_F(ChatLogFile, AnAppendOnAFullDiskLeavesNoHalfLine) {
    std::string text;
    for (int i = 1; i <= 3; ++i) text += line_of(i);
    write(text);
    const auto size = static_cast<rlim_t>(text.size());
    // Exit code: bit 0 the failed append was logged as such.
    test_support::Child child([&] {
        // By default a write beyond the size limit kills the process with SIGXFSZ. With the signal
        // ignored the write fails with EFBIG instead, whose text is "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        LogCapture capture;
        auto log = *ChatLog::open(daemon);
        (void)log->load();
        // Room for a part of the next line only.
        rlimit small{size + 20, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 64;
        log->append(message(4));
        // The write must happen while the small limit is in force; without the flush it might run
        // after the limit is lifted and succeed.
        log->flush();
        const bool logged = capture.has("daemon chat_log: append failed: File too large");
        small.rlim_cur = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 65;
        log->append(message(5));
        return logged && log->count() == 4 ? 1 : 0;
    });
    EXPECT_EQ(child.wait(), 1);
    const auto restored = log->load();
    ASSERT_EQ(restored.size(), 4u);
    EXPECT_EQ(restored.back().body, "body 5");
    EXPECT_EQ(dir.read("daemon/chat.jsonl"), text + line_of(5));
}

// The line a kill cut short was never acknowledged: the next load cuts it off.
TEST_F(ChatLogFile, AHalfLineLeftByACrashIsCutAtTheNextLoad) {
    write(line_of(1) + line_of(2).substr(0, 30));
    LogCapture capture;
    (void)log->load();
    // If the fragment were still there, this line would be joined to it and both would be
    // unreadable.
    log->append(message(3));
    const auto restored = log->load();
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].body, "body 1");
    EXPECT_EQ(restored[1].body, "body 3");
    EXPECT_EQ(lines_in(log->path()), 2u);
    // The capture spans both loads, so the fragment is reported once and is gone by the second
    // load.
    EXPECT_EQ(capture.starting_with("daemon chat_log: dropped the last line").size(), 1u)
        << ::testing::PrintToString(capture.lines());
}

// A bad line in the middle is no cut-short append: it stays, and spoils only itself.
TEST_F(ChatLogFile, ABadLineInTheMiddleSpoilsOnlyItself) {
    // The same fragment as in the test above, but ended by a line break. It is therefore skipped
    // and not cut, and the file keeps its three lines.
    write(line_of(1) + line_of(2).substr(0, 30) + "\n" + line_of(3));
    LogCapture capture;
    const auto restored = log->load();
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[1].body, "body 3");
    EXPECT_EQ(lines_in(log->path()), 3u);
    EXPECT_EQ(capture.starting_with("daemon chat_log: skip bad line 1: ").size(), 1u)
        << ::testing::PrintToString(capture.lines());
}

TEST_F(ChatLogFile, NeverWritesThroughALink) {
    const fs::path elsewhere = dir.write("elsewhere.txt", "keep\n");
    fs::create_directories(daemon);
    // create_symlink throws if the name is taken, so this also relies on open not having created
    // the file yet.
    fs::create_symlink(elsewhere, log->path());
    LogCapture capture;
    log->append(message(1));
    log->flush();
    EXPECT_EQ(capture.starting_with("daemon chat_log: open append ").size(), 1u);
    EXPECT_EQ(lines_in(elsewhere), 1u);
    // A line that could not be written must not be counted, or the count would drift away from the
    // file.
    EXPECT_EQ(log->count(), 0u);
}

// Whoever records a message (the window thread among them) only queues it:
// with the disk held back, a run of appends across a compaction returns at
// once, and once the disk is let go every line lands in order, written and
// compacted on the log's own thread only.
TEST(ChatLogThread, AppendsNeverWaitForTheDiskAndLoseNothingInOrder) {
    testing_support::TempDir dir{"chat-log-thread"};
    std::string text;
    for (int i = 1; i < 790; ++i) text += line_of(i);
    dir.write("daemon/chat.jsonl", text);

    std::promise<void> let_go;
    // Shared, because the wrapped append and replace both wait on it, and do so on each call.
    const std::shared_future<void> disk = let_go.get_future().share();
    std::mutex mutex;
    std::set<std::thread::id> writers;
    int replaces = 0;
    // Wraps a write function so that it blocks until the disk is let go and then notes which
    // thread runs it. The lock ends before the real write starts.
    const auto held = [&](auto write) {
        return [&, write](const fs::path& path, std::string_view bytes) {
            disk.wait();
            {
                std::lock_guard lock(mutex);
                writers.insert(std::this_thread::get_id());
            }
            return write(path, bytes);
        };
    };
    const ChatLog::Writes files = ChatLog::file_writes();
    ChatLog::Writes writes{held(files.append), held([&, replace = files.replace](const fs::path& p, std::string_view b) {
                               {
                                   std::lock_guard lock(mutex);
                                   ++replaces;
                               }
                               return replace(p, b);
                           })};
    // Built directly rather than through open, so that the wrapped writes can be passed in.
    auto log = std::make_shared<ChatLog>(dir / "daemon" / "chat.jsonl", std::move(writes));
    ASSERT_EQ(log->load().size(), ChatLog::kKept);

    auto appended = std::async(std::launch::async, [&] {
        for (int i = 790; i <= 1000; ++i) log->append(message(i));
        return std::this_thread::get_id();
    });
    // The 30 seconds are a limit for failure, not a delay: a run of 211 queued appends should end
    // long before that.
    ASSERT_EQ(appended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "an append waited for the disk";
    const std::thread::id caller = appended.get();
    EXPECT_EQ(lines_in(dir / "daemon" / "chat.jsonl"), 789u) << "nothing is written while the disk is held";

    let_go.set_value();
    // 789 + 11 reach 800 and compact to 200; the other 200 follow.
    EXPECT_EQ(log->count(), 400u);
    const auto kept = log->load();
    ASSERT_EQ(kept.size(), ChatLog::kKept);
    // The load returns messages 801 to 1000, so nothing was lost or reordered on either side of
    // the compaction.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].body, "body " + std::to_string(801 + i));
    EXPECT_EQ(lines_in(dir / "daemon" / "chat.jsonl"), 400u);
    std::lock_guard lock(mutex);
    // Only message 800 reaches the limit; after it the file grows from 200 to 400 lines, well
    // below the next compaction.
    EXPECT_EQ(replaces, 1);
    EXPECT_EQ(writers.size(), 1u) << "one thread writes";
    EXPECT_FALSE(writers.contains(caller)) << "the caller wrote itself";
    EXPECT_FALSE(writers.contains(std::this_thread::get_id()));
}

// Dropping the log writes what was still queued.
TEST(ChatLogThread, TheLastLinesAreWrittenWhenTheLogGoes) {
    testing_support::TempDir dir{"chat-log-drop"};
    {
        // The inner block ends the log's life before the file is read. There is no flush here, so
        // the destructor has to write whatever is still queued.
        auto log = *ChatLog::open(dir / "daemon");
        for (int i = 1; i <= 50; ++i) log->append(message(i));
    }
    std::string want;
    for (int i = 1; i <= 50; ++i) want += line_of(i);
    EXPECT_EQ(dir.read("daemon/chat.jsonl"), want);
}

} // namespace
