/*
 * Runs a kestrin on its own thread behind a handle that talks to it through one shared
 * InstanceLink. spawn gives the link to both sides, send puts inputs on it, and drain takes events
 * off it and lowers the in-flight counts that hold the thread back from drawing or reporting more.
 * Destroying the handle sets the stop flag, closes the input and joins the thread, in that order.
 */
#include "kestrin-runtime/instance/instance.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "kestrin-runtime/instance/link.hpp"
#include "kestrin-runtime/instance/loop.hpp"

#include <algorithm>

namespace kestrin_runtime {

std::string instance_thread_name(std::string_view slug) {
    std::string name = "kestrin-";
    std::size_t kept = 0;
    for (char c : slug) {
        const bool ascii_word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ascii_word) continue;
        // Counts kept characters, so skipped ones don't use up the 48; the 49th ends the name. The
        // slug "my_app" gives "kestrin-myapp".
        if (kept++ == 48) break;
        name += c;
    }
    return name;
}

Instance::Instance(std::shared_ptr<InstanceLink> link) : m_link(std::move(link)) {}

std::unique_ptr<Instance> Instance::spawn(InstanceConfig config) {
    auto link = std::make_shared<InstanceLink>();
    // Copied before config is moved into the thread, as the thread's name and the error line below
    // need it.
    const std::string slug = config.bundle ? config.bundle->manifest.slug : std::string();
    auto started = base::start_named(instance_thread_name(slug), kInstanceStackBytes,
                                     [config = std::move(config), link]() mutable {
                                         thread_main(std::move(config), link);
                                         // Runs after thread_main has returned and its loop state
                                         // is gone; from here on send answers false.
                                         link->thread_ended();
                                     });
    auto instance = std::make_unique<Instance>(link);
    if (started) {
        instance->m_thread = std::make_unique<base::JoinedThread>(std::move(*started));
    } else {
        base::log::error("kestrin_runtime::instance", "kestrin: couldn't start a thread for {}: {}", slug,
                         started.error());
        // There is no thread to do this, so the link is marked here and the handle answers like
        // one whose kestrin has ended.
        link->thread_ended();
    }
    return instance;
}

Instance::~Instance() {
    // The stop flag also ends a guest call at its next epoch tick.
    m_link->stop.store(true);
    (void)m_link->send_input(tile_input::Stop{});
    m_link->close_input();
    if (m_thread) m_thread->join();
}

bool Instance::send(TileInput input) {
    // A queued Stop is read between guest calls; the flag reaches one that is still running.
    if (std::holds_alternative<tile_input::Stop>(input)) m_link->stop.store(true);
    return m_link->send_input(std::move(input));
}

std::vector<HostEvent> Instance::drain() {
    std::vector<HostEvent> events = m_link->take_events();
    const auto counted = std::uint64_t(std::ranges::count_if(events, [](const HostEvent& e) { return is_counted(e); }));
    if (counted > 0) lower_to_zero(m_link->notices_in_flight, counted);
    // lower_to_zero answers the count from before: with 3 frames in flight and 2 drained it gives
    // 3, which is the cap, so the thread is woken.
    const auto frames = std::uint64_t(
        std::ranges::count_if(events, [](const HostEvent& e) { return std::holds_alternative<host_event::Frame>(e); }));
    // The thread stopped drawing at the cap; a token tells it to draw again.
    if (frames > 0 && lower_to_zero(m_link->frames_in_flight, frames) >= kMaxFramesInFlight) m_link->wake();
    return events;
}

void Instance::nudge() { m_link->nudge(); }

bool Instance::thread_running() const { return m_link->thread_running(); }

RunnerFactory thread_runner_factory() {
    return [](InstanceConfig config) -> std::unique_ptr<KestrinRunner> { return Instance::spawn(std::move(config)); };
}

} // namespace kestrin_runtime
