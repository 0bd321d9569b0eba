/*
 * Checks the URL parser and the cleartext rule against tables of inputs and exact expected
 * results. The first test compares whole UrlParts values, so host, path and port are checked
 * together. The second compares the full refusal sentence, including the origin quoted in it.
 */
#include "halvane/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ParseHttpUrl, SplitsHostPortAndPath) {
    using Parts = halvane::http::UrlParts;
    const struct {
        const char* text;
        std::optional<Parts> parts;
    } cases[] = {
        {"HTTPS://Host.Example/a/b?q#f", Parts{"host.example", "/a/b", std::nullopt}},
        {"http://host:80", Parts{"host", "", std::nullopt}},
        {"http://host:+8080/", Parts{"host", "/", 8080}},
        {"https://host:", Parts{"host", "", std::nullopt}},
        {"https://u:p@w@[::1]:8443/x", Parts{"[::1]", "/x", 8443}},
        {"https://[::1]/x", Parts{"[::1]", "/x", std::nullopt}},
        {"https://[::1/x", std::nullopt},
        {"https://host:65536/", std::nullopt},
        {"https://host:-1/", std::nullopt},
        {"https://host:+/", std::nullopt},
        {"https:///path", std::nullopt},
        {"ftp://host/", std::nullopt},
        {"://host/", std::nullopt},
        {"host/path", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(halvane::http::parse_http_url(c.text), c.parts) << c.text;
}

TEST(CleartextRefusal, PlainHttpOnlyToThisComputer) {
    const struct {
        const char* url;
        // nullopt means there is no objection to sending. The rows with user information expect an
        // origin without it, and the one with port 99999 must be refused even though
        // parse_http_url returns nothing for it.
        std::optional<std::string> refusal;
    } cases[] = {
        {"https://agents.example/api", std::nullopt},
        {"http://localhost:8080", std::nullopt},
        {"http://127.0.0.1:9/x", std::nullopt},
        {"http://127.255.3.4", std::nullopt},
        {"http://[::1]:80/", std::nullopt},
        {"http://agents.example", "http://agents.example must use https unless it is on this computer"},
        {"HTTP://Hub.Example:8080/api/x?q=1", "http://hub.example:8080 must use https unless it is on this computer"},
        {"http://user:pw@10.0.0.1/x", "http://10.0.0.1 must use https unless it is on this computer"},
        {"http://127.example/x", "http://127.example must use https unless it is on this computer"},
        {"http://127.0.0.1.5/", "http://127.0.0.1.5 must use https unless it is on this computer"},
        {"http://[::2]/", "http://[::2] must use https unless it is on this computer"},
        {"http://me:pw@Far.Example:99999/x", "http://far.example:99999 must use https unless it is on this computer"},
    };
    for (const auto& c : cases) EXPECT_EQ(halvane::http::cleartext_refusal(c.url), c.refusal) << c.url;
}

} // namespace
