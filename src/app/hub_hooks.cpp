// The hub client made at start-up and its events handled each frame.

#include "app/hub_hooks.hpp"
#include "app/log_targets.hpp"

#include "ui/window.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config.hpp"
#include "hub/boot.hpp"
#include "hub/routing.hpp"
#include "hub/sign_in.hpp"
#include "plugins/endpoints.hpp"
#include "torvane/shared.hpp"

namespace tallowin::app {
namespace {
} // namespace

// Connects the application to the hub client across its whole life. Start-up makes the client,
// starts its boot and offers it to the process-wide slot. Later each frame's events are logged,
// and some of them call `follow`, whose work is to point the agent service at settings worked out
// afresh. Those settings are read through the installed client, not through the pointer returned
// here, so the slot must be filled before they can use a hub session.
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
            // A session event may carry no session. Nothing is logged then, but `follow` still
            // runs, so the settings are worked out again without one.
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

hub::TorvaneSettings agent_service_settings(const std::optional<std::filesystem::path>& config_file) {
    hub::TorvaneSettings loaded = hub::TorvaneSettings::load_from(config_file);
    if (!loaded.configured) {
        if (auto own = plugins::read_explicit_endpoints(config_file).torvane) {
            // Blanks go first, then slashes: a slash followed by a space would otherwise not be at
            // the end and would stay in the address.
            loaded.rest = std::string(hub::without_trailing_slashes(base::trim(own->base_url)));
            const std::string_view pat = base::trim(own->pat);
            // A token of blanks alone counts as no token, while " abc " becomes "abc". The string
            // is copied because `pat` is a view into `own`, which ends with this block.
            loaded.token = pat.empty() ? std::nullopt : std::optional<std::string>(pat);
            loaded.configured = true;
        }
    }
    return hub::torvane_settings(std::move(loaded), hub::installed_client());
}

hub::TorvaneSettings agent_service_settings() { return agent_service_settings(config::file_path()); }

void follow_hub(torvane::TorvaneShared& shared) { torvane::follow_hub(shared, agent_service_settings()); }

} // namespace tallowin::app
