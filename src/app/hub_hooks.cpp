// The hub client made at start-up and its events handled each frame.

#include "app/hub_hooks.hpp"
#include "app/log_targets.hpp"

#include "ui/window.hpp"
#include "base/log.hpp"
#include "hub/boot.hpp"
#include "hub/routing.hpp"
#include "hub/sign_in.hpp"
#include "torvane/shared.hpp"

namespace tallowin::app {
namespace {
} // namespace

std::shared_ptr<hub::HubClient> boot_hub(const std::shared_ptr<Repainter>& repainter) {
    auto repaint = std::make_shared<const std::function<void()>>([repainter] {
        if (repainter) repainter->request();
    });
    auto client = hub::HubClient::create(hub::HubConfig::load(), std::move(repaint));
    hub::start_boot(client, [](hub::HubClient& c) {
        hub::RestoreSteps steps;
        steps.resolve_session = [](const hub::SignInRun& run, std::string url, std::string token,
                                   std::optional<std::string> meridel) {
            hub::resolve_session(run, std::move(url), std::move(token), std::move(meridel));
        };
        hub::restore_sign_in(c, steps);
    });
    (void)hub::install_client(client);
    return client;
}

void react_to_hub_events(const std::vector<hub::HubEvent>& events, const std::function<void()>& follow) {
    for (const auto& event : events) {
        if (const auto* status = std::get_if<hub::StatusEvent>(&event)) {
            if (!std::holds_alternative<hub::SignedIn>(status->status)) follow();
        } else if (const auto* list = std::get_if<hub::MeridelsEvent>(&event)) {
            base::log::debug(kAppLog, "hub :: {} meridel(s)", list->meridels.size());
        } else if (const auto* session = std::get_if<hub::SessionEvent>(&event)) {
            if (session->session)
                base::log::info(kAppLog, "hub :: session on {} as {}", session->session->base_url,
                                hub::shown_name(session->session->user));
            follow();
        } else if (const auto* info = std::get_if<hub::InfoEvent>(&event)) {
            base::log::trace(kAppLog, "hub :: {}", info->text);
        } else if (const auto* failure = std::get_if<hub::FailureEvent>(&event)) {
            base::log::trace(kAppLog, "hub :: {}", failure->text);
        }
    }
}

void follow_hub(torvane::TorvaneShared& shared) { torvane::follow_hub(shared, hub::torvane_settings()); }

} // namespace tallowin::app
