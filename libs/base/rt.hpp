#pragma once
// The process-wide asynchronous runtime "obrix-rt": two worker threads over one
// asio io_context. Synchronous threads wait on it with block_on. Asio itself is
// only included by rt_asio.hpp, for the .cpp files that need it.

#include "base/error.hpp"

#include <chrono>
#include <functional>
#include <future>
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

// Built once, by whichever thread asks first; lives until the process ends.
[[nodiscard]] Runtime& runtime();

// Runs `job` on the runtime and waits for its value. Refused from the runtime's
// own workers, where waiting would starve the pool.
template <class F>
[[nodiscard]] auto block_on(F&& job) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    Runtime& rt = runtime();
    if (rt.on_worker_thread())
        return fail("block_on was called from an obrix-rt worker; a worker must not wait on its own runtime",
                    "rt_nested");
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(job));
    auto future = task->get_future();
    rt.post([task] { (*task)(); });
    if constexpr (std::is_void_v<T>) {
        future.get();
        return {};
    } else {
        return future.get();
    }
}

} // namespace base::rt
