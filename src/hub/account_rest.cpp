#include "hub/account_rest.hpp"

#include "base/text.hpp"
#include "rest/clean_line.hpp"
#include "rest/rest.hpp"

#include <vector>

namespace tallowin::hub {
namespace {

using plugins::SurfaceError;
using plugins::util::build_get;
using plugins::util::build_request;
using plugins::util::read_json;

constexpr std::string_view kMintScopes[] = {"gantrel.read", "gantrel.deploy", "platform.net.host.read",
                                            "platform.net.host.manage"};

plugins::util::Request post(std::string_view hub_url, std::string_view path, std::optional<std::string_view> token,
                            const base::json::Value& body) {
    auto request = build_request(false, hub_call_url(hub_url, path), token, kAccountCallLimit);
    request.json_body(body);
    return request;
}

} // namespace

std::string hub_call_url(std::string_view hub_url, std::string_view path) {
    std::string url(without_trailing_slashes(hub_url));
    url.append(path);
    return url;
}

std::expected<DeviceInit, SurfaceError> start_device(std::string_view hub_url, std::string_view computer_name) {
    base::json::Value body = base::json::Value::object();
    body.set("clientId", "tallowin");
    body.set("tokenName", "tallowin on " + std::string(computer_name));
    // The device code it hands out is as good as the token it leads to.
    return read_json<DeviceInit>(post(hub_url, "/api/auth/device", std::nullopt, body).secret_reply().send());
}

plugins::util::SendOutcome poll_device(std::string_view hub_url, std::string_view device_code) {
    base::json::Value body = base::json::Value::object();
    body.set("deviceCode", device_code);
    return post(hub_url, "/api/auth/device/token", std::nullopt, body).secret_reply().send();
}

// Names a person reads are cleaned where they are read, so the page, the
// status line and the log all see one line; slugs and ids stay as sent.
std::expected<Me, SurfaceError> fetch_me(std::string_view hub_url, std::string_view hub_token) {
    auto me = read_json<Me>(build_get(hub_call_url(hub_url, "/api/user/me"), hub_token, kAccountCallLimit).send());
    if (me) {
        me->username = clean_line(me->username);
        if (me->display_name) me->display_name = clean_line(*me->display_name);
        // Who is signed in is said by this name: an account without one is no answer.
        if (me->username.empty()) return std::unexpected(plugins::util::not_understood("it has no `username`"));
    }
    return me;
}

std::expected<std::vector<MeridelInfo>, SurfaceError> list_meridels(std::string_view hub_url,
                                                                    std::string_view hub_token) {
    auto list = plugins::util::required(read_json<std::optional<std::vector<MeridelInfo>>>(
        build_get(hub_call_url(hub_url, "/api/meridels/mine"), hub_token, kAccountCallLimit).send()));
    if (!list) return list;
    // A Meridel is signed on to by its slug: one without is none to choose.
    std::erase_if(*list, [](const MeridelInfo& m) { return base::trim(m.slug).empty(); });
    for (auto& m : *list) {
        m.name = clean_line(m.name);
        m.role = clean_line(m.role);
    }
    return list;
}

std::string minted_token_name(std::string_view hub_key, std::string_view slug) {
    std::string name = "tallowin:";
    name.append(hub_key).append("/").append(slug);
    return name;
}

std::expected<MintedPat, SurfaceError> mint_meridel_token(std::string_view hub_url, std::string_view hub_token,
                                                          std::string_view hub_key, const MeridelInfo& meridel) {
    base::json::Value scopes = base::json::Value::array();
    for (const std::string_view scope : kMintScopes) scopes.push_back(scope);
    base::json::Value body = base::json::Value::object();
    body.set("name", minted_token_name(hub_key, meridel.slug));
    body.set("description", "tallowin's Meridel-scoped token for " + meridel.slug + " (ADR-027)");
    body.set("meridelId", meridel.id);
    body.set("scopes", std::move(scopes));
    // A token may be minted though its reply broke off: the sentence says to look first.
    auto minted =
        plugins::util::written(read_json<MintedPat>(post(hub_url, "/api/user/tokens", hub_token, body).send()));
    if (minted && minted->plain_text_token.empty())
        return std::unexpected(SurfaceError::decode("hub minted a token with no plain text"));
    return minted;
}

} // namespace tallowin::hub
