#include "pty/local_session.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "vt/requests.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tallowin::pty {
namespace {

// Hands the consumer every block that waits, in order, with the scanner's look
// at it. Returns once the reader has ended and all is parsed, or the consumer
// stops. The scan is made here, not on the reader: the reader is what the
// shell waits for, and in a flood the scan's digest would take a fifth of it.
void parse_blocks(BlockQueue& parse, const OutputConsumer& consumer, const OutputScanner& scanner) {
    std::vector<OutputBlock> blocks;
    while (parse.take_all(blocks)) {
        for (OutputBlock& block : blocks) {
            OutputScan scan = scanner ? scanner(block.text()) : OutputScan{};
            scan.quiet = block.quiet;
            if (!consumer(block.text(), std::move(scan))) return;
        }
        parse.give_back(blocks);
    }
}

// Reads into blocks for the parsing thread: a block goes when it is nearly full
// or `gather` after its first byte, whichever comes first, and with the first
// read after input was written, or that ends with a request the program waits
// to have answered (where the cursor is, say); while nothing is read, nothing
// waits. When the output pauses for `kOutputPause` after a block, an empty
// block marked quiet tells the parser so.
void read_blocks(platform::PtyReader& reader, BlockQueue& parse, std::chrono::microseconds gather,
                 const std::atomic<std::uint64_t>& inputs_written) {
    using Clock = std::chrono::steady_clock;
    // Below this a read would come up short.
    constexpr std::size_t kMinRead = 4096;
    auto send = [&](OutputBlock& block, bool quiet) {
        block.quiet = quiet;
        return parse.push(std::move(block));
    };
    OutputBlock block = parse.empty_block();
    Clock::time_point due{};
    bool since_pause = false; // a block went since the output last paused
    std::uint64_t inputs_answered = 0;
    while (true) {
        base::Result<std::optional<std::size_t>> n;
        if (block.used > 0) {
            n = reader.read_for(block.free_space(),
                                std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()));
        } else if (since_pause) {
            n = reader.read_for(block.free_space(), kOutputPause);
            if (n && !n->has_value()) {
                since_pause = false;
                if (!send(block, true)) return;
                block = parse.empty_block();
                continue;
            }
        } else if (auto read = reader.read(block.free_space())) {
            n = *read;
        } else {
            n = std::unexpected(std::move(read.error()));
        }
        if (!n) {
            base::log::debug("tallowin::pty", "pty reader closed: {}", n.error().message);
            break;
        }
        if (*n == 0) break;
        const auto now = Clock::now();
        if (block.used == 0) due = now + gather;
        if (n->has_value()) block.used += **n;
        // A flood typed into still joins its reads: only one after each write goes early.
        const std::uint64_t inputs = inputs_written.load(std::memory_order_acquire);
        const bool echo = n->has_value() && inputs != std::exchange(inputs_answered, inputs);
        const bool asks = n->has_value() && vt::ends_with_request(block.text());
        if (!n->has_value() || block.free_space().size() < kMinRead || now >= due || echo || asks) {
            if (!send(block, false)) return;
            block = parse.empty_block();
            since_pause = true;
        }
    }
    // The last bytes, before the end is told.
    if (block.used > 0) send(block, true);
}

} // namespace

base::Result<std::unique_ptr<LocalSession>> LocalSession::spawn(const platform::ShellCommand& shell,
                                                                const std::optional<std::filesystem::path>& cwd,
                                                                platform::PtySize size, RepaintHook repaint,
                                                                OutputConsumer consumer, OutputScanner scanner,
                                                                std::function<void()> stop_consumer,
                                                                std::chrono::microseconds gather) {
    platform::PtyCommand command{
        shell.program, shell.args, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, cwd};
    auto process = TALLOWIN_TRY(platform::PtyProcess::spawn(command, size));
    std::unique_ptr<LocalSession> session(
        new LocalSession(std::move(process.writer), std::move(process.master), process.child.pid()));
    session->stop_consumer_ = std::move(stop_consumer);

    const bool parsed = static_cast<bool>(consumer);
    // The session waits for the reader and the parser as it goes: the reader
    // ends when the session lets go or the parsing stops, the parser when the
    // reader has ended and all it read is parsed, or the consumer is stopped.
    // The waiter is left to end with the shell: it holds only the child.
    if (consumer) {
        try {
            session->parser_ =
                base::spawn_named("tallowin-pty-parser", [parse = session->parse_, closed = session->closed_, repaint,
                                                          consumer = std::move(consumer),
                                                          scanner = std::move(scanner)](std::stop_token) mutable {
                    parse_blocks(*parse, consumer, scanner);
                    // Wakes a reader waiting to hand over more.
                    parse->close();
                    closed->store(true);
                    if (repaint) repaint();
                });
        } catch (const std::system_error& e) {
            return base::fail(fmt::format("the output parsing thread could not start: {}", e.what()));
        }
    }
    try {
        session->reader_ =
            base::spawn_named("tallowin-pty-reader", [reader = std::move(process.reader), output = session->output_,
                                                      parse = session->parse_, closed = session->closed_,
                                                      pending = session->repaint_pending_, repaint = std::move(repaint),
                                                      parsed, gather,
                                                      input = session->input_](std::stop_token) mutable {
                if (parsed) {
                    // The parser sets the closed notice once it has parsed the last block.
                    read_blocks(reader, *parse, gather, input->written);
                    parse->close();
                    return;
                }
                while (true) {
                    Chunk chunk(kReadBytes);
                    auto n = reader.read(chunk);
                    if (!n) {
                        base::log::debug("tallowin::pty", "pty reader closed: {}", n.error().message);
                        break;
                    }
                    if (*n == 0) break;
                    chunk.resize(*n);
                    if (!output->send(std::move(chunk))) break;
                    if (repaint && !pending->exchange(true)) repaint();
                }
                closed->store(true);
                if (repaint) repaint();
            });
    } catch (const std::system_error& e) {
        return base::fail(fmt::format("the output reader thread could not start: {}", e.what()));
    }
    try {
        base::spawn_named("tallowin-pty-waiter", [child = std::move(process.child)](std::stop_token) mutable {
            [[maybe_unused]] auto status = child.wait();
        }).detach();
    } catch (const std::system_error& e) {
        // The session goes, so the reader stops and the terminal hangs up.
        return base::fail(fmt::format("the shell's waiter thread could not start: {}", e.what()));
    }
    return session;
}

std::optional<Chunk> LocalSession::try_output() {
    if (auto chunk = output_->try_recv()) return chunk;
    // Cleared before looking again: a chunk sent after this asks for a new frame.
    repaint_pending_->store(false);
    return output_->try_recv();
}

LocalSession::~LocalSession() {
    // A reader waiting on a full channel wakes and stops; one waiting on the
    // terminal wakes when the writer here and the master below are released,
    // and both threads are joined after them.
    output_->close();
    parse_->close();
    if (stop_consumer_) stop_consumer_();
    std::lock_guard lock(input_->mutex);
    input_->writer.reset();
    input_->pending.clear();
}

void LocalSession::Input::write(std::string_view bytes) {
    if (!writer) return;
    if (pending.size() + bytes.size() > kMaxPendingInput) {
        base::log::debug("tallowin::pty", "pty write failed: {}", "the shell is not reading its input; bytes dropped");
        return;
    }
    pending.append(bytes);
    flush();
}

void LocalSession::Input::flush() {
    while (writer && !pending.empty()) {
        // Counted first: the terminal may echo before the write returns.
        written.fetch_add(1, std::memory_order_release);
        auto n = writer->write_some(pending);
        if (!n) {
            base::log::debug("tallowin::pty", "pty write failed: {}", n.error().message);
            pending.clear();
            return;
        }
        if (*n == 0) return;
        pending.erase(0, *n);
    }
}

void LocalSession::write(std::string_view bytes) {
    std::lock_guard lock(input_->mutex);
    input_->write(bytes);
}

void LocalSession::flush_input() {
    std::lock_guard lock(input_->mutex);
    input_->flush();
}

std::size_t LocalSession::pending_input() const {
    std::lock_guard lock(input_->mutex);
    return input_->pending.size();
}

std::function<bool(std::string_view)> LocalSession::writer() const {
    return [input = input_](std::string_view bytes) {
        std::lock_guard lock(input->mutex);
        input->write(bytes);
        return input->pending.empty();
    };
}

void LocalSession::resize(platform::PtySize size) {
    if (auto r = master_.resize(size); !r) base::log::warn("tallowin::pty", "pty resize failed: {}", r.error().message);
}

} // namespace tallowin::pty
