#include "plugins/util/child.hpp"

#include "base/thread.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

namespace tallowin::plugins::util {
namespace {

using std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kScratchBytes = 8 * 1024;

// Keeps the first bytes up to the cap, then reads on into a scratch buffer so
// the child never blocks on a full pipe.
std::string drain(platform::OutputPipe pipe) {
    std::string kept;
    while (kept.size() < kMaxChildStreamBytes) {
        std::size_t old_size = kept.size();
        std::size_t want = std::min(kReadChunk, kMaxChildStreamBytes - old_size);
        std::size_t got = 0;
        kept.resize_and_overwrite(old_size + want, [&](char* data, std::size_t) {
            got = pipe.read({data + old_size, want});
            return old_size + got;
        });
        if (got == 0) return kept;
    }
    std::array<char, kScratchBytes> scratch;
    while (pipe.read(scratch) != 0) {
    }
    return kept;
}

// One stream's reader thread and the buffer it hands back when it ends.
struct Reader {
    std::future<std::string> result;
    std::jthread thread;

    explicit Reader(platform::OutputPipe pipe) {
        std::packaged_task<std::string()> task([pipe = std::move(pipe)]() mutable { return drain(std::move(pipe)); });
        result = task.get_future();
        try {
            thread = std::jthread([task = std::move(task)]() mutable {
                base::set_current_thread_name("plugin-child-pipe");
                task();
            });
        } catch (const std::system_error&) {
            // No thread: the task is gone and the stream reads as empty.
        }
    }

    [[nodiscard]] bool done_by(steady_clock::time_point deadline) const {
        return result.wait_until(deadline) == std::future_status::ready;
    }

    // What the reader gathered; empty when it failed.
    std::string take() {
        try {
            return result.get();
        } catch (const std::exception&) {
            return {};
        }
    }
};

// Everything one run owns. Leaving it raises the stop switch, then the members
// go in reverse order: the readers are joined, and a child the run has not
// collected is stopped and reaped.
struct Run {
    platform::CapturedProcess process;
    Reader out;
    Reader err;
    platform::StopSwitch stop;

    explicit Run(platform::StartedProcess started)
        : process(std::move(started.process)), out(std::move(started.out)), err(std::move(started.err)),
          stop(std::move(started.stop)) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { stop.raise(); }

    void stop_all() {
        process.kill_group();
        process.reap();
    }
};

std::string whole_seconds(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

} // namespace

base::Result<ChildOutput> run_child(const ChildCommand& command, std::chrono::milliseconds limit) {
    const std::string program = platform::text::to_valid_utf8(command.program);
    auto started = platform::start_captured(command);
    if (!started) {
        if (started.error().not_found) return base::fail(fmt::format("`{}` is not installed (or not on PATH)", program));
        return base::fail(fmt::format("could not start `{}`: {}", program, started.error().reason));
    }
    Run run(*std::move(started));
    const auto deadline = steady_clock::now() + limit;
    while (true) {
        auto status = run.process.try_wait();
        if (!status) {
            run.stop_all();
            return base::fail(fmt::format("waiting for `{}`: {}", program, status.error()));
        }
        if (*status) {
            // A descendant may hold the pipes open after the child is gone:
            // wait for the readers only as long as the deadline allows.
            bool drained = run.out.done_by(deadline) && run.err.done_by(deadline);
            if (drained) run.process.reap();
            else run.stop_all();
            run.stop.raise();
            return ChildOutput{run.out.take(), run.err.take(), **status};
        }
        if (steady_clock::now() >= deadline) {
            run.stop_all();
            return base::fail(fmt::format("`{}` did not finish within {}s and was stopped", program, whole_seconds(limit)));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace tallowin::plugins::util
