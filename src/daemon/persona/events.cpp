/*
 * Carries a job's messages to the wizard through one queue that both ends share. A sender appends
 * under the queue's mutex while the listening flag is up; the receiver drains the queue in one go,
 * and lowers the flag when it is destroyed or replaced. The guard wraps a job body so that a final
 * message follows even a throw.
 */
#include "daemon/persona/events.hpp"

#include "base/log.hpp"

#include <exception>

namespace tallowin::daemon::persona {

void WizardSender::send(WizardEvent message) {
    // Set even when the message is then dropped, so a job whose wizard has gone still counts as
    // finished.
    if (!std::holds_alternative<event::Progress>(message)) m_finished = true;
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->listening) m_queue->items.push_back(std::move(message));
    }
    // Called after the lock is released: a repaint that drained the queue on this thread would
    // otherwise lock the same mutex twice.
    if (m_repaint) m_repaint();
}

WizardReceiver& WizardReceiver::operator=(WizardReceiver&& other) noexcept {
    if (this != &other) {
        // Closes the old queue first, or its job would go on filling a queue nobody reads.
        stop_listening();
        m_queue = std::move(other.m_queue);
    }
    return *this;
}

WizardReceiver::~WizardReceiver() { stop_listening(); }

void WizardReceiver::stop_listening() {
    // A moved-from receiver holds no queue.
    if (!m_queue) return;
    std::lock_guard lock(m_queue->mutex);
    m_queue->listening = false;
    m_queue->items.clear();
}

std::vector<WizardEvent> WizardReceiver::take_all() {
    std::vector<WizardEvent> out;
    if (!m_queue) return out;
    std::lock_guard lock(m_queue->mutex);
    out.reserve(m_queue->items.size());
    for (auto& item : m_queue->items) out.push_back(std::move(item));
    m_queue->items.clear();
    return out;
}

std::pair<WizardSender, WizardReceiver> wizard_channel(Repaint repaint) {
    auto queue = std::make_shared<detail::Queue>();
    return {WizardSender(queue, std::move(repaint)), WizardReceiver(queue)};
}

void run_guarded(WizardSender& sender, const std::string& failure_prefix,
                 const std::function<void(WizardSender&)>& body) {
    try {
        body(sender);
    } catch (const std::exception& e) {
        base::log::warn("tallowin::daemon::persona", "persona :: a wizard job threw: {}", e.what());
    } catch (...) {
        base::log::warn("tallowin::daemon::persona", "persona :: a wizard job threw");
    }
    if (!sender.finished()) sender.send(event::Failed{failure_prefix + kJobStoppedSilently});
}

} // namespace tallowin::daemon::persona
