/*
 * Runs request heads through check_request against one fixed server value, then checks the page
 * server's own short answers byte for byte. The variant that comes back is flattened into a
 * string, so a table can compare a pass, a redirect and a refusal in the same way. check_request
 * also edits the head it is given, which is why the cookie test keeps its head and looks at it
 * after the call. No socket is opened.
 */
#include "zemlar-workload/machine_http/page_checks.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zemlar_workload;
using machine_pages::PageServer;

// The port has to agree in three places below: the Host value, the Origin value and the name of
// the cookie. Changing it here alone turns passing cases into refusals.
const PageServer kServer{4711, "s3cret", "⌘K"};
const std::string kOwn = "This machine's pages answer only at their own address on this computer.";
const std::string kOther = "This machine's pages answer only to themselves, not to another page.";
const std::string kOpen = "Open this machine's pages from tallowin: ⌘K → \"Open this machine's page\".";
const std::string kCookie = "tallowin_page_4711=s3cret";

// Takes its arguments by value and moves them into a head of its own, so edits made by
// check_request are lost here. The final std::get throws if the result is neither a pass, a
// redirect nor a refusal, which fails the test.
std::string verdict(std::string method, std::string target, machine_http::Headers headers) {
    machine_http::RequestHead head{std::move(method), std::move(target), std::move(headers), 0, false};
    const auto v = machine_pages::check_request(head, kServer);
    if (std::holds_alternative<machine_pages::Pass>(v)) return "pass";
    if (const auto* r = std::get_if<machine_pages::Redirect>(&v)) return "redirect " + r->location + " | " + r->cookie;
    return std::get<machine_pages::Refuse>(v).message;
}

TEST(PageChecks, AddressSiteOriginAndMethod) {
    const machine_http::Header host{"host", "127.0.0.1:4711"};
    const machine_http::Header cookie{"cookie", kCookie};
    // Host is trimmed and compared without regard to case, but needs its port and must occur once:
    // two equal Host headers are refused. An empty sec-fetch-site is refused while an absent one
    // passes, and of two values the first decides. A GET may omit Origin, a POST may not. The last
    // row has a good origin and no cookie, so it gets the message about opening the page.
    const std::pair<std::string, std::string> cases[] = {
        {verdict("GET", "/", {{"Host", " LOCALHOST:4711 "}, cookie}), "pass"},
        {verdict("GET", "/", {{"host", "127.0.0.1"}, cookie}), kOwn},
        {verdict("GET", "/", {host, host, cookie}), kOwn},
        {verdict("GET", "/", {cookie}), kOwn},
        {verdict("GET", "/", {host, {"sec-fetch-site", "None"}, cookie}), "pass"},
        {verdict("GET", "/", {host, {"sec-fetch-site", "same-site"}, cookie}), kOther},
        {verdict("GET", "/", {host, {"sec-fetch-site", "cross-site"}, cookie}), kOther},
        {verdict("GET", "/", {host, {"sec-fetch-site", ""}, cookie}), kOther},
        {verdict("GET", "/", {host, {"sec-fetch-site", "none"}, {"sec-fetch-site", "cross-site"}, cookie}), "pass"},
        {verdict("GET", "/", {host, {"origin", "null"}, cookie}), kOther},
        {verdict("GET", "/", {host, {"origin", "HTTP://127.0.0.1:4711"}, cookie}), "pass"},
        {verdict("POST", "/", {host, cookie}), kOther},
        {verdict("POST", "/", {host, {"origin", "http://localhost:4711"}, cookie}), "pass"},
        {verdict("POST", "/", {host, {"origin", "http://localhost:4711"}}), kOpen},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(PageChecks, ThePageKeyIsExchangedForACookie) {
    const machine_http::Header host{"host", "127.0.0.1:4711"};
    const std::string cookie_set = " | tallowin_page_4711=s3cret; Path=/; HttpOnly; SameSite=Strict";
    // The key is cut out and the rest of the query stays; when the key was the only parameter, the
    // question mark goes as well.
    EXPECT_EQ(verdict("GET", "/p?tallowin_key=s3cret&a=1", {host}), "redirect /p?a=1" + cookie_set);
    EXPECT_EQ(verdict("GET", "/p?tallowin_key=s3cret", {host}), "redirect /p" + cookie_set);
    EXPECT_EQ(verdict("GET", "/p?tallowin_key=wrong&a=1", {host}), kOpen);
    EXPECT_EQ(verdict("GET", "/p?tallowin_key&a=1", {host}), kOpen);
    // A valid cookie does not skip the exchange: the redirect still happens, so the key does not
    // stay in the address.
    EXPECT_EQ(verdict("GET", "/p?tallowin_key=s3cret", {host, {"cookie", kCookie}}), "redirect /p" + cookie_set);
    // Browsers do not separate cookies by port, so the port is part of the name: the right token
    // under port 4712 opens nothing on 4711.
    EXPECT_EQ(verdict("GET", "/p", {host, {"cookie", "tallowin_page_4712=s3cret"}}), kOpen);
    EXPECT_EQ(verdict("GET", "/p", {host, {"cookie", "tallowin_page_4711=s3cre"}}), kOpen);
}

TEST(PageChecks, ThePagesCookiesAndTheReferrerNeverReachTheMachine) {
    // The first cookie header shrinks to "a=1; b". The second holds page cookies only, one of them
    // for another port, so the whole header goes rather than staying behind empty.
    machine_http::RequestHead head{"GET", "/", {{"host", "127.0.0.1:4711"},
                                                {"cookie", " a=1 ;tallowin_page_4711=s3cret;  b ; "},
                                                {"Cookie", "tallowin_page_9=x; tallowin_page_4711=s3cret"},
                                                {"referer", "http://127.0.0.1:4711/x"}}, 0, false};
    ASSERT_TRUE(std::holds_alternative<machine_pages::Pass>(machine_pages::check_request(head, kServer)));
    EXPECT_EQ(head.headers, (machine_http::Headers{{"host", "127.0.0.1:4711"}, {"cookie", "a=1; b"}}));

    machine_http::Headers answer{{"set-cookie", " tallowin_page_4711=gone"}, {"set-cookie", "theme=dark"},
                                 {"Referrer-Policy", "unsafe-url"}};
    // A page cookie set by the machine is dropped even with a space before its name, and its
    // referrer policy is replaced, not joined by a second one.
    machine_pages::with_page_headers(answer);
    EXPECT_EQ(answer, (machine_http::Headers{{"set-cookie", "theme=dark"}, {"referrer-policy", "no-referrer"}}));
}

TEST(PageChecks, ShortAnswersOfThePageServer) {
    // Trailing white space is trimmed and one newline added, so the four bytes given become three.
    // An empty text stays empty, with length 0.
    EXPECT_EQ(machine_pages::write_status(403, "no \n", {}),
              "HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 3\r\n"
              "referrer-policy: no-referrer\r\nconnection: close\r\n\r\nno\n");
    EXPECT_EQ(machine_pages::write_status(303, "", {{"location", "/p"}, {"set-cookie", "c=1"}}),
              "HTTP/1.1 303 See Other\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 0\r\n"
              "referrer-policy: no-referrer\r\nconnection: close\r\nlocation: /p\r\nset-cookie: c=1\r\n\r\n");
    EXPECT_EQ(machine_pages::write_status(504, "x", {}).substr(0, 20), "HTTP/1.1 504 Error\r\n");
    EXPECT_TRUE(machine_pages::token_matches("abc", "abc"));
    EXPECT_FALSE(machine_pages::token_matches("abd", "abc"));
    EXPECT_FALSE(machine_pages::token_matches("ab", "abc"));
}

} // namespace
