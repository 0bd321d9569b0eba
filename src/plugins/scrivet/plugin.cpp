/*
 * Lists the plug-in's verbs and runs them: call() gets the signed-in session, builds a connection
 * from it and passes verb and arguments to scrivet::dispatch().
 */
#include "plugins/scrivet/plugin.hpp"

#include "plugins/scrivet/verbs.hpp"

#include "hub/client.hpp"

namespace tallowin::plugins {

// Each entry gives name, description, argument shape and a flag that is true just for
// scrivet.page_write, the verb that creates and edits pages.
std::vector<VerbSpec> ScrivetPlugin::verbs() const {
    return {
        {"scrivet.search", "Search the scrivet wiki (docs, runbooks, ADRs) in plain words; `space`: key, name or id.",
         "{query, space?, limit?}", false},
        {"scrivet.page", "A scrivet page's Markdown by id or link, in windows (`from`); counts as the operator opening it.",
         "{page, from?, max_chars?}", false},
        {"scrivet.spaces", "The scrivet spaces you can read; with `space`, its page tree.", "{space?}", false},
        {"scrivet.page_write",
         "Create (space or parent + title + body) or edit (page + body/title/parent) a scrivet page; old versions kept.",
         "{page? (edit), space? | parent? (new), title?, body?, summary?}", true},
    };
}

std::expected<std::string, std::string> ScrivetPlugin::call(std::string_view verb, const base::json::Value& args,
                                                            std::optional<std::string>) const {
    // Without a session the call ends here with the sign-in error, before the verb is even looked
    // at. The working folder is ignored.
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    // The session is held until the verb returns, so the borrowed token stays valid.
    const scrivet::ScrivetConnection connection{.base = std::move(signed_on->base_url),
                                                .token = signed_on->session->token};
    return scrivet::dispatch(connection, verb, args);
}

} // namespace tallowin::plugins
