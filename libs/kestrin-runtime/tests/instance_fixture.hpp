/*
 * Runs a real Instance and lets a test steer it from outside: inputs go in through the handle, and
 * what the instance reports piles up until the test drains it into one list that the queries here
 * read. The guest keeps its own counters in memory and hands them out by snapshot, which shows
 * what really reached it. Guest time stands still until a test moves it, whereas the time limits
 * on waits use the real clock. Waits that drain and waits that don't are kept apart, because
 * unread events change how the loop behaves.
 */
#pragma once
// A kestrin started on its own thread the way a tile starts it, on a clock
// the test moves, with waits that give up after 30 seconds.

#include "engine_fixture.hpp"
#include "kestrin-runtime/instance/instance.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kestrin_test {

// Only the monotonic time moves; the time of day stays fixed.
class SteppedClock final : public kestrin_runtime::Clock {
  public:
    // Atomic because the test's thread writes it while the instance's thread reads it.
    std::atomic<double> now{0};
    [[nodiscard]] double epoch_ms() const override { return 1'700'000'000'000.0; }
    [[nodiscard]] double monotonic_ms() const override { return now.load(); }
};

// Bytes 64…80 of the loop guest's memory, as its oa_snapshot hands them out.
struct GuestProbe {
    // The fields follow the guest's layout: the delta at byte 64, the frames at 72 and the keys at
    // 76. The drawing switch at byte 80 lies just past the snapshot.
    double last_delta = 0;
    std::uint32_t frames = 0;
    std::uint32_t keys = 0;
};

// oa_frame keeps its delta and counts frames, drawing a changing square while
// drawing is on; oa_key counts keys and acts on the code: 1 draw on, 2 trap,
// 3 spin, 4 log "hello", 5 draw off, 6 log "hello" 50 times.
inline std::string loop_guest(std::string_view extra = {}) {
    // The module is left without its last bracket so that `extra` can add more functions.
    // oa_snapshot packs an address and a length into one number: 274877906960 is 64 × 2^32 + 16,
    // which is 16 bytes from address 64. The square's red follows the frame count modulo 256, so
    // one frame's colour differs from the next.
    std::string text = R"((module
  (import "host" "log" (func $log (param i32 i32)))
  (import "host" "set_fill" (func $set_fill (param f64 f64 f64 f64)))
  (import "host" "fill_rect" (func $fill_rect (param f64 f64 f64 f64)))
  (memory (export "memory") 1)
  (data (i32.const 0) "hello")
  (func (export "oa_init") (param i32 i32 f32 i32))
  (func (export "oa_frame") (param $d f64)
    (f64.store (i32.const 64) (local.get $d))
    (i32.store (i32.const 72) (i32.add (i32.load (i32.const 72)) (i32.const 1)))
    (if (i32.load (i32.const 80)) (then
      (call $set_fill (f64.div (f64.convert_i32_u (i32.and (i32.load (i32.const 72)) (i32.const 255)))
                               (f64.const 255))
                      (f64.const 0) (f64.const 0) (f64.const 1))
      (call $fill_rect (f64.const 0) (f64.const 0) (f64.const 4) (f64.const 4)))))
  (func (export "oa_key") (param $state i32) (param $code i32) (local $i i32)
    (i32.store (i32.const 76) (i32.add (i32.load (i32.const 76)) (i32.const 1)))
    (if (i32.eq (local.get $code) (i32.const 1)) (then (i32.store (i32.const 80) (i32.const 1))))
    (if (i32.eq (local.get $code) (i32.const 2)) (then unreachable))
    (if (i32.eq (local.get $code) (i32.const 3)) (then (loop $spin (br $spin))))
    (if (i32.eq (local.get $code) (i32.const 4)) (then (call $log (i32.const 0) (i32.const 5))))
    (if (i32.eq (local.get $code) (i32.const 5)) (then (i32.store (i32.const 80) (i32.const 0))))
    (if (i32.eq (local.get $code) (i32.const 6)) (then
      (loop $more (call $log (i32.const 0) (i32.const 5))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $more (i32.lt_u (local.get $i) (i32.const 50)))))))
  (func (export "oa_snapshot") (result i64) (i64.const 274877906960)))";
    text += extra;
    text += ")";
    return text;
}

inline constexpr std::string_view kLoopCapabilities =
    R"("capabilities":["CANVAS","INPUT_KEYBOARD"],"canvas":{"width":64,"height":48})";

inline std::shared_ptr<const kestrin_runtime::Bundle> shared_bundle(std::string_view slug, std::string_view extra,
                                                                    const std::string& text) {
    kestrin_runtime::Bundle b = bundle_of(extra, text);
    // The bundle from bundle_of serves for "demo" as it is. For another slug only the manifest is
    // replaced, so such builds differ in identity and not in code.
    if (slug != "demo") {
        auto manifest = kestrin_runtime::Manifest::from_json(manifest_json(slug, extra));
        EXPECT_TRUE(manifest);
        if (manifest) b.manifest = *manifest;
    }
    return std::make_shared<const kestrin_runtime::Bundle>(std::move(b));
}

inline std::shared_ptr<kestrin_runtime::Runtime> test_runtime(unsigned max_running = 8) {
    auto rt = std::make_shared<kestrin_runtime::Runtime>();
    kestrin_runtime::RuntimeSettings settings;
    settings.host_name = "tallowin";
    settings.max_running = max_running;
    rt->configure(settings);
    return rt;
}

// Waits in small steps, never longer than 30 seconds in all.
inline bool eventually(const std::function<bool()>& done) {
    // Measured on the real clock, so a wait still ends when the test's clock stands still. The
    // condition is checked on the calling thread and at least once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Kestrin {
  public:
    explicit Kestrin(std::shared_ptr<const kestrin_runtime::Bundle> bundle,
                     std::shared_ptr<kestrin_runtime::Runtime> runtime = test_runtime(),
                     std::function<void(kestrin_runtime::InstanceConfig&)> adjust = {})
        : runtime(std::move(runtime)) {
        kestrin_runtime::InstanceConfig config;
        // The member, not the parameter of the same name: the parameter has already been moved
        // from.
        config.runtime = this->runtime;
        config.bundle = std::move(bundle);
        config.clock = clock;
        config.capabilities = {kestrin_runtime::Capability::Canvas, kestrin_runtime::Capability::InputKeyboard,
                               kestrin_runtime::Capability::InputPointer};
        // Holds the counter through its own shared_ptr, as the callback runs on the instance's
        // thread.
        config.repaint = [counter = repaints] { counter->fetch_add(1); };
        // Runs last, so a test can replace any setting made above. A test that replaces `repaint`
        // can't use settle(), which counts the repaints.
        if (adjust) adjust(config);
        handle = kestrin_runtime::Instance::spawn(std::move(config));
    }

    // Drains into `events` until `done` holds for them.
    bool until(const std::function<bool(const std::vector<kestrin_runtime::HostEvent>&)>& done) {
        const bool met = eventually([&] {
            // Events are added to those already there, so a condition can be met by an old one;
            // tests that need fresh events clear the list first.
            for (auto& e : handle->drain())
                events.push_back(std::move(e));
            return done(events);
        });
        if (!met) ADD_FAILURE() << "the kestrin reported: " << describe();
        return met;
    }
    // The kinds of everything reported, with the statuses' sentences.
    std::string describe() const {
        std::string out;
        for (const auto& e : events) {
            out += std::to_string(e.index());
            if (auto* s = std::get_if<kestrin_runtime::host_event::Status>(&e)) {
                out += ":" + std::to_string(s->status.index());
                if (auto* f = std::get_if<kestrin_runtime::instance_status::Failed>(&s->status))
                    out += " " + f->sentence;
                if (auto* w = std::get_if<kestrin_runtime::instance_status::Waiting>(&s->status))
                    out += " " + w->sentence;
            }
            if (auto* l = std::get_if<kestrin_runtime::host_event::Log>(&e)) out += " " + l->line;
            out += "; ";
        }
        return out;
    }
    std::vector<kestrin_runtime::InstanceStatus> statuses() const {
        std::vector<kestrin_runtime::InstanceStatus> out;
        for (const auto& e : events)
            if (auto* s = std::get_if<kestrin_runtime::host_event::Status>(&e)) out.push_back(s->status);
        return out;
    }
    bool until_status(const kestrin_runtime::InstanceStatus& status) {
        return until([&](const auto&) {
            auto s = statuses();
            // Looks at the latest status only: one that has been followed by another does not
            // count.
            return !s.empty() && s.back() == status;
        });
    }
    bool until_running() { return until_status(kestrin_runtime::instance_status::Running{}); }
    template <class T> std::size_t count() const {
        return std::size_t(std::ranges::count_if(events, [](const auto& e) { return std::holds_alternative<T>(e); }));
    }
    // The guest's own record, asked for through a snapshot.
    // A snapshot is taken before the frame of its own pass, so the second
    // one shows everything the pass of the first did.
    GuestProbe probe() {
        for (int round = 0; round < 2; ++round) {
            // Counted before the request, so an earlier snapshot can't be taken for the answer.
            const std::size_t before = count<kestrin_runtime::host_event::Snapshot>();
            EXPECT_TRUE(handle->send(kestrin_runtime::tile_input::SnapshotNow{}));
            EXPECT_TRUE(until([&](const auto&) { return count<kestrin_runtime::host_event::Snapshot>() > before; }));
        }
        GuestProbe p;
        // Searches from the back for the newest snapshot. One shorter than 16 bytes leaves the
        // probe at zeros.
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (auto* s = std::get_if<kestrin_runtime::host_event::Snapshot>(&*it)) {
                if (s->state.size() >= 16) {
                    std::memcpy(&p.last_delta, s->state.data(), 8);
                    std::memcpy(&p.frames, s->state.data() + 8, 4);
                    std::memcpy(&p.keys, s->state.data() + 12, 4);
                }
                break;
            }
        return p;
    }
    // The clock moved on and the loop told to look at it.
    void advance(double ms) {
        // A separate load and store are enough, since only the test's thread changes the clock.
        clock->now = clock->now.load() + ms;
        handle->nudge();
    }
    void key(std::int32_t code) { EXPECT_TRUE(handle->send(kestrin_runtime::tile_input::Key{1, code})); }
    // Without draining: the thread has finished a pass begun after this call.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            // The first repaint may belong to a pass that was already under way, so a second round
            // is needed. The snapshots asked for here stay unread among the events, where a test
            // can look at them later.
            const auto before = repaints->load();
            EXPECT_TRUE(handle->send(kestrin_runtime::tile_input::SnapshotNow{}));
            EXPECT_TRUE(eventually([&] { return repaints->load() > before; }));
        }
    }

    std::shared_ptr<kestrin_runtime::Runtime> runtime;
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    // Declared after the runtime, the clock and the counter, so the instance is dropped before the
    // fixture lets go of those.
    std::unique_ptr<kestrin_runtime::Instance> handle;
    std::vector<kestrin_runtime::HostEvent> events;
};

} // namespace kestrin_test
