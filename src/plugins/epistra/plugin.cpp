#include "plugins/epistra/plugin.hpp"

#include "plugins/epistra/verbs.hpp"

#include "base/text.hpp"
#include "hub/client.hpp"

namespace tallowin::plugins {

EpistraPlugin::EpistraPlugin(std::optional<PluginEndpoint> direct, ClientSource client)
    : SurfacePlugin("epistra", std::move(client)), direct_(std::move(direct)) {
    if (direct_)
        while (direct_->base_url.ends_with('/'))
            direct_->base_url.pop_back();
}

std::optional<std::string> EpistraPlugin::surface_check() const {
    if (!direct_) return SurfacePlugin::surface_check();
    if (base::trim(direct_->base_url).empty()) return "`[plugins.epistra]` has no base_url";
    return std::nullopt;
}

std::vector<VerbSpec> EpistraPlugin::verbs() const {
    return {
        {"epistra.enclaves", "List the enclaves (rooms + your broadcast feed) you belong to", "{}", false},
        {"epistra.read", "Read recent posts in an enclave, newest first",
         "{enclave_id, limit?: 1-200, before?: a post's time, for older posts}", false},
        {"epistra.post", "Publish a new top-level post into an enclave", "{enclave_id, body}", true},
        {"epistra.post_feed", "Publish a new post to your own broadcast feed (my-feed)", "{body}", true},
        {"epistra.reply", "Reply to a specific post in an enclave", "{enclave_id, parent_post_id, body}", true},
    };
}

std::expected<std::string, std::string> EpistraPlugin::call(std::string_view verb, const base::json::Value& args,
                                                            std::optional<std::string>) const {
    if (direct_) return epistra::tools({timeout_, direct_->base_url, direct_->pat}, verb, args);
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    return epistra::tools({timeout_, std::move(signed_on->base_url), signed_on->session->token}, verb, args);
}

} // namespace tallowin::plugins
