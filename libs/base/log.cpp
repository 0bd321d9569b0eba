#include "base/log.hpp"

#include "base/lasting.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <cctype>
#include <cstring>
#include <shared_mutex>
#include <csignal>
#include <exception>
#include <execinfo.h>
#include <unistd.h>
#include <vector>

namespace base::log {
namespace {

struct Directive {
    std::string target; // empty = default level
    Level level;
};

struct Slot {
    int id = 0;
    Listener listener;
    // Under State::calls_mutex: the calls running now, and whether it was
    // removed, after which none starts. Its owner may free what it writes to
    // once remove_listener returns.
    int calls = 0;
    bool removed = false;
};

struct State {
    std::shared_mutex mutex;
    std::vector<Directive> directives{{"", Level::Info}};
    Level most_verbose = Level::Info;
    std::vector<std::shared_ptr<Slot>> listeners;
    int next_listener = 1;
    std::shared_ptr<spdlog::logger> logger;
    std::mutex calls_mutex;
    std::condition_variable calls_done;
};

State& state() {
    static Lasting<State> s;
    return *s;
}

// One call of a listener on this thread, unless the listener was removed
// (then it is false). The thread's calls form a stack, so a listener that
// removes itself, or one it was called from, does not wait for its own call.
// Trivially destructible, as a line may be logged while the thread ends.
class InCall {
public:
    InCall(State& s, Slot& slot) : s_(s), slot_(slot) {
        std::lock_guard lock(s.calls_mutex);
        if (slot.removed) return;
        ++slot.calls;
        started_ = true;
        outer_ = top_;
        top_ = this;
    }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;
    ~InCall() {
        if (!started_) return;
        top_ = outer_;
        {
            std::lock_guard lock(s_.calls_mutex);
            --slot_.calls;
        }
        s_.calls_done.notify_all();
    }
    explicit operator bool() const { return started_; }
    static int on_this_thread(const Slot& slot) {
        int n = 0;
        for (const InCall* c = top_; c != nullptr; c = c->outer_)
            if (&c->slot_ == &slot) ++n;
        return n;
    }

private:
    State& s_;
    Slot& slot_;
    bool started_ = false;
    const InCall* outer_ = nullptr;
    static thread_local const InCall* top_;
};

thread_local const InCall* InCall::top_ = nullptr;

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "error") return Level::Error;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A target matches a directive when it equals it or lies below it in the module tree.
bool target_matches(std::string_view target, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

const char* env_first(const char* a, const char* b) {
    if (const char* v = std::getenv(a)) return v;
    return std::getenv(b);
}

// Fatal signals: only async-signal-safe calls here, so the record goes straight
// to standard error; then the default action runs (core dump, exit status).
void on_fatal_signal(int sig) {
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE" : "SIGILL";
    const char prefix[] = "ERROR tallowin::panic: PANIC: fatal signal ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, name, std::strlen(name));
    (void)!::write(STDERR_FILENO, "\n", 1);
    // The frames, unnamed but with addresses, so a crash report can be read
    // back with addr2line; backtrace was warmed at install, so no loading here.
    void* frames[48];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), STDERR_FILENO);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void on_terminate() {
    std::string what = "terminate called without an active exception";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = std::string("uncaught exception: ") + ex.what();
        } catch (...) {
            what = "uncaught exception of an unknown type";
        }
    }
    base::panic(what);
}

void install_panic_hook() {
    std::set_terminate(on_terminate);
    // The first backtrace call loads the unwinder, which a signal handler must not do.
    void* warm[1];
    (void)::backtrace(warm, 1);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: return "OFF";
    }
    return "?";
}

void set_filter(std::string_view text) {
    // The GPU layer and its shader translator are noisy at info.
    std::vector<Directive> parsed{{"", Level::Info}, {"wgpu", Level::Warn}, {"naga", Level::Warn}};
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(item)) parsed.front().level = *level;
            else parsed.push_back({std::string(item), Level::Trace});
        } else if (auto level = parse_level(trim(item.substr(eq + 1)))) {
            parsed.push_back({std::string(trim(item.substr(0, eq))), *level});
        }
    }
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.directives = std::move(parsed);
    s.most_verbose = Level::Error;
    for (const auto& d : s.directives)
        if (d.level != Level::Off && d.level > s.most_verbose) s.most_verbose = d.level;
}

bool enabled(Level level, std::string_view target) {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    if (level > s.most_verbose) return false;
    // The longest matching directive decides.
    const Directive* best = nullptr;
    for (const auto& d : s.directives)
        if (target_matches(target, d.target) && (!best || d.target.size() >= best->target.size())) best = &d;
    return best && best->level != Level::Off && level <= best->level;
}

void init() {
    auto& s = state();
    {
        std::unique_lock lock(s.mutex);
        if (s.logger) return;
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        const char* style = env_first("TALLOWIN_LOG_STYLE", "TARNIXTTY_LOG_STYLE");
        std::string_view st = style ? style : "";
        if (st == "always") sink->set_color_mode(spdlog::color_mode::always);
        else if (st == "never") sink->set_color_mode(spdlog::color_mode::never);
        else sink->set_color_mode(spdlog::color_mode::automatic);
        s.logger = std::make_shared<spdlog::logger>("tallowin", sink);
        s.logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
        s.logger->set_level(spdlog::level::trace);
        s.logger->flush_on(spdlog::level::trace);
    }
    const char* filter = env_first("TALLOWIN_LOG", "TARNIXTTY_LOG");
    set_filter(filter ? filter : "info");
    install_panic_hook();
}

void write(Level level, std::string_view target, std::string_view message) {
    auto& s = state();
    std::vector<std::shared_ptr<Slot>> listeners;
    std::shared_ptr<spdlog::logger> logger;
    {
        std::shared_lock lock(s.mutex);
        logger = s.logger;
        listeners = s.listeners;
    }
    if (logger) {
        static constexpr spdlog::level::level_enum kLevels[] = {
            spdlog::level::err, spdlog::level::warn, spdlog::level::info, spdlog::level::debug, spdlog::level::trace};
        logger->log(kLevels[static_cast<int>(level)], "{}: {}", target, message);
    }
    for (const auto& slot : listeners)
        if (InCall call(s, *slot); call) slot->listener(level, target, message);
}

int add_listener(Listener listener) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    int id = s.next_listener++;
    s.listeners.push_back(std::make_shared<Slot>(Slot{id, std::move(listener)}));
    return id;
}

// Once it returns the listener is called no more and no call of it runs on
// another thread, so what it writes to may go.
void remove_listener(int id) {
    auto& s = state();
    std::shared_ptr<Slot> gone;
    {
        std::unique_lock lock(s.mutex);
        const auto it = std::ranges::find_if(s.listeners, [id](const auto& slot) { return slot->id == id; });
        if (it == s.listeners.end()) return;
        gone = std::move(*it);
        s.listeners.erase(it);
    }
    // Records logged on other threads meanwhile may have taken it already.
    const int own = InCall::on_this_thread(*gone);
    std::unique_lock calls(s.calls_mutex);
    gone->removed = true;
    s.calls_done.wait(calls, [&] { return gone->calls <= own; });
}

} // namespace base::log

namespace base {
void panic(std::string_view what) {
    log::write(log::Level::Error, "tallowin::panic", fmt::format("PANIC: {}", what));
    std::abort();
}
} // namespace base
