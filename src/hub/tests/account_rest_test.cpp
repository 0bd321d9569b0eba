/*
 * Drives the hub's REST calls against a FakeHub and checks both directions: the requests that
 * arrive there, and the records or failure texts that come back. A test sets the replies for a
 * path with answer(), makes the call, and then reads the recorded requests for that path with
 * seen(). The first test parses JSON records without a server, and the last expects a refusal
 * before any connection. Failure texts are compared whole, so a change of wording in the client
 * has to be made here too.
 */
#include "hub/account_rest.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
using hub_test::FakeHub;
using hub_test::Response;

namespace {

// Shared by the list and the mint cases, which must word an HTML reply alike.
constexpr std::string_view kHtmlNotJson =
    "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel";

// Makes a result of any value type comparable as text. The check comes first because error() on an
// expected that holds a value is undefined behaviour; an unwanted success reads "no failure"
// instead.
template <class T>
std::string failure(const std::expected<T, tallowin::plugins::SurfaceError>& r) {
    return r ? "no failure" : r.error().display();
}

} // namespace

TEST(HubAccountRest, RecordsReadAsTheHubWritesThem) {
    const auto init = base::json::from_text<DeviceInit>(R"({"device_code":"d","user_code":"u","verification_uri":"v"})");
    ASSERT_TRUE(init) << init.error().message;
    // Numbers missing from the reply read as 0, whereas a missing user_code, as in the last case
    // of this group, fails the whole record.
    EXPECT_EQ(init->expires_in, 0u);
    EXPECT_EQ(init->interval, 0u);
    EXPECT_FALSE(base::json::from_text<DeviceInit>(R"({"device_code":"d","verification_uri":"v"})"));

    const auto minted = base::json::from_text<MintedPat>(R"({"plainTextToken":"p"})");
    ASSERT_TRUE(minted);
    // The id may be missing and is then empty; the plain-text token may not, as the next check
    // shows.
    EXPECT_EQ(minted->id, "");
    EXPECT_FALSE(base::json::from_text<MintedPat>(R"({"id":"x"})"));

    const auto only_slug = base::json::from_text<MeridelInfo>(R"({"slug":"acme","origin":null})");
    ASSERT_TRUE(only_slug);
    // An explicit null origin becomes nullopt and the absent texts become empty, so a slug alone
    // makes a valid record.
    EXPECT_EQ(*only_slug, (MeridelInfo{"", "acme", "", "", "", std::nullopt}));
}

TEST(HubAccountRest, MeridelListBodies) {
    struct Case {
        Response reply;
        std::string expected; // the slugs joined, or the failure shown
    };
    // Expected for a reply with no content, be it null, zero bytes, blanks or a 204. An empty list
    // is different: [] is a valid answer with no entries.
    const std::string none = "the service answered something tallowin does not understand for this call: it is empty";
    // A blank slug drops just its own entry, but an absent slug fails the whole list, so the good
    // entry "a" beside it is lost as well.
    const Case cases[] = {
        {Response::json(200, "null"), none},
        {Response::json(200, "[]"), ""},
        {Response::json(200, ""), none},
        {Response::json(200, " \n"), none},
        {Response::text(204, ""), none},
        {Response::json(200, R"([{"slug":"a"},{"slug":"b","role":"OWNER"}])"), "a,b"},
        // A Meridel without a slug is none anyone can choose.
        {Response::json(200, R"([{"slug":""},{"slug":"a"},{"slug":"  ","name":"Blank"}])"), "a"},
        {Response::json(200, R"([{"slug":"a"},{"id":"m2","name":"Lab"}])"),
         "the service answered something tallowin does not understand for this call: it has no `slug`"},
        {Response::json(200, R"({"meridels":[]})"), "the service answered something tallowin does not understand for "
                                                    "this call: it is an object where a list belongs"},
        {Response::text(200, "<html>login</html>", "text/html"), std::string(kHtmlNotJson)},
        {Response::json(401, R"({"message":"bad token"})"), "HTTP 401: bad token"},
    };
    // A new hub for each case keeps the count of requests below to that case alone.
    for (const auto& c : cases) {
        FakeHub hub;
        hub.answer(hub_test::kMeridelsPath, {c.reply});
        // Two slashes are added to the address, yet the request must still arrive at
        // kMeridelsPath, which the count below confirms.
        const auto list = list_meridels(hub.url() + "//", "hub-tok");
        std::string got;
        if (list) {
            // The comma is put in only once something is there: "a" and "b" give "a,b", and an
            // empty list leaves the text empty.
            for (const auto& m : *list) got += (got.empty() ? "" : ",") + m.slug;
        } else {
            got = list.error().display();
        }
        EXPECT_EQ(got, c.expected);
        const auto seen = hub.seen(hub_test::kMeridelsPath);
        // Holds for the failing replies too: a 401 or an unreadable body is not tried again.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].request.method, "GET");
        EXPECT_EQ(seen[0].request.header("authorization"), "Bearer hub-tok");
        EXPECT_EQ(seen[0].request.header("accept"), "application/json");
        EXPECT_EQ(seen[0].request.header("user-agent"), "tallowin/0.15.0");
    }
}

TEST(HubAccountRest, DeviceStartAndMintSendTheirBodies) {
    FakeHub hub;
    hub.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply())});
    hub.answer(hub_test::kMintPath, {Response::json(200, R"({"id":"pat-1","plainTextToken":"scoped"})")});
    ASSERT_TRUE(start_device(hub.url() + "/", "box"));
    const auto device = hub.seen(hub_test::kDevicePath).at(0).request;
    EXPECT_EQ(device.method, "POST");
    // A device start comes before there is any token, so it must carry no authorization header.
    EXPECT_FALSE(device.header("authorization"));
    EXPECT_EQ(device.header("content-type"), "application/json");
    // Compared as text, so the order of the keys and the absence of spaces count as well. The
    // "box" given to the call ends up in tokenName.
    EXPECT_EQ(device.body, R"({"clientId":"tallowin","tokenName":"tallowin on box"})");

    const MeridelInfo acme{"m-1", "acme", "Acme", "", "", std::string("https://acme.example")};
    const auto minted = mint_meridel_token(hub.url(), "hub-tok", "hub.example", acme);
    ASSERT_TRUE(minted) << failure(minted);
    EXPECT_EQ(minted->plain_text_token, "scoped");
    const auto mint = hub.seen(hub_test::kMintPath).at(0).request;
    EXPECT_EQ(mint.header("authorization"), "Bearer hub-tok");
    // The token's name is joined from the key and the slug: "hub.example" and "acme" give
    // "tallowin:hub.example/acme". The Meridel itself is named by its id, m-1, not by its slug.
    EXPECT_EQ(mint.body, R"({"name":"tallowin:hub.example/acme",)"
                         R"x("description":"tallowin's Meridel-scoped token for acme (ADR-027)","meridelId":"m-1",)x"
                         R"("scopes":["gantrel.read","gantrel.deploy","platform.net.host.read",)"
                         R"("platform.net.host.manage"]})");
}

// A sign-in call carries the device code (and brings back the token): a hub
// that redirects it to another port or host does not get it forwarded there.
TEST(HubAccountRest, SignInCallsAreNotSentOnToAnotherSite) {
    FakeHub hub;
    FakeHub elsewhere;
    // Good replies wait at the other hub, so a redirect that was followed would succeed there and
    // be noticed, rather than fail for some other reason.
    elsewhere.answer(hub_test::kDevicePath, {Response::json(200, hub_test::device_reply())});
    elsewhere.answer(hub_test::kPollPath, {Response::json(200, R"({"access_token":"stolen"})")});
    // A 307 or 308 asks for the same method and body again, while clients commonly turn a POST
    // into a GET on a 302. None of the three may lead to another site.
    for (int status : {307, 308, 302}) {
        hub.answer(hub_test::kDevicePath,
                   {Response::text(status, "").with_header("location", elsewhere.url() + hub_test::kDevicePath)});
        hub.answer(hub_test::kPollPath,
                   {Response::text(status, "").with_header("location", elsewhere.url() + hub_test::kPollPath)});
        const std::string refused = "network: " + hub.url() + " sent this sign-in on to " + elsewhere.url() +
                                    ", and tallowin does not follow it to another site";
        EXPECT_EQ(failure(start_device(hub.url(), "box")), refused) << status;
        const auto polled = poll_device(hub.url(), "device-code");
        ASSERT_FALSE(polled) << status;
        // poll_device hands back the failure in a rawer form than start_device does, so it goes
        // through transport_error before the two texts can be compared.
        EXPECT_EQ(tallowin::plugins::util::transport_error(polled.error()).display(), refused);
    }
    // The refusal text alone would not show that nothing was sent, so the other hub is asked as
    // well.
    EXPECT_TRUE(elsewhere.seen(hub_test::kDevicePath).empty());
    EXPECT_TRUE(elsewhere.seen(hub_test::kPollPath).empty());

    // Within the same hub a redirect is followed, the body with it on a 307.
    hub.answer(hub_test::kPollPath, {Response::text(307, "").with_header("location", "/moved/token")});
    hub.answer("/moved/token", {Response::json(200, R"({"access_token":"tok"})")});
    const auto polled = poll_device(hub.url(), "device-code");
    ASSERT_TRUE(polled);
    // A poll returns the reply itself with its status, not a parsed token; the caller has to read
    // the body.
    EXPECT_EQ(polled->status, 200);
    const auto moved = hub.seen("/moved/token");
    ASSERT_EQ(moved.size(), 1u);
    // The device code travels in the body, so a redirect followed as a GET would lose it.
    EXPECT_EQ(moved[0].request.method, "POST");
    EXPECT_EQ(moved[0].request.body, R"({"deviceCode":"device-code"})");
}

TEST(HubAccountRest, MintRepliesThatGiveNoToken) {
    const MeridelInfo acme{"m-1", "acme", "", "", "", std::string("https://acme.example")};
    struct Case {
        Response reply;
        std::string expected;
    };
    // The warning that the server may have acted is added where the outcome is open: an empty 200,
    // a 500 and a body that breaks off. A 403, a reply with an empty token and an HTML page get no
    // such warning.
    const Case cases[] = {
        {Response::json(200, "  "), "the service answered something tallowin does not understand for this call: it is "
                                    "empty — the server may still have done it; check before trying again"},
        {Response::json(500, R"({"message":"vault down"})"),
         "HTTP 500: vault down — the server may still have done it; check before trying again"},
        {Response::json(200, R"({"plainTextToken":"p)").cut_short(),
         "network: the reply was cut short: the connection ended before all of it came — the server may still have "
         "done it; check before trying again"},
        {Response::json(403, R"({"message":"no scope"})"), "HTTP 403: no scope"},
        {Response::json(200, R"({"plainTextToken":""})"), "hub minted a token with no plain text"},
        {Response::text(200, "<!doctype html>", "text/html"), std::string(kHtmlNotJson)},
    };
    for (const auto& c : cases) {
        FakeHub hub;
        hub.answer(hub_test::kMintPath, {c.reply});
        EXPECT_EQ(failure(mint_meridel_token(hub.url(), "t", "k", acme)), c.expected);
    }
}

TEST(HubAccountRest, AHubTokenNeverGoesOutInTheClear) {
    // Refused before any connection: nothing listens at the address.
    const auto me = fetch_me("http://hub.example", "secret-hub-token");
    ASSERT_FALSE(me);
    // Comparing the whole text also shows that the token is not repeated in the message.
    EXPECT_EQ(me.error().display(), "network: http://hub.example must use https unless it is on this computer");
}
