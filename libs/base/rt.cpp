#include "base/rt.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <asio.hpp>

#include <latch>
#include <thread>
#include <vector>

namespace base::rt {
namespace {
thread_local const Runtime* g_worker_of = nullptr; // which runtime this worker serves
thread_local int g_jobs_driven = 0;                 // block_on jobs running on this thread
}

struct Runtime::Impl {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::vector<std::thread> workers;
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
    try {
        // The runtime is handed out only once every worker is named and knows
        // its runtime, so nothing sees it half started.
        std::latch started(kWorkerThreads);
        for (int i = 0; i < kWorkerThreads; ++i) {
            impl_->workers.emplace_back([this, &started] {
                set_current_thread_name(kThreadName);
                g_worker_of = this;
                started.count_down();
                impl_->context.run();
            });
        }
        started.wait();
    } catch (const std::exception& e) {
        // There is no fallback runtime.
        panic(std::string(kThreadName) + ": the runtime failed to start (" + e.what() + ")");
    }
}

Runtime::~Runtime() {
    impl_->guard.reset();
    impl_->context.stop();
    for (auto& t : impl_->workers)
        if (t.joinable()) t.join();
}

void Runtime::post(std::function<void()> job) { asio::post(impl_->context, std::move(job)); }

void Runtime::post_after(std::chrono::steady_clock::duration delay, std::function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->context, delay);
    timer->async_wait([timer, job = std::move(job)](const std::error_code& ec) {
        if (!ec) job();
    });
}

asio::io_context& Runtime::context() { return impl_->context; }

bool Runtime::on_worker_thread() const { return g_worker_of == this; }

bool on_some_worker_thread() { return g_worker_of != nullptr; }

namespace detail {
DrivingJob::DrivingJob() { ++g_jobs_driven; }
DrivingJob::~DrivingJob() { --g_jobs_driven; }
bool inside_runtime(const Runtime& rt) { return rt.on_worker_thread() || g_jobs_driven > 0; }
} // namespace detail

Runtime& runtime() {
    // Magic statics make concurrent first calls build exactly one runtime.
    static Runtime instance;
    return instance;
}

} // namespace base::rt
