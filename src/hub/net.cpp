/*
 * Runs one HTTP exchange per fetch or creation and turns the outcome into either a decoded record
 * or a sentence for display. The workers read their addresses and tokens from the shared session,
 * decode through read_json, and pass the result to finish, which posts it and then asks for a
 * repaint. The readiness probe and surface_base_url return their answers directly and touch no
 * channel.
 */
#include "hub/net.hpp"

#include "hub/routing.hpp"
#include "rest/rest.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tallowin::hub {
namespace {

using namespace std::chrono_literals;
using plugins::util::build_get;
using plugins::util::build_request;
using plugins::util::read_json;

constexpr auto kListLimit = 25s;
constexpr auto kCreateLimit = 90s;
constexpr auto kProbeLimit = 5s;

std::string machines_api(const HubSession& session) {
    return std::string(without_trailing_slashes(session.base_url)) + "/gantrel/api";
}

// The channel is held only weakly, so a starter that has dropped it makes lock() return null and
// the reply goes nowhere. The repaint is asked for in either case, and only after the send, so the
// frame it causes can already find the message.
template <class T>
void finish(const ReplySender<T>& sender, std::expected<T, plugins::SurfaceError> outcome,
            const RepaintRequest& repaint) {
    if (auto channel = sender.lock()) {
        WorkerReply<T> reply = outcome ? WorkerReply<T>(std::move(*outcome))
                                       : std::unexpected(outcome.error().display());
        (void)channel->try_send(std::move(reply));
    }
    // Two tests are needed: the first for the outer handle, the second for the callable it points
    // to, since either may be empty.
    if (repaint && *repaint) (*repaint)();
}

// A list; a null (or blank) reply is none, not an empty one.
template <class T>
std::expected<std::vector<T>, plugins::SurfaceError> read_list(plugins::util::SendOutcome outcome) {
    // Decoding into an optional lets a null reply parse, so that required() can turn it into an
    // error while "[]" still comes through as an empty list.
    return plugins::util::required(read_json<std::optional<std::vector<T>>>(std::move(outcome)));
}

} // namespace

void fetch_eligible_devices(ReplySender<std::vector<EligibleDevice>> sender, SharedSession session,
                            RepaintRequest repaint) {
    const std::string url = machines_api(*session) + "/devices/eligible";
    finish(sender, read_list<EligibleDevice>(build_get(url, session->token, kListLimit).send()), repaint);
}

void fetch_machines(ReplySender<std::vector<Machine>> sender, SharedSession session, RepaintRequest repaint) {
    const std::string url = machines_api(*session) + "/machines";
    finish(sender, read_list<Machine>(build_get(url, session->token, kListLimit).send()), repaint);
}

void create_machine(ReplySender<Machine> sender, std::string label, std::string device_id, SharedSession session,
                    RepaintRequest repaint) {
    auto request = build_request(false, machines_api(*session) + "/machines", session->token, kCreateLimit);
    // The body takes the device id first and the label second, the reverse of this function's own
    // parameters; both are strings, so the compiler would not notice a swap.
    request.json_body(machine_creation_body(device_id, label));
    finish(sender, plugins::util::written(read_json<Machine>(request.send())), repaint);
}

void fetch_net_contribution(ReplySender<Contribution> sender, SharedSession session, RepaintRequest repaint) {
    // This goes to the hub with the hub's token, whereas the machine workers use the Meridel's
    // base_url and token.
    const std::string url = std::string(without_trailing_slashes(session->hub_url)) + "/api/net/contribution";
    finish(sender,
           plugins::util::required(
               read_json<std::optional<Contribution>>(build_get(url, session->hub_token, kListLimit).send())),
           repaint);
}

bool probe_readiness(std::string_view base, std::string_view surface) {
    const std::string url =
        fmt::format("{}/{}/actuator/health/readiness", without_trailing_slashes(base), surface);
    const auto readiness = read_json<std::optional<Readiness>>(build_get(url, std::nullopt, kProbeLimit).send());
    // The outer test catches a failed exchange or decode, the inner one a null reply.
    if (!readiness || !*readiness) return false;
    const std::string& status = (*readiness)->status;
    // The length test comes first, so the two index reads stay in range: "UP" and "Up" pass,
    // "upper" and "" do not.
    return status.size() == 2 && (status[0] == 'u' || status[0] == 'U') && (status[1] == 'p' || status[1] == 'P');
}

std::string surface_base_url(const HubClient* client, const HubSession& session, std::string_view surface) {
    if (client) {
        // The catalog pointer is used only inside the callback; the route that comes out owns its
        // strings.
        const auto route = client->read_catalog(
            [&](const SurfaceCatalog* catalog) { return route_surface(catalog, session, surface); });
        if (const auto* listed = std::get_if<RouteListed>(&route)) return listed->base_url;
        if (const auto* path = std::get_if<RoutePath>(&route)) return path->base_url;
    }
    // Reached without a client, and also for an absent or unknown route, so the caller gets an
    // address even when the catalog offers none.
    return path_mount_url(session.base_url, surface);
}

std::string surface_base_url(const HubSession& session, std::string_view surface) {
    return surface_base_url(installed_client(), session, surface);
}

} // namespace tallowin::hub
