// The agent picker's background fetch and its answer.

#include "torvane/agent_picker.hpp"

#include "torvane/log_targets.hpp"
#include "torvane/shared.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "torvane-sdk/client.hpp"

namespace tallowin::torvane {

PickerMailbox::Result fetch_agents(const torvane_sdk::TorvaneClient& client) {
    auto listed = client.list_agents();
    if (!listed) return listed.error().display();
    std::vector<AgentSummary> agents;
    agents.reserve(listed->size());
    for (auto& a : *listed)
        agents.push_back({.name = std::move(a.name),
                          .tag = std::move(a.discriminator),
                          .status = std::string(torvane_sdk::display_text(a.status)),
                          .description = std::move(a.description),
                          .id = a.id.bytes});
    return agents;
}

void AgentPicker::start(TorvaneShared& shared) {
    query.clear();
    selected = 0;
    error.reset();
    loading = true;
    agents.clear();
    ++generation;
    open = true;
    auto mailbox = std::make_shared<PickerMailbox>();
    (void)shared.swap_picker_mailbox(mailbox);
    auto client = shared.signed_in_client();
    if (!client) {
        mailbox->result = std::string(kNotConfigured);
        shared.repaint();
        return;
    }
    // The thread holds the mailbox only weakly: once a newer fetch replaced
    // it, the late answer goes nowhere.
    auto started = base::spawn_named("torvane-agents", 512 * 1024,
                                     [weak = std::weak_ptr<PickerMailbox>(mailbox), client,
                                      repaint = shared.repaint_handle()] {
                                         auto result = fetch_agents(*client);
                                         if (auto box = weak.lock()) {
                                             std::lock_guard lock(box->mutex);
                                             box->result = std::move(result);
                                         }
                                         if (repaint) repaint();
                                     });
    if (!started) {
        base::log::warn(kTorvaneLog, "torvane: the agent list could not be fetched ({})", started.error());
        mailbox->result = "the agent list could not be fetched: " + started.error();
    }
}

void AgentPicker::take_result(TorvaneShared& shared) {
    auto box = shared.picker_mailbox();
    if (!box) return;
    std::optional<PickerMailbox::Result> result;
    {
        std::lock_guard lock(box->mutex);
        result = std::exchange(box->result, std::nullopt);
    }
    if (!result) return;
    (void)shared.swap_picker_mailbox(nullptr);
    loading = false;
    if (auto* list = std::get_if<std::vector<AgentSummary>>(&*result)) {
        agents = std::move(*list);
        error.reset();
    } else {
        error = std::move(std::get<std::string>(*result));
    }
}

} // namespace tallowin::torvane
