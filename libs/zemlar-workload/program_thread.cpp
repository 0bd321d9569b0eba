/*
 * Keeps two values per thread, the running program's file-system view and the deadline of the
 * current call, and starts the threads programs run on. `enter` fills the view slot, `Borrow`
 * lends it for one operation at a time, and `leave` empties it. Because the slots are thread-local
 * they need no locks, but each of these calls must happen on the program's own thread.
 */
#include "zemlar-workload/program_thread.hpp"

#include "zemlar-workload/program_fs.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "base/thread.hpp"
#include "wasm/wasi/deadline.hpp"

#include <fmt/format.h>

#include <utility>

namespace zemlar_workload {

namespace {

// The current-program slot. A view still here when the thread ends is dropped.
struct Slot {
    std::unique_ptr<ProgramFs> view;
    // True while an operation holds the slot; a second borrow in that time panics.
    bool borrowed = false;
};

Slot& slot() {
    thread_local Slot s;
    return s;
}

void take_borrow(Slot& s) {
    if (s.borrowed) base::panic("the current program's filesystem was reached again from inside one of its own calls");
    s.borrowed = true;
}

} // namespace

std::expected<void, obrixnet::ExecError> ProgramThread::enter(std::unique_ptr<ProgramFs> view) {
    Slot& s = slot();
    take_borrow(s);
    // An occupied slot keeps its view and the caller gets an error. The borrow is given back on
    // both paths, so the running program can go on using its view.
    bool taken = s.view != nullptr;
    if (!taken) s.view = std::move(view);
    s.borrowed = false;
    if (taken) return std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::Io,
                                                          "a program is already running on this thread"));
    return {};
}

void ProgramThread::leave() {
    Slot& s = slot();
    take_borrow(s);
    std::unique_ptr<ProgramFs> gone = std::move(s.view);
    s.borrowed = false;
    // Dropped after the slot is given back, so the view may not reach it.
    gone.reset();
}

namespace {
std::optional<CallDeadline::Clock::time_point>& deadline_slot() {
    thread_local std::optional<CallDeadline::Clock::time_point> d;
    return d;
}
} // namespace

// Calls can nest: if an inner call sets its own deadline, the destructor restores the outer one.
// Objects must therefore end on the thread that made them, in reverse order.
CallDeadline::CallDeadline(Clock::time_point deadline) : m_kept(std::exchange(deadline_slot(), deadline)) {}
CallDeadline::~CallDeadline() { deadline_slot() = m_kept; }
std::optional<CallDeadline::Clock::time_point> CallDeadline::current() { return deadline_slot(); }

// Takes the borrow even when the slot is empty, so callers must test `view()` for null and still
// may not nest.
ProgramThread::Borrow::Borrow() {
    Slot& s = slot();
    take_borrow(s);
    m_view = s.view.get();
}

ProgramThread::Borrow::~Borrow() { slot().borrowed = false; }

namespace detail {

void run_on_program_thread(const std::function<void()>& body) {
    if (base::rt::on_some_worker_thread())
        base::panic("a program thread was asked for on an obrix-rt worker; it blocks until the program ends, so "
                    "it is started from the caller's own thread");
    // The program stops with whatever stops the thread that waits for it.
    auto started = base::run_named_joined(std::string(kProgramThreadName), kProgramStackBytes,
                                          [&body, stop = wasm::wasi::stop_flag()] {
                                              const wasm::wasi::StopScope held(stop);
                                              body();
                                          });
    if (!started) base::panic(fmt::format("spawn a thread for the program: {}", started.error()));
}

// Rethrowing is how the stored exception's type is recovered, so that `what()` can be read.
std::string exception_text(std::exception_ptr failed) {
    try {
        std::rethrow_exception(std::move(failed));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an exception that is not a std::exception";
}

void report_program_exception(std::exception_ptr failed) {
    base::log::error("zemlar_workload::program_thread", "the thread '{}' stopped: {}", base::current_thread_name(),
                     exception_text(std::move(failed)));
}

} // namespace detail

} // namespace zemlar_workload
