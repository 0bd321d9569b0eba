#pragma once
// The worker that compresses and writes scrollback files, so the window thread
// only renders text. Jobs run in the order they were handed over; the clean-up
// of a job runs after its writes.

#include "base/channel.hpp"
#include "scrollback/files.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallowin::scrollback {

struct Job {
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    // Keys whose files stay (open and recently closed tabs).
    std::vector<std::string> keep;
};

class Saver {
public:
    // `scrollback_dir`: the folder to clean and register in; none writes
    // nothing and cleans nothing.
    explicit Saver(std::optional<std::filesystem::path> scrollback_dir);
    ~Saver();
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    void submit(Job job);
    // Waits until every job handed over so far is done.
    void wait_idle();
    // Waits at most until the deadline; true when everything was done.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

private:
    void run(const std::stop_token& stop);
    void perform(Job& job);

    std::optional<std::filesystem::path> dir_;
    std::optional<Owner> owner_;
    base::Channel<Job> jobs_{16};
    std::mutex mutex_;
    std::condition_variable done_cv_;
    std::uint64_t submitted_ = 0;
    std::uint64_t finished_ = 0;
    std::jthread thread_;
};

}  // namespace tallowin::scrollback
