// A built-in machine run as a console tile runs it (its driver thread, its
// channels, its disk under the machines folder), with the tile's keys read
// from stdin and what its console says written to stdout: a process that
// tests and benchmarks can kill at any moment.
//
//   machine_console_host <machines folder> <name>
//
// It ends when stdin closes, the machine let go and its disk flushed.

#include "machines/leaving_drivers.hpp"
#include "machines/local_machine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <cerrno>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace machines = tallowin::machines;

// Repaints the driver asks for: the writer sleeps until one comes.
class Repaints {
  public:
    void note() {
        {
            const std::lock_guard held(lock_);
            ++count_;
        }
        told_.notify_all();
    }
    void wait(std::uint64_t& seen, std::chrono::milliseconds most) {
        std::unique_lock held(lock_);
        told_.wait_for(held, most, [&] { return count_ != seen; });
        seen = count_;
    }

  private:
    std::mutex lock_;
    std::condition_variable told_;
    std::uint64_t count_ = 0;
};

bool write_all(int fd, const std::byte* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: machine_console_host <machines folder> <name>\n", stderr);
        return 2;
    }
    machines::DriverConfig config;
    config.name = argv[2];
    config.machines_dir = argv[1];
    config.source = machines::BuiltinSource::of_this_build();
    auto repaints = std::make_shared<Repaints>();
    auto machine = machines::LocalMachine::open(std::move(config), [repaints] { repaints->note(); });

    // The handle is a tile's, used from one thread at a time: the keys and
    // the output loop take turns.
    std::mutex handle;
    auto open = std::make_shared<std::atomic<bool>>(true);
    std::thread keys([&machine, &handle, open, repaints] {
        char buf[4096];
        for (;;) {
            const ssize_t got = ::read(0, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            const std::lock_guard held(handle);
            machine->write(std::string_view(buf, static_cast<std::size_t>(got)));
        }
        open->store(false);
        repaints->note();
    });
    std::uint64_t seen = 0;
    // A reader that went away gets nothing more; the host still ends with stdin.
    bool writing = true;
    while (open->load()) {
        for (;;) {
            std::optional<tallowin::pty::Chunk> chunk;
            {
                const std::lock_guard held(handle);
                chunk = machine->try_output();
            }
            if (!chunk) break;
            writing = writing && write_all(1, chunk->data(), chunk->size());
        }
        repaints->wait(seen, 100ms);
    }
    keys.join();
    machine.reset();
    return machines::wait_for_drivers(30s) ? 0 : 1;
}
