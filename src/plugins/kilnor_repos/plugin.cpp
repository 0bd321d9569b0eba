/*
 * Connects the repository tools to the plug-in interface: it offers the verbs from the shared
 * table and runs a call by packing the session, time limits, working folder and clock into a
 * KilnorApi for dispatch. That object is built anew for each call, so a change of session is
 * picked up by the next one.
 */
#include "plugins/kilnor_repos/plugin.hpp"

#include "plugins/kilnor_repos/dispatch.hpp"

#include "hub/client.hpp"

#include "base/text.hpp"

namespace tallowin::plugins {

KilnorReposPlugin::KilnorReposPlugin(Options options)
    : ForgePlugin(std::move(options.client)), checkout_repo_(std::move(options.checkout_repo)),
      clock_(options.clock ? std::move(options.clock) : util::system_clock()), settings_(options.settings) {}

// Rows without a handler are skipped, so a verb is offered only once something can run it.
std::vector<VerbSpec> KilnorReposPlugin::verbs() const {
    std::vector<VerbSpec> offered;
    for (const kilnor_repos::VerbRow& row : kilnor_repos::verb_table())
        if (row.handler)
            offered.push_back({std::string(row.name), std::string(row.description), std::string(row.args_schema),
                               row.writes});
    return offered;
}

std::optional<std::string> KilnorReposPlugin::preface() const {
    return "kilnor: `repo` is owner/name — left out, the checkout in the hot tile; build ids, improvement numbers and "
           "shas come from the list tools, never a guess.";
}

std::expected<std::string, std::string> KilnorReposPlugin::call(std::string_view verb, const base::json::Value& args,
                                                                std::optional<std::string> working_folder) const {
    // The plain call is the confined one with an empty confiner, which keeps the logic in one
    // place.
    return call_confined(verb, args, std::move(working_folder), {});
}

std::expected<std::string, std::string> KilnorReposPlugin::call_confined(std::string_view verb,
                                                                         const base::json::Value& args,
                                                                         std::optional<std::string> working_folder,
                                                                         const util::ChildConfiner& confine) const {
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    // Refers to the session held by signed_on, which must outlive the api object built from it
    // below.
    const hub::HubSession& session = *signed_on->session;
    // An injected checkout_repo takes precedence, and `confine` is then not used; otherwise the
    // lookup is made from this call's confiner. The member itself is copied, not moved, since
    // later calls need it again.
    kilnor_repos::KilnorApi api{
        .base = std::string(base::trim(signed_on->base_url)),
        .token = session.token,
        .read_timeout = settings_.read_timeout,
        .write_timeout = settings_.write_timeout,
        .settings = settings_,
        .cwd = std::move(working_folder),
        .session = signed_on->session,
        .meridel_url = session.base_url,
        .checkout_repo = checkout_repo_ ? checkout_repo_ : kilnor::checkout_repository(confine),
        .clock = clock_,
    };
    while (api.base.ends_with('/')) api.base.pop_back();
    return kilnor_repos::dispatch(api, verb, args);
}

} // namespace tallowin::plugins
