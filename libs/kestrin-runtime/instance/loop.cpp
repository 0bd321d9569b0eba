/*
 * Drives one guest from start to end on its own thread. run_loop repeats pass, which sleeps until
 * a message or the earliest deadline, then takes inputs and answers, retries a failed guest, swaps
 * in a new build, saves a snapshot and draws a frame, in that order. What the guest reports
 * gathers in its outbox, and emit posts it to the tile under a limit. A failed guest call destroys
 * the guest, so code after a call must check that m_instance is still there. Running needs one of
 * the runtime's slots, which a hidden guest gives back.
 */
#include "kestrin-runtime/instance/loop.hpp"

#include "base/log.hpp"
#include "kestrin-runtime/build.hpp"
#include "kestrin-runtime/call.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/images/loader.hpp"
#include "kestrin-runtime/imports/service.hpp"
#include "kestrin-runtime/instance/link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <limits>

namespace kestrin_runtime {

namespace {

constexpr std::string_view kTarget = "kestrin_runtime::instance";
// A guest whose call failed is built again after this wait; the third failure inside the window
// ends it until a restart or a new build.
constexpr double kRetryAfterMs = 1000;
constexpr double kCrashWindowMs = 60'000;
constexpr std::size_t kCrashesToEnd = 3;
// A build that comes sooner than this after the last reload waits in m_pending_build.
constexpr double kReloadEveryMs = 1000;
constexpr double kSnapshotEveryMs = 15'000;
// Told to the guest as the elapsed time when there is no usable earlier frame to measure from;
// about one frame at 60 a second.
constexpr double kFirstDeltaMs = 16.7;
constexpr double kMaxDeltaMs = 1000;
// Frames with neither drawing nor input before the rate falls to 2 a second.
constexpr std::uint32_t kIdleFramesBeforeSlow = 30;
constexpr double kImagePollMs = 30; // while a picture is loading
// Bounds one pass, so a busy room can't hold back the frame that follows.
constexpr std::size_t kRealtimePerPass = 256;
constexpr double kRealtimeRate = 1000.0; // messages a second, and the bucket's size
constexpr double kRealtimeNoticeEveryMs = 1000;
constexpr std::string_view kTooMany = "paused — too many kestrins running; close one or minimize it";

using instance_status::Failed;
using instance_status::Paused;
using instance_status::Running;

// Lives on the kestrin's thread alone, so its members need no lock; what crosses threads goes
// through m_link.
class LoopState {
  public:
    LoopState(InstanceConfig config, std::shared_ptr<InstanceLink> link)
        : m_config(std::move(config)), m_link(std::move(link)), m_bundle(m_config.bundle),
          m_saved_state(std::move(m_config.saved_state)), m_clock(m_config.clock), m_canvas(m_config.canvas) {
        if (!m_clock) m_clock = std::make_shared<SystemClock>();
        // Points at the flag but shares ownership of the whole link, so the flag lives as long as
        // anyone holds this pointer.
        m_stop = std::shared_ptr<const std::atomic<bool>>(m_link, &m_link->stop);
        // Built from a weak pointer, so a host that keeps the channel doesn't keep the link alive
        // through it.
        m_channel = ServiceChannel(std::weak_ptr<ServiceInbox>(m_link));
        m_has_realtime = !m_config.room.empty() &&
                         std::ranges::find(m_config.capabilities, Capability::Realtime) != m_config.capabilities.end();
        m_last_snapshot_at = now();
        m_realtime_refilled_at = now();
    }

    void run_loop();
    // A C++ exception reached the loop: the kestrin ends, the loop goes on.
    void on_host_panic();
    // Many events in one pass give one repaint call. The flag is cleared first, so an exception
    // from the callable doesn't leave it set.
    void repaint_if_needed() {
        if (!std::exchange(m_repaint_needed, false)) return;
        if (m_config.repaint) m_config.repaint();
    }

  private:
    [[nodiscard]] double now() const { return m_clock->monotonic_ms(); }
    [[nodiscard]] bool stopping() const { return m_link->stop.load(); }
    [[nodiscard]] const std::string& slug() const { return m_bundle->manifest.slug; }
    [[nodiscard]] std::string host_name() const { return m_config.runtime->host_name(); }
    // A guest that is hidden or without a slot stays in memory but gets no frames, no pointer or
    // key input and no timed snapshots.
    [[nodiscard]] bool drawing() const { return m_instance && m_holding_slot && m_visible; }

    void pass();
    [[nodiscard]] std::optional<double> next_frame_at(double at) const;
    [[nodiscard]] std::optional<double> next_snapshot_at() const;
    [[nodiscard]] std::optional<double> deadline(double at) const;
    void handle(TileInput input);
    void frame_step(double at);
    void resize(CanvasSize size);

    void ensure_running();
    void release_slot();
    void set_status(InstanceStatus status);
    void take_snapshot();
    void on_call_failed(const CallError& error);
    void call_failed(const CallError& error);
    void on_build_failed(std::string text);
    void install(LiveInstance live, std::shared_ptr<const Bundle> bundle, PreparedBuild prepared);
    void emit(HostEvent event);
    void flush_outbox();
    void build();
    void reload(std::shared_ptr<const Bundle> next);
    void restart();
    void hide();
    // The guest call, then the outbox; false when the call failed (already handled).
    bool guest(GuestExport which, std::span<const double> numbers);
    void input(Capability needed, GuestExport which, std::span<const double> numbers);
    [[nodiscard]] InstanceInputs inputs() const;
    // An answer to the open request `id` of `kind`, handed to the guest as event `code`.
    void deliver_answer(RequestClass kind, std::uint32_t code, std::uint32_t id, bool ok,
                        std::span<const std::uint8_t> bytes);
    void deliver_realtime();
    void deliver_queued_events();
    void deliver_image_results();

    InstanceConfig m_config;
    std::shared_ptr<InstanceLink> m_link;
    std::shared_ptr<const Bundle> m_bundle;
    // Given to each new guest. A good snapshot replaces it; a failed restore clears it, so the
    // next guest starts without it.
    std::optional<std::vector<std::uint8_t>> m_saved_state;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<const std::atomic<bool>> m_stop;
    // The tile's canvas size; every new guest of a resizable canvas starts at it.
    std::optional<CanvasSize> m_canvas;

    InstanceStatus m_status = instance_status::Starting{};
    std::optional<LiveInstance> m_instance;
    PreparedBuild m_prepared;
    // Set when the bundle itself couldn't be built or run. No timed retry follows: ensure_running
    // just reports it until a restart or an accepted build clears it.
    std::optional<std::string> m_error_text;
    std::deque<double> m_crash_times;
    std::optional<double> m_retry_at;
    // No more retries, after too many failures or an exception in the host. A restart or an
    // accepted build clears it.
    bool m_ended = false;
    double m_last_snapshot_at = 0;
    std::optional<double> m_last_frame_at;
    std::uint32_t m_idle_frames = 0;
    bool m_visible = true;
    bool m_focused = true;
    bool m_active = true;
    bool m_reset_delta = true;
    // The next frame sends the whole canvas instead of just the changes: after a new guest, a
    // resize or a return to view.
    bool m_full_frame_next = true;
    bool m_holding_slot = false;
    bool m_repaint_needed = false;
    std::optional<double> m_last_reload_at;
    // The newest waiting build; a later one replaces it.
    std::shared_ptr<const Bundle> m_pending_build;
    std::uint64_t m_dropped_notices = 0;
    bool m_leave = false;
    ServiceChannel m_channel;
    bool m_has_realtime = false;
    // Starts full, so the first 1000 messages are within the rate however fast they come.
    double m_realtime_tokens = kRealtimeRate;
    double m_realtime_refilled_at = 0;
    std::uint64_t m_realtime_dropped = 0;
    std::optional<double> m_last_realtime_notice_at;
};

InstanceInputs LoopState::inputs() const {
    InstanceInputs in;
    in.granted = m_config.capabilities;
    in.saved_state = m_saved_state;
    in.scope_text = m_config.scope_text;
    in.scale = m_config.scale;
    in.seed = m_config.seed;
    in.clock = m_clock;
    in.stop = m_stop;
    in.bridge = m_config.services;
    in.channel = m_channel;
    in.has_realtime = m_has_realtime;
    in.canvas = m_canvas;
    return in;
}

// Nothing while no frame may be drawn, so the loop doesn't wake for one; at the in-flight cap, the
// wake from drain gets it going again. With the last frame at 1000 ms, a busy guest is due at
// about 1016.7 when focused and 1066.7 when not, an idle one at 1500.
std::optional<double> LoopState::next_frame_at(double at) const {
    if (!drawing() || m_link->frames_in_flight.load() >= kMaxFramesInFlight) return std::nullopt;
    if (!m_last_frame_at) return at;
    const bool busy = m_active || m_idle_frames < kIdleFramesBeforeSlow;
    const double fps = busy ? (m_focused ? 60.0 : 15.0) : 2.0;
    return *m_last_frame_at + 1000.0 / fps;
}

std::optional<double> LoopState::next_snapshot_at() const {
    if (!drawing() || !m_instance->has(GuestExport::OaSnapshot)) return std::nullopt;
    return m_last_snapshot_at + kSnapshotEveryMs;
}

// The earliest time at which something falls due; nothing means that wait sleeps until a message.
// Queued answers count as due now, so the loop doesn't sleep on them.
std::optional<double> LoopState::deadline(double at) const {
    std::optional<double> soonest;
    auto consider = [&](std::optional<double> t) {
        if (t && (!soonest || *t < *soonest)) soonest = t;
    };
    consider(next_frame_at(at));
    consider(next_snapshot_at());
    consider(m_retry_at);
    if (m_instance && !m_instance->state().queued_answers.empty()) consider(at);
    if (m_instance && m_instance->state().pending_images > 0) consider(at + kImagePollMs);
    if (m_pending_build) consider(m_last_reload_at ? *m_last_reload_at + kReloadEveryMs : at);
    return soonest;
}

// The first turn starts the guest, later ones are passes. The try stands inside the loop, so an
// exception ends the guest while the thread goes on serving the tile, which can still ask for a
// restart.
void LoopState::run_loop() {
    bool started = false;
    while (!m_leave && !stopping()) {
        try {
            if (std::exchange(started, true)) {
                pass();
            } else {
                emit(host_event::Status{instance_status::Starting{}});
                ensure_running();
            }
            repaint_if_needed();
        } catch (...) {
            on_host_panic();
            repaint_if_needed();
        }
    }
    // The guest goes before its slot, so the slot isn't handed on while the guest is still in
    // memory.
    m_instance.reset();
    release_slot();
}

void LoopState::pass() {
    m_link->wait(*m_clock, deadline(now()));
    // Looked at again after the sleep, between inputs and after them, since the tile's thread can
    // set the flag at any moment.
    if (stopping()) {
        m_leave = true;
        return;
    }
    for (std::size_t waiting = m_link->waiting_inputs(); waiting > 0 && !stopping(); --waiting) {
        auto next = m_link->next_input();
        if (!next) break;
        if (std::holds_alternative<tile_input::Stop>(*next)) {
            m_leave = true;
            return;
        }
        handle(std::move(*next));
    }
    if (stopping() || m_link->input_closed()) {
        m_leave = true;
        return;
    }
    // take_wake comes first so the token is used up whatever the other tests say; left in place it
    // would make the next wait return at once. When the token came from drain and the slot is
    // held, waking was all that was needed.
    if (m_link->take_wake() && !m_holding_slot && m_visible) ensure_running();
    for (std::string& reason : m_link->take_refusals()) {
        // Without a guest there is no state to note a refusal on, so it is dropped.
        if (!m_instance) continue;
        m_instance->state().note_refused_write(reason);
        flush_outbox();
    }
    deliver_realtime();
    deliver_queued_events();
    deliver_image_results();
    const double at = now();
    if (m_retry_at && at >= *m_retry_at && !m_ended) {
        // A retry that falls due while hidden or without a slot is forgotten, and ensure_running
        // builds when the guest is next wanted. With m_retry_at still set, ensure_running would
        // hold off instead.
        if (m_visible && m_holding_slot)
            build();
        else
            m_retry_at.reset();
    }
    if (m_pending_build && (!m_last_reload_at || at >= *m_last_reload_at + kReloadEveryMs))
        reload(std::exchange(m_pending_build, nullptr));
    if (auto due = next_snapshot_at(); due && at >= *due) take_snapshot();
    frame_step(at);
}

void LoopState::frame_step(double at) {
    const auto due = next_frame_at(at);
    if (!due || at < *due) return;
    // After a time hidden or with a new guest the true gap means nothing, so the guest hears 16.7.
    // Otherwise a gap of 5000 ms is told as 1000.
    const double delta =
        !m_last_frame_at || m_reset_delta ? kFirstDeltaMs : std::min(kMaxDeltaMs, at - *m_last_frame_at);
    m_reset_delta = false;
    m_last_frame_at = at;
    const std::array<double, 1> numbers{delta};
    // A failed call has already destroyed the guest, so m_instance mustn't be used past this
    // point.
    if (!guest(GuestExport::OaFrame, numbers)) return;
    std::optional<Canvas>& canvas = m_instance->state().canvas;
    if (!canvas) return;
    // Taken even when the whole canvas is about to replace it: it shows whether the guest drew,
    // which the idle count needs.
    std::optional<FramePatch> patch = canvas->take_patch();
    const bool drew = patch.has_value();
    if (std::exchange(m_full_frame_next, false)) patch = canvas->full_frame();
    // Held at the largest value, as wrapping to 0 would make an idle guest look busy again.
    if (!drew && !m_active)
        m_idle_frames = m_idle_frames == std::numeric_limits<std::uint32_t>::max() ? m_idle_frames : m_idle_frames + 1;
    else
        m_idle_frames = 0;
    // Input marks the guest active up to the next frame; after that the idle count decides the
    // rate.
    m_active = false;
    if (!patch) return;
    // Counted before it is posted, so a drain on the other thread can't subtract a frame not yet
    // added.
    m_link->frames_in_flight.fetch_add(1);
    emit(host_event::Frame{std::move(*patch)});
}

void LoopState::handle(TileInput message) {
    std::visit(
        [&](auto& in) {
            using T = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<T, tile_input::Visible>) {
                if (!in.shown) return hide();
                // A repeated show must not restart the timing or go through ensure_running again.
                if (m_visible) return;
                m_active = true;
                // Keeps the time spent hidden from being told to the guest as a frame's length.
                m_reset_delta = true;
                m_idle_frames = 0;
                m_visible = true;
                ensure_running();
            } else if constexpr (std::is_same_v<T, tile_input::Focus>) {
                m_focused = in.focused;
            } else if constexpr (std::is_same_v<T, tile_input::Pointer>) {
                const std::array<double, 4> n{double(in.phase), double(in.x), double(in.y), double(in.button)};
                input(Capability::InputPointer, GuestExport::OaPointer, n);
            } else if constexpr (std::is_same_v<T, tile_input::Key>) {
                const std::array<double, 2> n{double(in.state), double(in.code)};
                input(Capability::InputKeyboard, GuestExport::OaKey, n);
            } else if constexpr (std::is_same_v<T, tile_input::Wheel>) {
                const std::array<double, 2> n{double(in.dx), double(in.dy)};
                input(Capability::InputPointer, GuestExport::OaWheel, n);
            } else if constexpr (std::is_same_v<T, tile_input::NewBuild>) {
                if (!in.bundle) return;
                // Held back, not refused: pass reloads it once a second has gone by. With a reload
                // at 5000, a build that comes at 5400 waits until 6000.
                if (m_last_reload_at && now() < *m_last_reload_at + kReloadEveryMs)
                    m_pending_build = std::move(in.bundle);
                else
                    reload(std::move(in.bundle));
            } else if constexpr (std::is_same_v<T, tile_input::Resize>) {
                resize({in.width, in.height});
            } else if constexpr (std::is_same_v<T, tile_input::Restart>) {
                restart();
            } else if constexpr (std::is_same_v<T, tile_input::SnapshotNow>) {
                if (drawing()) take_snapshot();
            } else if constexpr (std::is_same_v<T, tile_input::PromptAnswer>) {
                // A prompt without an answer is told as not ok with no bytes, so the guest can
                // tell it from an empty answer.
                const std::vector<std::uint8_t> none;
                deliver_answer(RequestClass::TextPrompt, 9, in.id, in.answer.has_value(),
                               in.answer ? *in.answer : none);
            } else if constexpr (std::is_same_v<T, tile_input::HostCallAnswer>) {
                deliver_answer(RequestClass::HostCall, 1, in.id, in.ok, in.answer);
            } else if constexpr (std::is_same_v<T, tile_input::AiAnswer>) {
                deliver_answer(RequestClass::AiQuestion, 2, in.id, in.ok, in.answer);
            }
        },
        message);
}

void LoopState::resize(CanvasSize size) {
    // Kept even without a guest, since inputs() gives it to the next one.
    m_canvas = size;
    if (!m_instance || !m_bundle->manifest.canvas_resizable()) return;
    std::optional<Canvas>& canvas = m_instance->state().canvas;
    const CanvasSize next = start_canvas_size(m_bundle->manifest, size);
    // An unchanged size costs neither a full frame nor a guest call.
    if (!canvas || (canvas->width() == next.width && canvas->height() == next.height)) return;
    canvas->resize(next.width, next.height);
    // The whole new canvas goes out with the next frame, whatever the guest redraws.
    m_full_frame_next = true;
    m_active = true;
    m_idle_frames = 0;
    if (!m_instance->has(GuestExport::OaResize)) return;
    const std::array<double, 2> n{double(next.width), double(next.height)};
    (void)guest(GuestExport::OaResize, n);
}

// Input is dropped, not kept, while the guest isn't drawing or lacks the capability. What gets
// through brings the frame rate back up from idle.
void LoopState::input(Capability needed, GuestExport which, std::span<const double> numbers) {
    if (!drawing() || !m_instance->state().has(needed)) return;
    m_active = true;
    m_idle_frames = 0;
    (void)guest(which, numbers);
}

void LoopState::deliver_answer(RequestClass kind, std::uint32_t code, std::uint32_t id, bool ok,
                               std::span<const std::uint8_t> bytes) {
    // Closing the request before the guest is called means an id is answered once; a second
    // answer, or one of another class, is dropped.
    if (!m_instance || !close_request(m_instance->state(), kind, id)) return;
    m_active = true;
    m_idle_frames = 0;
    auto handed = hand_event(*m_instance, code, id, ok, bytes);
    // The outbox belongs to the guest, so it is emptied before call_failed destroys both. The
    // other guest calls in this class keep the same order.
    flush_outbox();
    if (!handed) call_failed(handed.error());
}

void LoopState::deliver_realtime() {
    const double at = now();
    for (std::size_t taken = 0; taken < kRealtimePerPass && !stopping(); ++taken) {
        auto message = m_link->take_realtime();
        if (!message) break;
        // Lowered also for a message that is dropped below, since it no longer waits.
        lower_to_zero(m_link->realtime_waiting_bytes, message->bytes());
        // The bucket fills by 1 a millisecond up to 1000: 250 ms after the last refill adds 250.
        // `at` is fixed for this pass, so the refill comes with the first message and later ones
        // add nothing.
        m_realtime_tokens = std::min(kRealtimeRate, m_realtime_tokens + std::max(0.0, at - m_realtime_refilled_at) /
                                                                            1000.0 * kRealtimeRate);
        m_realtime_refilled_at = at;
        if (m_realtime_tokens < 1) {
            ++m_realtime_dropped;
            continue;
        }
        m_realtime_tokens -= 1;
        // A message takes its token even when no guest or subscription wants it, and isn't counted
        // as dropped. After a failed call below, the rest of the messages end here too.
        if (!m_instance) continue;
        const auto& subscriptions = m_instance->state().subscriptions;
        const auto topic = subscriptions.find(*message->topic);
        if (topic == subscriptions.end()) continue;
        m_active = true;
        m_idle_frames = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message->payload->data());
        auto handed =
            hand_event(*m_instance, 3, std::uint32_t(topic->second), true, std::span(bytes, message->payload->size()));
        flush_outbox();
        if (!handed) call_failed(handed.error());
    }
    // Adds the link's own count to what the rate turned away. Inside the notice interval the sum
    // is kept and goes into a later line.
    m_realtime_dropped += m_link->realtime_dropped.exchange(0);
    if (m_realtime_dropped == 0) return;
    if (m_last_realtime_notice_at && at - *m_last_realtime_notice_at < kRealtimeNoticeEveryMs) return;
    const std::uint64_t n = std::exchange(m_realtime_dropped, 0);
    m_last_realtime_notice_at = at;
    emit(host_event::Log{fmt::format("{}: {} realtime message{} arrived faster than the kestrin could take them and {} "
                                     "dropped",
                                     host_name(), n, n == 1 ? "" : "s", n == 1 ? "was" : "were")});
}

// Each answer is moved out and popped before the guest runs, because the call may queue more and
// the guest may be gone afterwards. Answers queued meanwhile are handed over in the same loop.
void LoopState::deliver_queued_events() {
    while (m_instance && !m_instance->state().queued_answers.empty()) {
        QueuedAnswer next = std::move(m_instance->state().queued_answers.front());
        m_instance->state().queued_answers.pop_front();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(next.text.data());
        auto handed = hand_event(*m_instance, next.code, next.id, next.ok, std::span(bytes, next.text.size()));
        flush_outbox();
        if (!handed) return call_failed(handed.error());
    }
}

void LoopState::deliver_image_results() {
    if (!m_instance || !m_instance->state().images) return;
    for (ImageEvent& event : m_instance->state().images->drain_results()) {
        HostState& state = m_instance->state();
        // Guarded against wrapping below 0; deadline keeps polling while the count is above it.
        if (state.pending_images > 0) --state.pending_images;
        m_active = true;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.text.data());
        auto handed = hand_event(*m_instance, 8, std::uint32_t(event.id), event.ok, std::span(bytes, event.text.size()));
        flush_outbox();
        // The remaining events were meant for the guest just destroyed, so they are dropped with
        // it.
        if (!handed) return call_failed(handed.error());
    }
}

bool LoopState::guest(GuestExport which, std::span<const double> numbers) {
    auto answer = call_guest(*m_instance, which, numbers);
    flush_outbox();
    if (answer) return true;
    call_failed(answer.error());
    return false;
}

void LoopState::hide() {
    if (!m_visible) return;
    // The snapshot comes before the slot is given back, while the guest may still run. It can fail
    // and set Failed, which `keep` then leaves on show in place of Paused.
    if (m_instance && m_holding_slot) take_snapshot();
    m_visible = false;
    release_slot();
    const bool keep =
        !m_instance && (std::holds_alternative<Running>(m_status) || std::holds_alternative<Paused>(m_status) ||
                        std::holds_alternative<Failed>(m_status));
    if (!keep) set_status(Paused{});
}

void LoopState::restart() {
    m_crash_times.clear();
    m_ended = false;
    m_retry_at.reset();
    // A bundle that failed to build is built from the start; after a guest failure the prepared
    // module is used again.
    if (m_error_text) {
        m_error_text.reset();
        m_prepared.reset();
    }
    m_instance.reset();
    if (!m_visible)
        set_status(Paused{});
    else if (m_holding_slot)
        build();
    else
        ensure_running();
}

// The order of the tests matters: a standing build error is shown, an ended guest stays ended, and
// a slot is needed before anything runs. A guest kept while it was hidden simply goes on.
void LoopState::ensure_running() {
    if (m_error_text) return set_status(Failed{*m_error_text});
    if (m_ended) return;
    if (!m_holding_slot) {
        // The link goes along with the request; a later wake on it makes pass try again.
        if (!m_config.runtime->running_slots().try_take(m_link))
            return set_status(instance_status::Waiting{std::string(kTooMany)});
        m_holding_slot = true;
    }
    m_full_frame_next = true;
    if (m_instance) return set_status(Running{});
    // pass builds when the wait is over; building now would cut it short.
    if (m_retry_at) return;
    build();
}

void LoopState::release_slot() {
    // The exchange makes a second call do nothing, so a slot isn't given back twice.
    if (!std::exchange(m_holding_slot, false)) return;
    m_config.runtime->running_slots().give_back();
}

// Status events go out on a change, so callers may set the same status again without repeating it
// to the tile.
void LoopState::set_status(InstanceStatus status) {
    if (status == m_status) return;
    m_status = status;
    emit(host_event::Status{std::move(status)});
}

void LoopState::take_snapshot() {
    // Set before the call, so a guest whose snapshot is refused or empty isn't asked again until
    // the next interval.
    m_last_snapshot_at = now();
    if (!m_instance || !m_instance->has(GuestExport::OaSnapshot)) return;
    auto taken = read_snapshot(*m_instance);
    flush_outbox();
    if (!taken) return call_failed(taken.error());
    if (!*taken) return; // refused or empty: the state saved before stays
    // The event gets a copy; the bytes themselves then move into the state kept for the next
    // guest.
    emit(host_event::Snapshot{**taken});
    m_saved_state = std::move(**taken);
}

void LoopState::call_failed(const CallError& error) {
    // An import body that threw marked its state: that is the host's fault, not the guest's.
    if (m_instance && m_instance->state().host_panicked) return on_host_panic();
    on_call_failed(error);
}

void LoopState::on_call_failed(const CallError& error) {
    // Stopping cuts a guest call off, so a failure now isn't counted as a crash or reported.
    if (stopping()) {
        m_instance.reset();
        m_retry_at.reset();
        return;
    }
    base::log::info(kTarget, "kestrin {} stopped: {}", slug(), error.sentence);
    m_instance.reset();
    // Kept, this state would be handed to the next guest and could fail it in the same way.
    if (error.which == GuestExport::OaRestore) m_saved_state.reset();
    const double at = now();
    m_crash_times.push_back(at);
    // With failures at 0, 30000 and 61000 ms, the first is more than 60000 old and goes, two
    // remain, and the retry is set for 62000. Had the third come at 59000, the guest would have
    // ended.
    while (!m_crash_times.empty() && at - m_crash_times.front() > kCrashWindowMs)
        m_crash_times.pop_front();
    if (m_crash_times.size() >= kCrashesToEnd) {
        m_ended = true;
        m_retry_at.reset();
        // An ended guest gives its slot up; one waiting for its retry keeps it.
        release_slot();
    } else {
        m_retry_at = at + kRetryAfterMs;
    }
    set_status(Failed{error.sentence});
}

void LoopState::on_host_panic() {
    base::log::error(kTarget, "kestrin {}: the host panicked running it", slug());
    m_instance.reset();
    // No retry is armed, unlike after a guest failure, and one that was waiting is cancelled.
    m_ended = true;
    m_retry_at.reset();
    release_slot();
    set_status(Failed{fmt::format("{} hit a problem running it; restart to try again", host_name())});
}

void LoopState::on_build_failed(std::string text) {
    m_instance.reset();
    m_error_text = text;
    release_slot();
    set_status(Failed{std::move(text)});
}

void LoopState::install(LiveInstance live, std::shared_ptr<const Bundle> bundle, PreparedBuild prepared) {
    m_instance.reset(); // the old guest goes before the new one takes its place
    m_instance.emplace(std::move(live));
    m_bundle = std::move(bundle);
    m_prepared = std::move(prepared);
    m_error_text.reset();
    m_full_frame_next = true;
    m_idle_frames = 0;
    m_active = true;
    m_reset_delta = true;
    // With no last frame to count from, the next one is due at once.
    m_last_frame_at.reset();
    m_last_snapshot_at = now();
    // Topics taken during oa_init are announced together, now that messages can reach the guest.
    if (m_instance->state().realtime_allowed) announce_subscriptions(m_instance->state());
    flush_outbox();
    // A build can be installed while hidden and then stays Paused until the tile is shown. A
    // visible one without a slot goes through ensure_running, which may leave it Waiting.
    if (!m_visible) return set_status(Paused{});
    if (m_holding_slot) return set_status(Running{});
    ensure_running();
}

void LoopState::emit(HostEvent event) {
    const bool counted = is_counted(event);
    if (counted) {
        const std::uint64_t in_flight = m_link->notices_in_flight.load();
        const std::uint64_t room = in_flight <= kMaxNoticesInFlight ? kMaxNoticesInFlight - in_flight : 0;
        // The last place stays free for the line saying what was dropped.
        if (room == 0 || (room == 1 && m_dropped_notices > 0)) {
            ++m_dropped_notices;
            return;
        }
        // At least two places are free here, one for this line and one for the event itself. With
        // 4 dropped and 255 in flight, a new event joins the dropped ones; at 254 the line and the
        // event both go out.
        if (m_dropped_notices > 0) {
            host_event::Log line{fmt::format("{}: {} log lines and notices were dropped while nothing was reading them",
                                             host_name(), std::exchange(m_dropped_notices, 0))};
            // Counted before it is visible, so a drain can never lower the count below what waits.
            m_link->notices_in_flight.fetch_add(1);
            if (m_link->post_event(std::move(line)))
                m_repaint_needed = true;
            else
                lower_to_zero(m_link->notices_in_flight, 1);
        }
        m_link->notices_in_flight.fetch_add(1);
    }
    // A post is refused once the tile has gone, and the count taken above is put back.
    if (m_link->post_event(std::move(event)))
        m_repaint_needed = true;
    else if (counted)
        lower_to_zero(m_link->notices_in_flight, 1);
}

void LoopState::flush_outbox() {
    if (!m_instance) return;
    std::vector<HostEvent> out = std::exchange(m_instance->state().outbox, {});
    for (HostEvent& e : out)
        emit(std::move(e));
}

void LoopState::build() {
    m_retry_at.reset();
    const auto settings = m_config.runtime->settings();
    if (auto ok = check_runnable(m_bundle->manifest, *settings); !ok) return on_build_failed(ok.error().message);
    // A retry after a guest failure skips this and goes straight to a new guest from the same
    // module.
    if (!m_prepared || m_error_text) {
        auto prepared = build_module(*m_config.runtime, settings->interpreter, *m_bundle);
        if (!prepared) return on_build_failed(prepared.error().message);
        m_prepared = std::move(*prepared);
    }
    m_error_text.reset();
    auto made = instantiate(*m_config.runtime, inputs(), m_prepared, *m_bundle);
    if (made) return install(std::move(*made), m_bundle, m_prepared);
    // No live guest came of this, so flush_outbox has nothing to read and the lines it logged are
    // passed on from the error.
    for (HostEvent& e : made.error().logs)
        emit(std::move(e));
    // Failing to start counts as a guest failure and is tried again; the build errors above are
    // not.
    on_call_failed(made.error().error);
}

void LoopState::reload(std::shared_ptr<const Bundle> next) {
    // Stamped at the start, so a rejected build holds back the next one too.
    m_last_reload_at = now();
    m_pending_build.reset();
    std::optional<std::string> error;
    PreparedBuild prepared;
    const auto settings = m_config.runtime->settings();
    if (next->manifest.slug != slug()) {
        error = fmt::format("the new build is a different kestrin ({}, not {})", next->manifest.slug, slug());
    } else if (auto ok = check_runnable(next->manifest, *settings); !ok) {
        error = ok.error().message;
    } else if (auto built = build_module(*m_config.runtime, settings->interpreter, *next); !built) {
        error = built.error().message;
    } else {
        prepared = std::move(*built);
    }
    // With no guest and no slot there is nothing to replace: the bundle is swapped and, if
    // visible, ensure_running starts it. Failures of the old build don't count against the new
    // one.
    if (!error && !m_instance && !m_holding_slot) {
        m_bundle = std::move(next);
        m_prepared = std::move(prepared);
        m_error_text.reset();
        m_crash_times.clear();
        m_ended = false;
        m_retry_at.reset();
        if (m_visible) ensure_running();
    } else if (!error) {
        if (m_instance) take_snapshot(); // restored into the new guest
        // Made while the old guest is still in m_instance, so a build that fails to start leaves
        // that one in place and isn't counted as a crash.
        auto made = instantiate(*m_config.runtime, inputs(), prepared, *next);
        if (made) {
            m_crash_times.clear();
            m_ended = false;
            m_retry_at.reset();
            install(std::move(*made), std::move(next), std::move(prepared));
        } else {
            for (HostEvent& e : made.error().logs)
                emit(std::move(e));
            error = made.error().error.sentence;
        }
    }
    if (error) base::log::info(kTarget, "kestrin {}: the new build didn't load: {}", slug(), *error);
    // Sent for an accepted build too, with no error in it.
    emit(host_event::BuildRejected{error});
}

} // namespace

void thread_main(InstanceConfig config, const std::shared_ptr<InstanceLink>& link) {
    // Copied before config moves into the loop, for the handler below, which runs when the loop
    // state is already gone.
    std::function<void()> repaint = config.repaint;
    const std::shared_ptr<Runtime> runtime = config.runtime;
    if (!runtime || !config.bundle) {
        (void)link->post_event(host_event::Status{Failed{"it was started without its runtime or its bundle"}});
        return;
    }
    try {
        LoopState state(std::move(config), link);
        state.run_loop();
    } catch (...) {
        // Nothing of the loop survives; the tile hears why, if it is still there.
        (void)link->post_event(host_event::Status{
            Failed{fmt::format("{} hit a problem running it; restart to try again", runtime->host_name())}});
        if (repaint) repaint();
    }
}

} // namespace kestrin_runtime
