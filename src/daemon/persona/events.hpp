#pragma once
// What the persona wizard's jobs send back: the drafted persona, the drawn
// face with the vision model's verdict, progress lines and failures, over a
// channel of their own whose receiving end only the window thread holds.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::daemon::persona {

struct PersonaDraft {
    std::string name;
    std::string identity_md;
    std::string sprite_subject;
    std::vector<std::pair<std::string, float>> traits; // names ascending, values in [0.05, 0.95]
    friend bool operator==(const PersonaDraft&, const PersonaDraft&) = default;
};

struct FaceCritique {
    std::string reads_as;
    std::optional<std::uint8_t> score;
    std::optional<bool> correct; // none: the vision model was unsure
    friend bool operator==(const FaceCritique&, const FaceCritique&) = default;
};

namespace event {
struct Progress {
    std::string line;
};
struct Drafted {
    PersonaDraft draft;
};
struct Drawn {
    std::string zeln;
    std::optional<FaceCritique> critique;
};
struct Failed {
    std::string message;
};
} // namespace event

using WizardEvent = std::variant<event::Progress, event::Drafted, event::Drawn, event::Failed>;

// Asks the window for a new frame; callable from any thread.
using Repaint = std::function<void()>;

namespace detail {
struct Queue {
    std::mutex mutex;
    std::deque<WizardEvent> items;
    bool listening = true;
};
} // namespace detail

// The job's end. A send never blocks; once the wizard stopped listening the
// message is dropped. Every send is followed by one repaint.
class WizardSender {
  public:
    WizardSender(std::shared_ptr<detail::Queue> queue, Repaint repaint)
        : m_queue(std::move(queue)), m_repaint(std::move(repaint)) {}

    void progress(std::string line) { send(event::Progress{std::move(line)}); }
    void send(WizardEvent message);
    // Whether a Drafted, Drawn or Failed went out.
    [[nodiscard]] bool finished() const { return m_finished; }

  private:
    std::shared_ptr<detail::Queue> m_queue;
    Repaint m_repaint;
    bool m_finished = false;
};

// The wizard's end; dropping it makes every later send of its job a no-op.
class WizardReceiver {
  public:
    explicit WizardReceiver(std::shared_ptr<detail::Queue> queue) : m_queue(std::move(queue)) {}
    WizardReceiver(WizardReceiver&&) noexcept = default;
    WizardReceiver& operator=(WizardReceiver&& other) noexcept;
    ~WizardReceiver();

    // Everything waiting now, oldest first; never waits.
    [[nodiscard]] std::vector<WizardEvent> take_all();

  private:
    void stop_listening();
    std::shared_ptr<detail::Queue> m_queue;
};

[[nodiscard]] std::pair<WizardSender, WizardReceiver> wizard_channel(Repaint repaint);

inline constexpr const char* kJobStoppedSilently = "the job stopped without an answer";

// Runs a job body; when it ends without its final message (it threw, or
// returned early) sends Failed "{prefix}the job stopped without an answer",
// so the wizard never stays busy.
void run_guarded(WizardSender& sender, const std::string& failure_prefix,
                 const std::function<void(WizardSender&)>& body);

} // namespace tallowin::daemon::persona
