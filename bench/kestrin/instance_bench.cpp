// What a kestrin's thread costs when it has nothing to do, and what one pass
// of its loop costs, each beside its yardstick in the same run:
// - CPU time over 5 s of a hidden kestrin's thread and of an idle visible one
//   (down to 2 frames a second), beside a thread blocked on a condition variable;
// - the kestrin thread's CPU time per pass drawing an empty frame flat out,
//   beside a bare call_guest of the same empty oa_frame.

#include "bench_helpers.hpp"
#include "kestrin-runtime/build.hpp"
#include "kestrin-runtime/call.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/instance/instance.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrin_runtime;
using namespace std::chrono_literals;

constexpr const char* kGuest = R"((module
    (memory (export "memory") 1)
    (func (export "oa_init") (param i32 i32 f32 i32))
    (func (export "oa_frame") (param f64)
      (i32.store (i32.const 72) (i32.add (i32.load (i32.const 72)) (i32.const 1))))
    (func (export "oa_snapshot") (result i64) (i64.const 274877906960))))";

std::shared_ptr<const Bundle> bench_bundle(const std::vector<std::uint8_t>& module, std::string_view slug) {
    Bundle b;
    auto manifest =
        Manifest::from_json(fmt::format(R"({{"slug":"{}","version":"1.0.0","title":"Bench","capabilities":["CANVAS"],)"
                                        R"("canvas":{{"width":64,"height":64}},"limits":{{"maxFuel":8000000}}}})",
                                        slug));
    if (!manifest) {
        fmt::print(stderr, "{}\n", manifest.error().message);
        std::exit(1);
    }
    b.manifest = *manifest;
    b.module_digest = bundle::sha256_digest(module);
    b.module = std::make_shared<const Bytes>(module);
    return std::make_shared<const Bundle>(std::move(b));
}

// utime + stime of one of this process's threads, in seconds.
double thread_cpu(pid_t tid) {
    std::ifstream f(fmt::format("/proc/self/task/{}/stat", tid));
    std::string line;
    std::getline(f, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The thread whose system name is `name`, waited for up to 30 s.
pid_t find_thread(const std::string& name) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(e.path() / "comm");
            std::string got;
            std::getline(comm, got);
            if (got == name) return pid_t(std::stoi(e.path().filename().string()));
        }
        std::this_thread::sleep_for(1ms);
    }
    fmt::print(stderr, "no thread {}\n", name);
    std::exit(1);
}

bool wait_for(Instance& k, const std::function<bool(const HostEvent&)>& want) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
        for (const auto& e : k.drain())
            if (want(e)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

bool is_status(const HostEvent& e, const InstanceStatus& s) {
    const auto* st = std::get_if<host_event::Status>(&e);
    return st && st->status == s;
}

// Time that moves 600 ms every time it is read: a frame is due on every pass,
// even at 2 a second; a snapshot (which reports the frame count) every few.
// The manifest's 2 s call budget keeps a call from being ended as overlong.
class RacingClock final : public Clock {
  public:
    [[nodiscard]] double epoch_ms() const override { return 0; }
    [[nodiscard]] double monotonic_ms() const override { return m_now.fetch_add(600.0) + 600.0; }
    [[nodiscard]] double reads() const { return m_now.load() / 600.0; }

  private:
    mutable std::atomic<double> m_now{0};
};

std::unique_ptr<Instance> start(const std::shared_ptr<Runtime>& rt, std::shared_ptr<const Bundle> bundle,
                                std::shared_ptr<const Clock> clock = {}) {
    InstanceConfig config;
    config.runtime = rt;
    config.bundle = std::move(bundle);
    config.capabilities = {Capability::Canvas};
    config.clock = std::move(clock);
    auto k = Instance::spawn(std::move(config));
    if (!wait_for(*k, [](const HostEvent& e) { return is_status(e, instance_status::Running{}); })) {
        fmt::print(stderr, "the kestrin didn't start\n");
        std::exit(1);
    }
    return k;
}

} // namespace

int main() {
    const testing_support::TempDir dir("kestrin-instance-bench");
    const std::vector<std::uint8_t> module = kestrin_bench::wat(dir, kGuest);
    auto rt = std::make_shared<Runtime>();

    // Idle costs, all three measured over the same 5 s.
    auto hidden = start(rt, bench_bundle(module, "bench-hidden"));
    hidden->send(tile_input::Visible{false});
    wait_for(*hidden, [](const HostEvent& e) { return is_status(e, instance_status::Paused{}); });
    auto idle = start(rt, bench_bundle(module, "bench-idle"));
    std::this_thread::sleep_for(1s); // past its thirty busy frames, down to 2 a second
    (void)idle->drain();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<pid_t> blocked_tid{0};
    std::thread blocked([&] {
        blocked_tid = pid_t(gettid());
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    });
    while (blocked_tid == 0)
        std::this_thread::yield();
    const pid_t hidden_tid = find_thread("kestrin-bench-h");
    const pid_t idle_tid = find_thread("kestrin-bench-i");
    const double h0 = thread_cpu(hidden_tid), i0 = thread_cpu(idle_tid), b0 = thread_cpu(blocked_tid);
    std::this_thread::sleep_for(5s);
    const double h1 = thread_cpu(hidden_tid), i1 = thread_cpu(idle_tid), b1 = thread_cpu(blocked_tid);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    blocked.join();
    fmt::print("CPU over 5 s: hidden kestrin {:.3f} s, idle visible kestrin {:.3f} s, thread blocked on a condition "
               "variable {:.3f} s (clock ticks of {:.0f} ms)\n",
               h1 - h0, i1 - i0, b1 - b0, 1000.0 / double(sysconf(_SC_CLK_TCK)));
    hidden.reset();
    idle.reset();

    // One loop pass with an empty frame, flat out, against the bare call.
    auto racing_clock = std::make_shared<RacingClock>();
    auto racing = start(rt, bench_bundle(module, "bench-race"), racing_clock);
    const pid_t race_tid = find_thread("kestrin-bench-r");
    const double r0 = thread_cpu(race_tid);
    std::uint32_t frames = 0;
    const auto race_end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < race_end) {
        for (const auto& e : racing->drain())
            if (const auto* s = std::get_if<host_event::Snapshot>(&e); s && s->state.size() >= 12)
                std::memcpy(&frames, s->state.data() + 8, 4);
        std::this_thread::sleep_for(10ms);
    }
    const double r1 = thread_cpu(race_tid);
    racing.reset();

    auto bundle = bench_bundle(module, "bench-bare");
    auto built = build_module(*rt, false, *bundle);
    InstanceInputs in;
    in.granted = {Capability::Canvas};
    in.clock = std::make_shared<SystemClock>();
    auto live = instantiate(*rt, in, *built, *bundle);
    if (!built || !live) {
        fmt::print(stderr, "the bare instance didn't start\n");
        return 1;
    }
    constexpr int kCalls = 200'000;
    const std::array<double, 1> delta{16.7};
    const double bare = kestrin_bench::seconds([&] {
        for (int i = 0; i < kCalls; ++i)
            (void)call_guest(*live, GuestExport::OaFrame, delta);
    });
    const double per_pass_us = (r1 - r0) / std::max<std::uint32_t>(frames, 1) * 1e6;
    const double per_call_us = bare / kCalls * 1e6;
    fmt::print("loop pass with an empty frame (a snapshot every few passes): {:.2f} us of thread CPU ({} frames, "
               "{:.0f} clock reads a frame); bare call_guest {:.2f} us; ratio {:.1f}x\n",
               per_pass_us, frames, racing_clock->reads() / std::max<std::uint32_t>(frames, 1), per_call_us,
               per_pass_us / per_call_us);
    return 0;
}
