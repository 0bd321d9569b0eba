/*
 * Answers a verb by gathering what it depends on, the sign-in, the time zone and the current time,
 * then checking the arguments and running the command. Any step that fails returns its message,
 * and run_verb is not reached.
 */
#include "plugins/parlen/plugin.hpp"

#include "plugins/parlen/dispatch.hpp"
#include "plugins/parlen/runner.hpp"

#include "hub/client.hpp"
#include "platform/local_zone.hpp"

#include <chrono>

namespace tallowin::plugins {

std::vector<VerbSpec> ParlenPlugin::verbs() const { return parlen::verb_table(); }

std::optional<std::string> ParlenPlugin::preface() const {
    return "parlen: name a conversation by id, `#channel`, `space/channel`, `@person` (your DM) or exact name; several "
           "matches come back as a list — pick by id, never guess. parlen.send posts under the operator's own name.";
}

std::expected<std::string, std::string> ParlenPlugin::call(std::string_view verb, const base::json::Value& args,
                                                           std::optional<std::string>) const {
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    const auto zone = platform::local_zone();
    if (!zone) return std::unexpected(zone.error());
    const parlen::CheckClock clock{
        **zone, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
    auto command = parlen::read_command(verb, args, clock);
    if (!command) return std::unexpected(std::move(command).error().message);
    // Borrowed through `signed_on`, which therefore stays in scope until run_verb returns.
    const hub::HubSession& session = *signed_on->session;
    auto api = parlen::parlen_api(signed_on->base_url, session.token);
    // Replaces the timeouts parlen_api set, so those given to the constructor apply.
    api.timeouts = timeouts_;
    return parlen::run_verb(*command, api, session);
}

} // namespace tallowin::plugins
