#include "daemon/tools/browse.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

namespace tallowin::daemon::tools {
namespace {

namespace ts = testing_support;

struct Browse : ::testing::Test {
    ts::HttpServer server;
    BrowseOptions local{true};
    std::string url(std::string_view path = "/p") const { return server.base_url() + std::string(path); }
};

TEST_F(Browse, OnlyWebAddresses) {
    for (const char* bad : {"ftp://x", "HTTP://x", "file:///etc/passwd"}) {
        const auto out = browse_web(bad, std::nullopt);
        EXPECT_EQ(out.text, std::string("browse ") + bad + ": only http/https URLs are allowed");
        EXPECT_FALSE(out.ok);
    }
}

TEST_F(Browse, StatusesAndPlainText) {
    server.enqueue(ts::Response::text(404, "no such page", "text/plain"));
    const auto missing = browse_web(url(), std::nullopt, local);
    EXPECT_EQ(missing.text, "browse " + url() + ": HTTP 404\nno such page");
    EXPECT_FALSE(missing.ok);

    server.enqueue(ts::Response::text(200, "line one\n\n\nline   two &amp; <b>", "text/plain"));
    const auto plain = browse_web(url(), "why", local);
    EXPECT_TRUE(plain.ok);
    EXPECT_TRUE(plain.untrusted);
    EXPECT_EQ(plain.text, "browse " + url() + " — why\ncontent-type: text/plain, 31 bytes\n---\nline one\n\n\nline   two "
                                              "&amp; <b>");
}

TEST_F(Browse, HtmlBecomesText) {
    server.enqueue(ts::Response::text(
        200,
        "<html><head><title>A &amp;\n B</title><style>p{}</style></head><body><svg/><p>kept &#x41;&#65;&#+65;&#xD800;"
        "</p><script>alert(1)</script><div>two</div></body></html>",
        "text/html; charset=utf-8"));
    const auto out = browse_web(url(), std::nullopt, local);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_NE(out.text.find("\ntitle: A & B\n---\n"), std::string::npos) << out.text;
    EXPECT_TRUE(out.text.ends_with("---\nA &\nB\nkept AAA&#xD800;\n\ntwo")) << out.text;
}

TEST_F(Browse, LocalAndPrivateAddressesAreRefused) {
    server.enqueue(ts::Response::text(200, "secret", "text/plain"));
    const auto out = browse_web(url(), std::nullopt);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "browse " + url() + ": refused — 127.0.0.1 is on this computer or a private network");
    for (const char* ip : {"127.0.0.1", "10.0.0.1", "172.16.4.4", "192.168.1.1", "169.254.169.254", "::1", "fe80::1",
                           "fd00::2", "::ffff:10.0.0.1", "0.0.0.0"})
        EXPECT_TRUE(is_private_address(ip)) << ip;
    for (const char* ip : {"93.184.216.34", "172.32.0.1", "2606:2800:220:1::1"}) EXPECT_FALSE(is_private_address(ip)) << ip;
}

TEST_F(Browse, BodyCeiling) {
    server.enqueue(ts::Response::text(200, std::string(70u << 20, 'x'), "text/plain"));
    const auto out = browse_web(url(), std::nullopt, local);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.text.starts_with("browse " + url() +
                                     ": response exceeded 64 MB safety ceiling — widen `BROWSE_BODY_CAP` "))
        << out.text.substr(0, 200);
}

TEST(Html, StripElementKeepsTextAfterASelfClosingTag) {
    EXPECT_EQ(strip_element("a<svg/>b<svg x>c</svg>d<svgfoo>e", "svg"), "abd<svgfoo>e");
    EXPECT_EQ(strip_element("a<SVG width=1>open", "svg"), "aopen");
    EXPECT_EQ(decode_entities("&lt;&nbsp;&unknown;&#1114112;&"), "< &unknown;&#1114112;&");
}

} // namespace
} // namespace tallowin::daemon::tools
