/*
 * Starts named threads and measures the stack left on the current one. Threads that need a stack
 * size go through create_thread, which passes a heap-allocated Start to start_thread; that names
 * the thread and runs the body. start_named wraps the handle in a JoinedThread, run_named_joined
 * also waits on it, and the detached form returns no handle.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <memory>
#include <utility>
#include <system_error>

namespace base {
namespace {
thread_local std::string g_thread_name; // per-thread, not shared state

// The low end of the calling thread's stack; asked once per thread.
uintptr_t stack_low_end() {
    thread_local uintptr_t low = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t(0);
        void* addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        return reinterpret_cast<uintptr_t>(addr);
    }();
    return low;
}
} // namespace

size_t stack_left(const void* here) {
    uintptr_t sp = reinterpret_cast<uintptr_t>(here);
    uintptr_t low = stack_low_end();
    // Unknown bounds (never seen on Linux) count as plenty, as they did before.
    if (low == 0) return SIZE_MAX;
    // The stack grows downwards, so the distance to its low end is what is left. An address at or
    // below that end gives 0 instead of wrapping.
    return sp > low ? sp - low : 0;
}

void set_current_thread_name(std::string_view name) {
    g_thread_name = std::string(name);
    // Linux allows 16 bytes with the terminating null and refuses a longer name outright, so it is
    // cut first.
    std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return g_thread_name; }

std::jthread spawn_named(std::string name, std::function<void(std::stop_token)> body) {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
        // Has to run on the new thread, because the setter names its caller and the full name is
        // thread-local.
        set_current_thread_name(name);
        body(stop);
    });
}

namespace {
struct Start {
    std::string name;
    std::function<void()> body;
};

void* start_thread(void* arg) {
    // Takes ownership first, so the Start is freed when this function ends.
    std::unique_ptr<Start> s(static_cast<Start*>(arg));
    set_current_thread_name(s->name);
    s->body();
    return nullptr;
}

// Starts `start` on a thread with its own stack; on success the thread owns it.
int create_thread(pthread_t& id, std::unique_ptr<Start>& start, std::size_t stack_bytes, bool detached) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return e;
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int e = pthread_attr_setstacksize(&attr, stack_bytes);
    if (e == 0) e = pthread_create(&id, &attr, start_thread, start.get());
    pthread_attr_destroy(&attr);
    // Released only on success, when the new thread may already have freed the Start, so it must
    // not be read here. On failure the caller's pointer still owns it.
    if (e == 0) (void)start.release();
    return e;
}
} // namespace

std::expected<void, std::string> spawn_named(std::string name, std::size_t stack_bytes, std::function<void()> body) {
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_t id{};
    if (int e = create_thread(id, start, stack_bytes, true); e != 0)
        return std::unexpected(std::generic_category().message(e));
    return {};
}

// The handle is stored as a uint64_t in JoinedThread, so it has to fit.
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

JoinedThread::JoinedThread(JoinedThread&& other) noexcept
    : m_id(other.m_id), m_started(std::exchange(other.m_started, false)) {}

JoinedThread& JoinedThread::operator=(JoinedThread&& other) noexcept {
    if (this != &other) {
        // Waits for the thread held so far, whose handle would otherwise be lost; the assignment
        // can therefore block.
        join();
        m_id = other.m_id;
        m_started = std::exchange(other.m_started, false);
    }
    return *this;
}

void JoinedThread::join() {
    if (!m_started) return;
    // Cleared so that a later call or the destructor does not join the same handle twice.
    m_started = false;
    pthread_join(pthread_t(m_id), nullptr);
}

std::expected<JoinedThread, std::string> start_named(std::string name, std::size_t stack_bytes,
                                                     std::function<void()> body) {
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_t id{};
    if (int e = create_thread(id, start, stack_bytes, false); e != 0)
        return std::unexpected(std::generic_category().message(e));
    JoinedThread t;
    t.m_id = uint64_t(id);
    t.m_started = true;
    return t;
}

std::expected<void, std::string> run_named_joined(std::string name, std::size_t stack_bytes,
                                                  std::function<void()> body) {
    auto started = start_named(std::move(name), stack_bytes, std::move(body));
    if (!started) return std::unexpected(std::move(started).error());
    started->join();
    return {};
}

} // namespace base
