#pragma once
// The thread a program runs on, and its current-program slot: the file-system
// view of the guest running on this thread. A fresh "vortel-program" thread
// per run gives each run a large stack of its own and an empty slot.

#include "obrixnet-wire/exec_error.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zemlar_workload {

class ProgramFs;

class ProgramThread {
  public:
    // Puts `view` in this thread's slot; a slot that holds one already keeps
    // it, and `view` is dropped.
    [[nodiscard]] static std::expected<void, obrixnet::ExecError> enter(std::unique_ptr<ProgramFs> view);
    // Empties the slot and drops what it held.
    static void leave();

    // The slot borrowed for one operation; `view()` is null when this thread
    // runs no program.
    class Borrow {
      public:
        Borrow();
        ~Borrow();
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        [[nodiscard]] ProgramFs* view() const { return m_view; }

      private:
        ProgramFs* m_view;
    };
};

// The thread's call-deadline slot: the deadline of the export call running
// on it, none between calls. Set for one call, and the value it held put
// back when the call ends.
class CallDeadline {
  public:
    using Clock = std::chrono::steady_clock;
    explicit CallDeadline(Clock::time_point deadline);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    [[nodiscard]] static std::optional<Clock::time_point> current();

  private:
    std::optional<Clock::time_point> m_kept;
};

inline constexpr std::size_t kProgramStackBytes = 8'388'608;
inline constexpr std::string_view kProgramThreadName = "vortel-program";

namespace detail {
// Runs `body` on a fresh "vortel-program" thread and waits for it. Panics on
// an obrix-rt worker, and when the system refuses the thread.
void run_on_program_thread(const std::function<void()>& body);
// The one report of an exception that ended a program thread's work.
void report_program_exception(std::exception_ptr failed);
// What an exception says of itself; words of their own for one that is not
// a std::exception.
[[nodiscard]] std::string exception_text(std::exception_ptr failed);
} // namespace detail

// Runs `work` on a thread of its own and answers what it returned, after the
// thread ended. An exception of `work` is reported once, on that thread, and
// continues in the caller. `work` may borrow the caller's data.
template <class F> auto on_program_thread(F&& work) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    std::exception_ptr failed;
    if constexpr (std::is_void_v<T>) {
        detail::run_on_program_thread([&] {
            try {
                work();
            } catch (...) {
                failed = std::current_exception();
                detail::report_program_exception(failed);
            }
        });
        if (failed) std::rethrow_exception(failed);
    } else {
        std::optional<T> out;
        detail::run_on_program_thread([&] {
            try {
                out.emplace(work());
            } catch (...) {
                failed = std::current_exception();
                detail::report_program_exception(failed);
            }
        });
        if (failed) std::rethrow_exception(failed);
        return std::move(*out);
    }
}

} // namespace zemlar_workload
