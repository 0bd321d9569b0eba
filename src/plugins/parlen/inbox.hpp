#pragma once
// What in chat waits for the operator: unread @-mentions, conversations
// with unread messages, threads with unread replies and unread mail, read
// at once on four threads. Clears nothing.

#include "plugins/parlen/api.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace tallowin::plugins::parlen {

// One read on a thread of its own; a read that throws, or whose thread
// cannot start, ends as "the read stopped unexpectedly".
template <class T> class Worker {
  public:
    using Result = std::expected<T, std::string>;
    explicit Worker(std::function<Result()> read) {
        try {
            worker_ = std::jthread([this, read = std::move(read)] {
                try {
                    result_ = read();
                } catch (...) {
                    result_.reset();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() = default;

    // Waits for the read (without a limit: each request has its own).
    [[nodiscard]] Result join() {
        if (worker_.joinable()) worker_.join();
        if (!result_) return std::unexpected(std::string("the read stopped unexpectedly"));
        return std::move(*result_);
    }

  private:
    std::optional<Result> result_; // written by the worker only, read after its join
    std::jthread worker_;
};

[[nodiscard]] std::expected<std::string, std::string> inbox(const ParlenApi& api, std::uint64_t limit);

} // namespace tallowin::plugins::parlen
