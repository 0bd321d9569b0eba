#pragma once
// Named threads: "tallowin-<role>" in logs; the OS name is cut to 15 bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace base {

// Names the calling thread (OS name cut to the 15-byte Linux limit).
void set_current_thread_name(std::string_view name);
// The full name given to the calling thread, or "" when none.
[[nodiscard]] std::string current_thread_name();

// Bytes of the calling thread's stack left below `here` (an address in the
// current frame), measured against the thread's real stack bounds.
[[nodiscard]] size_t stack_left(const void* here);

// A joining thread with a name.
[[nodiscard]] std::jthread spawn_named(std::string name, std::function<void(std::stop_token)> body);

// A detached thread with a name and a stack of `stack_bytes` (std::thread
// cannot set one); the system's sentence when it could not be started.
[[nodiscard]] std::expected<void, std::string> spawn_named(std::string name, std::size_t stack_bytes,
                                                           std::function<void()> body);

// A started thread that is joined, never detached: by join(), or when the
// value is dropped.
class JoinedThread {
  public:
    JoinedThread() = default;
    JoinedThread(JoinedThread&& other) noexcept;
    JoinedThread& operator=(JoinedThread&& other) noexcept;
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    ~JoinedThread() { join(); }
    // Waits for the thread's end; nothing when it was joined already.
    void join();
    [[nodiscard]] bool joinable() const { return m_started; }

  private:
    friend std::expected<JoinedThread, std::string> start_named(std::string, std::size_t, std::function<void()>);
    uint64_t m_id = 0; // the pthread_t
    bool m_started = false;
};

// Starts `body` on a new thread with a name and a stack of `stack_bytes`;
// the system's sentence when it could not be started, and `body` is dropped
// unrun then. `body` must not throw.
[[nodiscard]] std::expected<JoinedThread, std::string> start_named(std::string name, std::size_t stack_bytes,
                                                                 std::function<void()> body);

// Runs `body` on a new thread with a name and a stack of `stack_bytes`, and
// waits for it to end; the system's sentence when it could not be started.
// `body` must not throw: the thread cannot hand an exception back.
[[nodiscard]] std::expected<void, std::string> run_named_joined(std::string name, std::size_t stack_bytes,
                                                                std::function<void()> body);

} // namespace base
