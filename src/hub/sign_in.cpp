#include "hub/sign_in.hpp"

#include "hub/account_rest.hpp"
#include "hub/catalog.hpp"
#include "hub/clean_line.hpp"
#include "hub/keychain.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace tallowin::hub {
namespace {

constexpr std::string_view kAuthLog = "tallowin::hub::auth";

std::optional<MeridelInfo> find_meridel(const std::vector<MeridelInfo>& list, std::string_view slug) {
    const auto found = std::ranges::find(list, slug, &MeridelInfo::slug);
    if (found == list.end()) return std::nullopt;
    return *found;
}

// The Meridel-scoped token: the stored one, else a fresh one from the hub.
// Nothing when the run has to end (the reason is reported).
std::optional<std::string> meridel_token(HubClient& client, const HubAccount& account, std::string_view key,
                                         const MeridelInfo& meridel, bool remint) {
    const std::string& slug = meridel.slug;
    if (remint) (void)auth::forget_meridel_tokens(key, slug);
    (void)auth::keychain_delete(auth::older_meridel_entry(key, slug));
    auto stored = auth::keychain_get(auth::meridel_entry(key, slug));
    if (!stored) {
        report_failure(client, "keychain: " + stored.error().text);
        return std::nullopt;
    }
    if (*stored && !remint) return std::move(**stored);

    auto minted = mint_meridel_token(account.hub_url, account.hub_token, key, meridel);
    if (!minted) {
        report_failure(client, "minting a token for " + slug + ": " + minted.error().display());
        return std::nullopt;
    }
    base::log::info(kAuthLog, "hub :: minted PAT {} ({}) — revoke it from the hub's token list if this machine goes away",
                    minted_token_name(key, slug), clean_line(minted->id));
    if (auto kept = auth::save_meridel_token(key, slug, minted->plain_text_token))
        report_info(client, "minted a Meridel-scoped token for " + slug);
    else
        report_failure(client, "minted a Meridel token but the keychain refused it: " + kept.error());
    return std::move(minted->plain_text_token);
}

} // namespace

void auth::sign_in(HubClient& client, std::string slug, bool remint) {
    const auto account = client.account();
    if (!account) {
        report_failure(client, "choose a Meridel after signing in");
        return;
    }
    const std::string key = hub_key(account->hub_url);

    auto meridel = find_meridel(client.meridels(), slug);
    if (!meridel) {
        auto list = list_meridels(account->hub_url, account->hub_token);
        if (!list) {
            report_failure(client, "listing meridels: " + list.error().display());
            return;
        }
        meridel = find_meridel(*list, slug);
        client.set_meridels(std::move(*list));
        if (!meridel) {
            report_failure(client, "no Meridel called `" + slug + "` among yours");
            return;
        }
    }
    if (!meridel->origin || base::trim(*meridel->origin).empty()) {
        report_failure(client, "`" + slug + "` has no Meridel origin on this hub (a local stack?) — machines need one");
        return;
    }

    auto token = meridel_token(client, *account, key, *meridel, remint);
    if (!token) return;

    auto session = std::make_shared<HubSession>();
    session->hub_url = account->hub_url;
    session->hub_key = key;
    // A status changed meanwhile (a sign-out, say) leaves the user empty.
    const SignInStatus status = client.status();
    if (const auto* in = std::get_if<SignedIn>(&status)) session->user = in->user;
    session->meridel = *meridel;
    session->base_url = std::string(without_trailing_slashes(*meridel->origin));
    session->hub_token = account->hub_token;
    session->token = std::move(*token);
    client.publish_session(session);

    client.edit_config([&](HubConfig& config) {
        if (config.meridel == slug) return false;
        config.meridel = slug;
        return true;
    });
    report_info(client, "on " + meridel->name + " (" + session->base_url + ") via " + key);
    start_catalog_probe(client.shared_from_this(), std::move(session));
}

void resolve_session(HubClient& client, std::string hub_url, std::string hub_token,
                     std::optional<std::string> configured_meridel) {
    const std::string key = hub_key(hub_url);
    auto me = fetch_me(hub_url, hub_token);
    if (!me) {
        const auto& error = me.error();
        const bool refused =
            error.kind == plugins::SurfaceError::Kind::Http && (error.status == 401 || error.status == 403);
        report_failure(client, key + (refused ? ": the saved token was rejected — sign in again" : ": " + error.display()));
        client.set_status(SignedOut{});
        return;
    }
    client.set_account(HubAccount{hub_url, hub_token});
    client.set_status(SignedIn{hub_url, *me});
    report_info(client, "signed in as " + shown_name(*me));

    auto listed = list_meridels(hub_url, hub_token);
    std::vector<MeridelInfo> meridels;
    if (listed)
        meridels = std::move(*listed);
    else
        report_failure(client, "listing meridels: " + listed.error().display());
    client.set_meridels(meridels);

    if (configured_meridel && find_meridel(meridels, *configured_meridel)) {
        auth::sign_in(client, std::move(*configured_meridel), false);
    } else if (meridels.size() == 1) {
        auth::sign_in(client, meridels.front().slug, false);
    } else {
        report_info(client, "signed in — choose a Meridel");
    }
}

void sign_out(HubClient& client) {
    const HubConfig config = client.config_snapshot();
    const std::string key = hub_key(config.url);
    if (auto dropped = auth::keychain_delete("primary:" + key); !dropped)
        report_failure(client, "keychain: " + dropped.error());
    for (const auto& meridel : client.meridels()) (void)auth::forget_meridel_tokens(key, meridel.slug);
    if (config.meridel) (void)auth::forget_meridel_tokens(key, *config.meridel);

    client.set_account(std::nullopt);
    client.clear_session();
    client.set_catalog(std::nullopt);
    client.clear_meridels();
    client.edit_config([](HubConfig& c) {
        c.meridel.reset();
        return true;
    });
    client.set_status(SignedOut{});
    report_info(client, "signed out");
}

} // namespace tallowin::hub
