/*
 * Runs real programs on pseudo-terminals and checks output, input, window size, exit status, start
 * errors, hang-up and echo. `spawn_sh` starts a script on a terminal of 30 rows and 100 columns,
 * and `read_all` gathers what it prints. Tests that read to the end wait for the child on a second
 * thread, or have waited for it beforehand. A time limit on a future turns a reader or child that
 * never ends into a failed check.
 */
#include "platform/pty.hpp"

#include "platform/tests/support.hpp"

#include <future>

namespace tallowin::platform {
namespace {

using testing::EnvVar;
using testing::TempDir;

// Everything the reader yields until its end, and whether it ended cleanly.
std::string read_all(PtyReader& reader) {
    std::string out;
    std::byte buffer[8192];
    while (true) {
        auto n = reader.read(buffer);
        // A read error and a read of zero bytes stop the loop alike; the text gathered so far is
        // returned in both cases.
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

PtyProcess spawn_sh(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {},
                    std::optional<std::filesystem::path> cwd = {}) {
    auto p = PtyProcess::spawn(PtyCommand{"/bin/sh", {"-c", script}, std::move(env), std::move(cwd)}, {30, 100});
    // ASSERT cannot be used in a function that returns a value, so a failed start throws, and the
    // test fails with the message.
    if (!p) throw std::runtime_error(p.error().message);
    return std::move(*p);
}

TEST(Pty, OutputEndsWhenTheProgramEnds) {
    auto p = spawn_sh("printf abc; exit 3");
    auto waiter = std::async(std::launch::async, [&] { return p.child.wait(); });
    EXPECT_EQ(read_all(p.reader), "abc");
    EXPECT_EQ(waiter.get(), 3);
}

TEST(Pty, EnvironmentFolderAndSize) {
    TempDir dir;
    // Set in the test's own process, this shows that the child inherits the environment and that
    // the listed pairs are added to it.
    EnvVar kept("TALLOWIN_PTY_TEST", "kept");
    auto p = spawn_sh("echo \"$TERM $COLORTERM $TALLOWIN_PTY_TEST\"; pwd; stty size",
                      {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, dir.path());
    auto waiter = std::async(std::launch::async, [&] { return p.child.wait(); });
    // The terminal turns each `\n` of the output into `\r\n`; `stty size` prints rows, then
    // columns.
    EXPECT_EQ(read_all(p.reader), "xterm-256color truecolor kept\r\n" + dir.path().string() + "\r\n30 100\r\n");
    EXPECT_EQ(waiter.get(), 0);
}

TEST(Pty, ResizeReachesTheProgram) {
    // `read line` holds the script until the newline is written, so `stty` runs only after the
    // resize.
    auto p = spawn_sh("read line; stty size");
    ASSERT_TRUE(p.master.resize({40, 120}));
    EXPECT_EQ(p.master.size(), (PtySize{40, 120}));
    ASSERT_EQ(p.writer.write_some("\n"), 1u);
    auto waiter = std::async(std::launch::async, [&] { return p.child.wait(); });
    // The output also holds the echo of the newline, so the size is searched for and not compared
    // whole.
    EXPECT_NE(read_all(p.reader).find("40 120"), std::string::npos);
    EXPECT_EQ(waiter.get(), 0);
}

TEST(Pty, StartFailuresAreErrors) {
    TempDir dir;
    struct Case {
        PtyCommand command;
        std::string message;
    };
    // The three cases fail in different places: a full path that does not exist, a bare name that
    // PATH does not hold, and a start folder that cannot be entered.
    const Case cases[] = {
        {{"/nonexistent/prog", {}, {}, {}}, "could not start `/nonexistent/prog`: No such file or directory"},
        {{"tallowin-no-such-program", {}, {}, {}}, "could not start `tallowin-no-such-program`: it is not on PATH"},
        {{"/bin/sh", {}, {}, dir.path() / "missing"},
         "could not enter `" + (dir.path() / "missing").string() + "`: No such file or directory"},
    };
    for (const auto& c : cases) {
        // The failure comes back from `spawn` itself, so a caller need not guess it from a child's
        // exit status.
        auto p = PtyProcess::spawn(c.command, {30, 100});
        ASSERT_FALSE(p) << c.message;
        EXPECT_EQ(p.error().message, c.message);
    }
}

// A background job keeps the terminal open, but the session ends with the shell.
TEST(Pty, BackgroundJobDoesNotKeepTheSessionAlive) {
    // `sleep` holds the terminal for 30 seconds. A reader that waited for all its users to leave
    // would overrun the 10-second limit below.
    auto p = spawn_sh("sleep 30 & echo started");
    auto waiter = std::async(std::launch::async, [&] { return p.child.wait(); });
    auto output = std::async(std::launch::async, [&] { return read_all(p.reader); });
    // If this fails, the futures' destructors still wait for their threads, so the test returns
    // only once those finish.
    ASSERT_EQ(output.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(output.get(), "started\r\n");
    EXPECT_EQ(waiter.get(), 0);
}

// A read with a time limit gives what is there, none once the program is
// quiet for that long, and the end once it has ended.
TEST(Pty, ReadForWaitsOnlyAsLongAsAsked) {
    // After `abc` the script sits in `read line`, alive but silent, which is the state the short
    // wait needs.
    auto p = spawn_sh("printf abc; read line; printf done");
    std::byte buffer[64];
    std::string out;
    // The three bytes may come in several pieces, so they are gathered until complete.
    while (out.size() < 3) {
        auto n = p.reader.read_for(buffer, std::chrono::seconds(30));
        // Three layers: no error, then bytes or the end rather than a timeout, then a count above
        // zero, as zero means the end.
        ASSERT_TRUE(n && *n && **n > 0);
        out.append(reinterpret_cast<const char*>(buffer), **n);
    }
    EXPECT_EQ(out, "abc");
    const auto start = std::chrono::steady_clock::now();
    // Silence for the whole time gives a success without a count, which is distinct from the zero
    // that marks the end.
    auto quiet = p.reader.read_for(buffer, std::chrono::milliseconds(50));
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(*quiet) << "bytes came from a program waiting for input";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    ASSERT_TRUE(p.writer.write_some("x\n"));
    auto waiter = std::async(std::launch::async, [&] { return p.child.wait(); });
    // The echoed line and "done", then the end.
    out.clear();
    while (true) {
        auto n = p.reader.read_for(buffer, std::chrono::seconds(30));
        ASSERT_TRUE(n && *n) << "no end within the wait";
        if (**n == 0) break;
        out.append(reinterpret_cast<const char*>(buffer), **n);
    }
    // The terminal echoes the typed line as `x\r\n`; `done` is printed without a newline.
    EXPECT_EQ(out, "x\r\ndone");
    EXPECT_EQ(waiter.get(), 0);
}

// Letting go of the writer and master ends the reader and hangs the terminal up.
TEST(Pty, ReleasingTheWindowSideHangsUp) {
    // Without arguments `cat` reads the terminal and would not end by itself, so only the hang-up
    // can finish it.
    auto p = PtyProcess::spawn(PtyCommand{"/bin/cat", {}, {}, {}}, {30, 100});
    ASSERT_TRUE(p);
    auto waiter = std::async(std::launch::async, [&] { return p->child.wait(); });
    auto output = std::async(std::launch::async, [&] { return read_all(p->reader); });
    { [[maybe_unused]] auto writer = std::move(p->writer); [[maybe_unused]] auto master = std::move(p->master); }
    ASSERT_EQ(output.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The reader's copy goes with it; then cat sees the hang-up.
    { [[maybe_unused]] auto reader = std::move(p->reader); }
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Death by a signal is reported as 128 plus its number, so SIGHUP, which is 1, gives 129.
    EXPECT_EQ(waiter.get(), 128 + SIGHUP);
}

// A program that does not read fills the terminal's input buffer; writing then
// accepts nothing more but returns at once.
TEST(Pty, WriterNeverBlocksOnAStalledProgram) {
    auto p = spawn_sh("stty raw; sleep 30");
    std::string chunk(4096, 'x');
    std::size_t total = 0;
    // The loop is bounded at 10,000 chunks of 4096 bytes, about 41 MB. A writer that took
    // everything would reach that total and fail the upper check instead of running forever.
    for (int i = 0; i < 10'000; ++i) {
        auto n = p.writer.write_some(chunk);
        ASSERT_TRUE(n);
        // Zero bytes accepted means the buffer is full for now; it is not an error.
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, 10'000u * chunk.size());
    ::kill(static_cast<pid_t>(p.child.pid()), SIGKILL);
    // The kill above saves waiting out the `sleep`; SIGKILL is 9, so the status is 137.
    EXPECT_EQ(p.child.wait(), 128 + SIGKILL);
}

TEST(Pty, WritingAfterTheProgramEndedFails) {
    auto p = spawn_sh("exit 0");
    // Waiting first makes sure that the program is gone before anything is written.
    EXPECT_EQ(p.child.wait(), 0);
    EXPECT_EQ(read_all(p.reader), "");
    auto n = p.writer.write_some("ls\n");
    ASSERT_FALSE(n);
    // The system's text for EIO.
    EXPECT_EQ(n.error().message, "Input/output error");
}

} // namespace
} // namespace tallowin::platform

namespace tallowin::platform {
namespace {

TEST(Pty, EchoOffWhileAProgramReadsAPassword) {
    auto p = PtyProcess::spawn(PtyCommand{"/bin/bash", {"--norc", "--noprofile", "-c", "echo ready; read -s x; echo done"}, {}, {}},
                               {30, 100});
    ASSERT_TRUE(p);
    std::byte buffer[256];
    std::string out;
    // Seeing `ready` proves bash has started, and matching on the gathered text copes with a word
    // split between reads.
    while (out.find("ready") == std::string::npos) {
        auto n = p->reader.read(buffer);
        ASSERT_TRUE(n && *n > 0);
        out.append(reinterpret_cast<const char*>(buffer), *n);
    }
    // `read -s` turns echo off right after "ready" is written.
    EXPECT_TRUE(testing::eventually([&] { return !p->master.echo_on(); }));
    // The newline completes the password, which lets the script go on to its end.
    ASSERT_TRUE(p->writer.write_some("secret\n"));
    EXPECT_EQ(p->child.wait(), 0);
    // Bash turns echo back on after `read -s`. The setting can still be asked for once the program
    // has ended, as the master is still held.
    EXPECT_TRUE(p->master.echo_on());
}


// bash's line editor turns echo off at its prompt and echoes by itself: that is
// not a password prompt.
TEST(Pty, LineEditorPromptIsNotAPasswordPrompt) {
    auto p = PtyProcess::spawn(PtyCommand{"/bin/bash", {"--norc", "--noprofile", "-i"}, {{"PS1", "prompt> "}}, {}},
                               {30, 100});
    ASSERT_TRUE(p);
    std::byte buffer[4096];
    std::string out;
    // Counts prompts from the start of all output so far, so 2 means two in total, the first
    // included. `at` moves only past a prompt that was found: one split between reads is still
    // matched when its rest arrives, and none is counted twice. A failed ASSERT leaves only this
    // lambda.
    auto read_until = [&](std::size_t prompts) {
        std::size_t seen = 0;
        for (std::size_t at = 0; seen < prompts;) {
            auto n = p->reader.read(buffer);
            ASSERT_TRUE(n && *n > 0);
            out.append(reinterpret_cast<const char*>(buffer), *n);
            for (std::size_t f; (f = out.find("prompt> ", at)) != std::string::npos; at = f + 1) ++seen;
        }
    };
    read_until(1);
    // Enter is sent as `\r`, the way a terminal sends the key.
    ASSERT_TRUE(p->writer.write_some("read -s x\r"));
    // `echo_on()` has to be false here but true at the prompt below, although the terminal's echo
    // is off in both.
    EXPECT_TRUE(testing::eventually([&] { return !p->master.echo_on(); }));
    ASSERT_TRUE(p->writer.write_some("secret\r"));
    read_until(2);
    // Asked five times over about 100 ms, since bash may still be changing the terminal's settings
    // just after the prompt appears.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(p->master.echo_on());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(p->writer.write_some("exit\r"));
    EXPECT_EQ(p->child.wait(), 0);
}

} // namespace
} // namespace tallowin::platform
