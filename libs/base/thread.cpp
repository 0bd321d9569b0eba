#include "base/thread.hpp"

#include <pthread.h>

namespace base {
namespace {
thread_local std::string g_thread_name; // per-thread, not shared state
}

void set_current_thread_name(std::string_view name) {
    g_thread_name = std::string(name);
    std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return g_thread_name; }

std::jthread spawn_named(std::string name, std::function<void(std::stop_token)> body) {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
        set_current_thread_name(name);
        body(stop);
    });
}

} // namespace base
