#pragma once
// The one logging facade. Each record has a level, a target (the module path,
// "tallowin::daemon") and a message written "area :: text".

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace base::log {

enum class Level { Error = 0, Warn, Info, Debug, Trace, Off };

[[nodiscard]] std::string_view level_name(Level level);

// Installs the process logger: filter from TALLOWIN_LOG (then TARNIXTTY_LOG),
// colour from TALLOWIN_LOG_STYLE ("always", "never", anything else = automatic),
// and the panic hook. Safe to call more than once.
void init();

// Filter directives as in "info,tallowin::pty=debug,wgpu=warn".
void set_filter(std::string_view directives);
[[nodiscard]] bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

// Tests and the Daemon's observer can look at every record that passes the filter.
using Listener = std::function<void(Level, std::string_view target, std::string_view message)>;
// Returns an id for remove_listener.
int add_listener(Listener listener);
void remove_listener(int id);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}

} // namespace base::log

namespace base {
// A broken invariant: logs "PANIC: <what>" at error level, then aborts.
[[noreturn]] [[gnu::cold]] void panic(std::string_view what);
} // namespace base

#define TALLOWIN_ASSERT(cond) \
    ((cond) ? (void)0 : ::base::panic("assertion failed: " #cond " at " __FILE__ ":" + std::to_string(__LINE__)))
