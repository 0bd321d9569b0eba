#pragma once
// A shell on a local pseudo-terminal, as a terminal tab holds it: the output
// chunks its reader thread sends, the closed notice, and non-blocking input.

#include "base/channel.hpp"
#include "base/error.hpp"
#include "platform/pty.hpp"
#include "platform/shell.hpp"
#include "pty/block_queue.hpp"
#include "pty/types.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallowin::pty {

// One read of the shell's output.
inline constexpr std::size_t kReadBytes = 8192;
// A block of output handed to the parsing thread: large, so a flood costs few
// wake-ups and few turns of the grid's lock. The terminal gives a few KiB a
// read, so the reader joins reads into a block.
inline constexpr std::size_t kParseBlockBytes = 128u << 10;
// A block is handed over once this long has passed since its first byte, full
// or not, so a short output is drawn within a frame. One read after input was
// written goes at once: it holds the echo the user waits for; so does one that
// ends with a request (where the cursor is, say): its program waits for the answer.
inline constexpr std::chrono::microseconds kParseGatherTime{1000};
// Output that stops this long is taken to have paused: the parser is told, so
// a tab that floods gets its last screen drawn at once.
inline constexpr std::chrono::milliseconds kOutputPause{8};
// Chunks waiting for the window thread; when full the reader waits, so the shell
// waits too and nothing is lost (2 MiB at most).
inline constexpr std::size_t kOutputChunks = 256;
// Blocks waiting for the parsing thread (2 MiB at most); when full the reader
// waits, and with it the shell.
inline constexpr std::size_t kParseBlocks = 16;
// Input the shell has not taken yet (a paste into a program that does not read).
inline constexpr std::size_t kMaxPendingInput = 16u << 20;

class LocalSession {
  public:
    // Starts `shell` on a new pseudo-terminal with TERM and COLORTERM set, in
    // `cwd` when given, and starts the "tallowin-pty-reader" and
    // "tallowin-pty-waiter" threads. With a `consumer`, a
    // "tallowin-pty-parser" thread hands it what the reader read, joined into
    // blocks of up to `kParseBlockBytes` (each handed over within `gather` of
    // its first byte, or at once after input or when it ends with a request
    // the terminal answers), and both stop when it returns
    // false; the shell writes on while a block is parsed. A `scanner` scans
    // each block on the parsing thread, in order, and its scan goes with the
    // block to the consumer (an empty scan without one). Without a consumer the
    // blocks wait for `try_output`, and `repaint` is called after a chunk when
    // no earlier request is still unanswered. Either way `repaint` is called
    // once the reader has stopped and what it read is parsed.
    // Dropping the session calls `stop_consumer`, so that a consumer waiting on
    // something of its own returns, and waits for the reader and the parser.
    [[nodiscard]] static base::Result<std::unique_ptr<LocalSession>>
    spawn(const platform::ShellCommand& shell, const std::optional<std::filesystem::path>& cwd, platform::PtySize size,
          RepaintHook repaint, OutputConsumer consumer = {}, OutputScanner scanner = {},
          std::function<void()> stop_consumer = {}, std::chrono::microseconds gather = kParseGatherTime);

    LocalSession(const LocalSession&) = delete;
    LocalSession& operator=(const LocalSession&) = delete;
    // Stops the reader, which hangs the terminal up, and the parser, and waits
    // for both to end. Never waits for the shell.
    ~LocalSession();

    [[nodiscard]] std::optional<Chunk> try_output();
    // True once the reader has stopped (end of output, error, or released)
    // and, with a consumer, all it read is parsed.
    [[nodiscard]] bool closed_notice() const { return closed_->load(); }
    [[nodiscard]] std::optional<std::uint32_t> pid() const { return pid_; }

    // Queues the bytes and writes what the terminal takes now; the rest goes
    // with later writes or `flush_input`. Never blocks the caller. Failures
    // are logged at debug level ("pty write failed: …"). From any thread: the
    // parsing thread answers the program's queries this way.
    void write(std::string_view bytes);
    void flush_input();
    [[nodiscard]] std::size_t pending_input() const;
    // `write` for a thread that may outlive the session: once the session is
    // dropped it writes nothing. It returns whether nothing is left waiting.
    [[nodiscard]] std::function<bool(std::string_view)> writer() const;

    void resize(platform::PtySize size);
    [[nodiscard]] bool echo_on() const { return master_.echo_on(); }

    // How many chunks wait (for tests and meters), for the window thread or,
    // with a consumer, blocks for the parsing thread.
    [[nodiscard]] std::size_t waiting_chunks() const { return output_->size() + parse_->waiting_blocks(); }

  private:
    // What goes to the shell, shared with the threads that write it.
    struct Input {
        std::mutex mutex;
        // Dropped with the session, so the terminal hangs up even while a
        // thread still holds this.
        std::optional<platform::PtyWriter> writer;
        std::string pending;
        // Counts the writes to the terminal, for the reader to tell an echo.
        std::atomic<std::uint64_t> written{0};

        void write(std::string_view bytes);
        void flush();
    };

    LocalSession(platform::PtyWriter writer, platform::PtyMaster master, std::uint32_t pid)
        : master_(std::move(master)), pid_(pid) {
        input_->writer.emplace(std::move(writer));
    }

    // First, so joined last: the reader wakes once the writer and master go.
    std::jthread parser_;
    std::jthread reader_;
    std::function<void()> stop_consumer_;

    base::ChannelPtr<Chunk> output_ = base::make_channel<Chunk>(kOutputChunks);
    // From the reader to the parsing thread, when there is a consumer.
    std::shared_ptr<BlockQueue> parse_ = std::make_shared<BlockQueue>(kParseBlockBytes, kParseBlocks);
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    // A repaint was asked for and the window has not drained the channel since:
    // the reader asks again only after the window found it empty.
    std::shared_ptr<std::atomic<bool>> repaint_pending_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Input> input_ = std::make_shared<Input>();
    platform::PtyMaster master_;
    std::optional<std::uint32_t> pid_;
};

} // namespace tallowin::pty
