#pragma once
// A kestrin on a thread of its own: the handle its tile holds, what it is
// started with, and the factory the application hands every kestrin tile.

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/host_event.hpp"
#include "kestrin-runtime/instance/messages.hpp"
#include "kestrin-runtime/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class JoinedThread;
}

namespace kestrin_runtime {

class Clock;
class HostBridge;
class InstanceLink;
class Runtime;

inline constexpr std::size_t kInstanceStackBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kMaxFramesInFlight = 3;
inline constexpr std::uint64_t kMaxNoticesInFlight = 256;

struct InstanceConfig {
    std::shared_ptr<Runtime> runtime; // required
    std::string room;                 // the shared room; empty when none
    std::optional<std::string> scope_text;
    std::optional<std::vector<std::uint8_t>> saved_state;
    std::shared_ptr<const Bundle> bundle; // required
    // The application's storage and rooms; none: storage and realtime do nothing.
    std::shared_ptr<HostBridge> services;
    std::function<void()> repaint;        // called on the kestrin's thread
    std::vector<Capability> capabilities;
    float scale = 1;
    std::uint32_t seed = 0;
    std::shared_ptr<const Clock> clock; // none: a system clock started with the thread
    // The tile's canvas size to start at; none, or a manifest without a
    // resizable canvas: the manifest's size.
    std::optional<CanvasSize> canvas;
};

// "kestrin-" and the slug's ASCII letters, digits and dashes, at most 48 of them.
[[nodiscard]] std::string instance_thread_name(std::string_view slug);

// The tile's view of a running kestrin; dropping it stops the kestrin and
// waits for its thread to end: a guest call in progress is cut off within an
// epoch tick, and the thread has let go of its services and its repaint
// callable before the drop returns.
class KestrinRunner {
  public:
    virtual ~KestrinRunner() = default;
    // False when the kestrin's thread has gone.
    virtual bool send(TileInput input) = 0;
    // Everything the kestrin reported since the last drain, oldest first; never blocks.
    [[nodiscard]] virtual std::vector<HostEvent> drain() = 0;
};

class Instance final : public KestrinRunner {
  public:
    // Never fails: without a thread the handle answers false and drains nothing.
    [[nodiscard]] static std::unique_ptr<Instance> spawn(InstanceConfig config);
    ~Instance() override;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool send(TileInput input) override;
    [[nodiscard]] std::vector<HostEvent> drain() override;

    // One pass of the loop without a message, for a clock moved by hand.
    void nudge();
    // False once the kestrin's thread has ended.
    [[nodiscard]] bool thread_running() const;

    explicit Instance(std::shared_ptr<InstanceLink> link);

  private:
    std::shared_ptr<InstanceLink> m_link;
    std::unique_ptr<base::JoinedThread> m_thread;
};

using RunnerFactory = std::function<std::unique_ptr<KestrinRunner>(InstanceConfig)>;
// Starts every kestrin on its own thread with Instance::spawn.
[[nodiscard]] RunnerFactory thread_runner_factory();

} // namespace kestrin_runtime
