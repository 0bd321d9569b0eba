#include "pty/local_session.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tallowin::pty {

base::Result<std::unique_ptr<LocalSession>> LocalSession::spawn(const platform::ShellCommand& shell,
                                                                const std::optional<std::filesystem::path>& cwd,
                                                                platform::PtySize size, RepaintHook repaint,
                                                                OutputConsumer consumer) {
    platform::PtyCommand command{
        shell.program, shell.args, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, cwd};
    auto process = TALLOWIN_TRY(platform::PtyProcess::spawn(command, size));
    std::unique_ptr<LocalSession> session(
        new LocalSession(std::move(process.writer), std::move(process.master), process.child.pid()));

    // Detached: the window thread never waits for either. The reader ends when
    // the session lets go; the waiter when the shell ends.
    try {
        base::spawn_named("tallowin-pty-reader", [reader = std::move(process.reader), output = session->output_,
                                                  closed = session->closed_, pending = session->repaint_pending_,
                                                  repaint = std::move(repaint),
                                                  consumer = std::move(consumer)](std::stop_token) mutable {
            if (consumer) {
                Chunk block(kParseReadBytes);
                while (true) {
                    auto n = reader.read(block);
                    if (!n) {
                        base::log::debug("tallowin::pty", "pty reader closed: {}", n.error().message);
                        break;
                    }
                    if (*n == 0) break;
                    if (!consumer({reinterpret_cast<const char*>(block.data()), *n})) break;
                }
                closed->store(true);
                if (repaint) repaint();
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
        }).detach();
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
    // terminal wakes when the writer and master below are released.
    output_->close();
}

void LocalSession::write(std::string_view bytes) {
    if (pending_.size() + bytes.size() > kMaxPendingInput) {
        base::log::debug("tallowin::pty", "pty write failed: {}", "the shell is not reading its input; bytes dropped");
        return;
    }
    pending_.append(bytes);
    flush_input();
}

void LocalSession::flush_input() {
    while (!pending_.empty()) {
        auto n = writer_.write_some(pending_);
        if (!n) {
            base::log::debug("tallowin::pty", "pty write failed: {}", n.error().message);
            pending_.clear();
            return;
        }
        if (*n == 0) return;
        pending_.erase(0, *n);
    }
}

void LocalSession::resize(platform::PtySize size) {
    if (auto r = master_.resize(size); !r) base::log::warn("tallowin::pty", "pty resize failed: {}", r.error().message);
}

} // namespace tallowin::pty
