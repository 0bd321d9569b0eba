#pragma once
// The process-wide asynchronous runtime "obrix-rt": two worker threads over one
// asio io_context. Synchronous threads run jobs inside it with block_on. Asio
// itself is only included by rt_asio.hpp, for the .cpp files that need it.

#include "base/error.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace base::rt {

inline constexpr int kWorkerThreads = 2;
inline constexpr std::string_view kThreadName = "obrix-rt";

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void post(std::function<void()> job);
    void post_after(std::chrono::steady_clock::duration delay, std::function<void()> job);
    [[nodiscard]] asio::io_context& context();
    [[nodiscard]] bool on_worker_thread() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the calling thread is a worker of any runtime; builds none.
[[nodiscard]] bool on_some_worker_thread();

// Built once, by whichever thread asks first; lives until the process ends.
[[nodiscard]] Runtime& runtime();

namespace detail {
// Marks the calling thread as driving a block_on job while it lives.
class DrivingJob {
public:
    DrivingJob();
    ~DrivingJob();
    DrivingJob(const DrivingJob&) = delete;
    DrivingJob& operator=(const DrivingJob&) = delete;
};
// Whether this thread is one of the runtime's workers or is driving a job.
[[nodiscard]] bool inside_runtime(const Runtime& rt);
} // namespace detail

// Runs `job` to completion on the calling thread and returns its value. The job
// runs on the caller, not on a worker, so jobs that wait on tasks they post
// never take the workers those tasks need, however many callers wait at once.
// Refused from a worker or from inside another job, where waiting would starve
// the runtime.
template <class F>
[[nodiscard]] auto block_on(F&& job) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    Runtime& rt = runtime();
    if (detail::inside_runtime(rt))
        return fail("block_on was called from inside the obrix-rt runtime; a job must not wait on its own runtime",
                    "rt_nested");
    const detail::DrivingJob driving;
    if constexpr (std::is_void_v<T>) {
        std::forward<F>(job)();
        return {};
    } else {
        return std::forward<F>(job)();
    }
}

} // namespace base::rt
