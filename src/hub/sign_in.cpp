/*
 * Takes a hub account to a published Meridel session, and undoes it all on sign-out.
 * resolve_session checks the hub token, records the account and the Meridel list, and picks a
 * Meridel; sign_in_run then finds its origin, obtains a scoped token, publishes the session and
 * starts the catalog probe. Network calls happen outside SignInRun::write and changes to the
 * client inside it, so a run overtaken during a request leaves the client's state alone. Sign-out
 * overtakes such runs by raising the generation before it clears anything.
 */
#include "hub/sign_in.hpp"

#include "hub/account_rest.hpp"
#include "hub/catalog.hpp"
#include "hub/keychain.hpp"
#include "hub/sign_in_run.hpp"
#include "rest/clean_line.hpp"
#include "rest/rest.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace tallowin::hub {
namespace {

constexpr std::string_view kAuthLog = "tallowin::hub::auth";

// Returns a copy, so the result outlives the list; callers pass a temporary, or a list they move
// away afterwards.
std::optional<MeridelInfo> find_meridel(const std::vector<MeridelInfo>& list, std::string_view slug) {
    const auto found = std::ranges::find(list, slug, &MeridelInfo::slug);
    if (found == list.end()) return std::nullopt;
    return *found;
}

// The Meridel-scoped token: the stored one, else a fresh one from the hub.
// Nothing when the run has to end (the reason is reported).
std::optional<std::string> meridel_token(const SignInRun& run, const HubAccount& account, std::string_view key,
                                         const MeridelInfo& meridel, bool remint) {
    const std::string& slug = meridel.slug;
    auth::Keyring& keyring = run.client().keyring();
    // The removals are guarded like any other write, so an overtaken run deletes nothing from the
    // keychain. The older entry goes on each run, the current tokens only when a new one is
    // wanted.
    if (!run.write([&] {
            if (remint) (void)keyring.forget_meridel_tokens(key, slug);
            (void)keyring.remove(auth::older_meridel_entry(key, slug));
        }))
        return std::nullopt;
    auto stored = keyring.get(auth::meridel_entry(key, slug));
    // A keychain that cannot be read ends the run, whereas one that merely holds no token leads on
    // to minting.
    if (!stored) {
        run.fail("keychain: " + stored.error());
        return std::nullopt;
    }
    if (*stored && !remint) return std::move(**stored);

    // The request can take a while, and a sign-out may come in during it; that is why the result
    // is stored through another guarded write.
    auto minted = mint_meridel_token(account.hub_url, account.hub_token, key, meridel);
    if (!minted) {
        run.fail("minting a token for " + slug + ": " + minted.error().display());
        return std::nullopt;
    }
    // Said even when the run was overtaken: the token exists at the hub now.
    base::log::info(kAuthLog, "hub :: minted PAT {} ({}) — revoke it from the hub's token list if this machine goes away",
                    minted_token_name(key, slug), clean_line(minted->id));
    // Stays empty when the write below is refused, which tells the caller to stop.
    std::optional<std::string> token;
    // A run overtaken by a sign-out forgets what it minted: nothing is stored.
    run.write([&] {
        // A refusal by the keychain is reported but does not end the run: the token is still
        // returned and serves this session, though it will not be found next time.
        if (auto kept = keyring.save_meridel_token(key, slug, minted->plain_text_token))
            report_info(run.client(), "minted a Meridel-scoped token for " + slug +
                                          (keyring.holds_in_memory() ? ", kept until Tallowin closes" : ""));
        else
            report_failure(run.client(), "minted a Meridel token but the keychain refused it: " + kept.error());
        // Moved last, because saving it above still reads the text.
        token = std::move(minted->plain_text_token);
    });
    return token;
}

// Each step can end the run with a reason, and the session is published only after all of them
// have passed. With remint set, a stored token is replaced even if it is still there.
void sign_in_run(const SignInRun& run, std::string slug, bool remint) {
    HubClient& client = run.client();
    const auto account = client.account();
    if (!account) {
        run.fail("choose a Meridel after signing in");
        return;
    }
    const std::string key = hub_key(account->hub_url);

    // The list already held is tried first; the hub is asked only when the slug is not in it, as
    // for a Meridel added since.
    auto meridel = find_meridel(client.meridels(), slug);
    if (!meridel) {
        auto list = list_meridels(account->hub_url, account->hub_token);
        if (!list) {
            run.fail("listing meridels: " + list.error().display());
            return;
        }
        // The search must come before the next line moves the list into the client. The fresh list
        // is kept even when the slug is missing from it.
        meridel = find_meridel(*list, slug);
        if (!run.write([&] { client.set_meridels(std::move(*list)); })) return;
        if (!meridel) {
            run.fail("no Meridel called `" + slug + "` among yours");
            return;
        }
    }
    // Checked before any token is minted, so a Meridel that cannot be reached does not leave a
    // token behind at the hub.
    if (!meridel->origin || base::trim(*meridel->origin).empty()) {
        run.fail("`" + slug + "` has no Meridel origin on this hub (a local stack?) — machines need one");
        return;
    }
    if (auto scheme = plugins::util::foreign_scheme(*meridel->origin)) {
        run.fail("`" + slug + "` has its Meridel origin at a `" + *scheme +
                 ":` address, which tallowin does not follow — only http and https");
        return;
    }

    auto token = meridel_token(run, *account, key, *meridel, remint);
    if (!token) return;

    auto session = std::make_shared<HubSession>();
    session->hub_url = account->hub_url;
    session->hub_key = key;
    // A status changed meanwhile (a sign-out, say) leaves the user empty.
    const SignInStatus status = client.status();
    // The user is filled in only while the client still counts as signed in.
    if (const auto* in = std::get_if<SignedIn>(&status)) session->user = in->user;
    session->meridel = *meridel;
    // Stripped of trailing slashes so that paths can be appended with one "/"; look_up compares
    // this exact text with the catalog's origin.
    session->base_url = std::string(without_trailing_slashes(*meridel->origin));
    session->hub_token = account->hub_token;
    session->token = std::move(*token);
    // Publishing, remembering the choice and starting the probe share one guarded write, so an
    // overtaken run does none of them.
    run.write([&] {
        client.publish_session(session);
        // The callback answers whether it changed anything: false when the slug is already the
        // configured one.
        client.edit_config([&](HubConfig& config) {
            if (config.meridel == slug) return false;
            config.meridel = slug;
            return true;
        });
        report_info(client, "on " + meridel->name + " (" + session->base_url + ") via " + key);
        // The probe gets shared ownership of the client and the session. shared_from_this requires
        // that the client is already owned by a shared_ptr; the session is moved last because the
        // report above still reads it.
        start_catalog_probe(client.shared_from_this(), std::move(session));
    });
}

} // namespace

void auth::sign_in(HubClient& client, std::string slug, bool remint) {
    sign_in_run(SignInRun(client), std::move(slug), remint);
}

void resolve_session(HubClient& client, std::string hub_url, std::string hub_token,
                     std::optional<std::string> configured_meridel) {
    resolve_session(SignInRun(client), std::move(hub_url), std::move(hub_token), std::move(configured_meridel));
}

// Works with a run the caller has already opened, so the same run covers the token check, the
// listing and the sign-in that follows.
void resolve_session(const SignInRun& run, std::string hub_url, std::string hub_token,
                     std::optional<std::string> configured_meridel) {
    HubClient& client = run.client();
    const std::string key = hub_key(hub_url);
    auto me = fetch_me(hub_url, hub_token);
    if (!me) {
        const auto& error = me.error();
        // Only 401 and 403 mean the hub refused the token; a 500 or a lost connection shows its
        // own text instead. Either way the status becomes signed out, but the saved token is not
        // removed here.
        const bool refused =
            error.kind == plugins::SurfaceError::Kind::Http && (error.status == 401 || error.status == 403);
        run.write([&] {
            report_failure(client, key + (refused ? ": the saved token was rejected — sign in again" : ": " + error.display()));
            client.set_status(SignedOut{});
        });
        return;
    }
    // The account has to be set before a Meridel is chosen, because sign_in_run reads it back from
    // the client.
    if (!run.write([&] {
            client.set_account(HubAccount{hub_url, hub_token});
            client.set_status(SignedIn{hub_url, *me});
            report_info(client, "signed in as " + shown_name(*me));
        }))
        return;

    auto listed = list_meridels(hub_url, hub_token);
    std::vector<MeridelInfo> meridels;
    if (listed)
        meridels = std::move(*listed);
    else
        run.fail("listing meridels: " + listed.error().display());
    if (!run.write([&] { client.set_meridels(meridels); })) return;

    // A configured Meridel counts only if the hub still lists it. With "a" configured and only "b"
    // listed, "b" is taken; with "b" and "c" listed, the user is asked.
    if (configured_meridel && find_meridel(meridels, *configured_meridel)) {
        sign_in_run(run, std::move(*configured_meridel), false);
    } else if (meridels.size() == 1) {
        sign_in_run(run, meridels.front().slug, false);
    } else {
        run.info("signed in — choose a Meridel");
    }
}

void sign_out(HubClient& client) {
    // First: every sign-in run still on its way now writes nothing.
    client.raise_sign_in_generation();
    // A snapshot, taken before the configured Meridel is reset below, since its slug is still
    // needed to find its tokens.
    const HubConfig config = client.config_snapshot();
    const std::string key = hub_key(config.url);
    auth::Keyring& keyring = client.keyring();
    // A keychain failure is reported and the sign-out carries on, so the client does not stay
    // signed in because of it.
    if (auto dropped = keyring.remove("primary:" + key); !dropped)
        report_failure(client, "keychain: " + dropped.error());
    // Has to run before clear_meridels, as the list supplies the slugs whose tokens are to be
    // forgotten.
    for (const auto& meridel : client.meridels()) (void)keyring.forget_meridel_tokens(key, meridel.slug);
    // Covers a configured Meridel that is not in the list, for example when the listing failed.
    if (config.meridel) (void)keyring.forget_meridel_tokens(key, *config.meridel);

    client.set_account(std::nullopt);
    client.clear_session();
    client.set_catalog(std::nullopt);
    client.clear_meridels();
    client.edit_config([](HubConfig& c) {
        c.meridel.reset();
        return true;
    });
    // Set after the account, session and catalog are gone, so the signed-out status is not
    // announced while they are still held.
    client.set_status(SignedOut{});
    report_info(client, "signed out");
}

} // namespace tallowin::hub
