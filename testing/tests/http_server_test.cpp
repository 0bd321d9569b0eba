// The loopback server checked with libcurl's easy interface, an independent client.
#include "testing/http_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace ts = testing_support;
using namespace std::chrono_literals;

namespace {

// Keeps the transfer result apart from the HTTP status, since a response can start with status 200
// and still fail midway.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl calls this once per piece of the body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
std::size_t collect(char* p, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// One request on `handle` (reused, so keep-alive applies across calls).
Fetched fetch(CURL* handle, const std::string& url, const std::string* post = nullptr, const std::string& ca = {}) {
    Fetched f;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    // The handle keeps this pointer after fetch() returns, so it must be set anew before each
    // transfer.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &f.body);
    if (!ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    if (post != nullptr) {
        // libcurl does not copy the body and measures it up to the first null, so the string must
        // outlive the transfer and hold no null bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post->c_str());
    } else {
        // Options stay on a reused handle; without this, a GET after a POST would post again.
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    f.code = curl_easy_perform(handle);
    // Stays 0 when no response arrived, as after a failed TLS handshake.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &f.status);
    return f;
}

// Owns the handle across several fetches. Cleanup also closes the connections it kept open, so the
// tests declare it after the server.
struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() { curl_easy_cleanup(h); }
};

} // namespace

TEST(HttpServer, AnswersInOrderAndRecordsRequestsOnOneConnection) {
    ts::HttpServer server;
    server.enqueue(ts::Response::json(201, R"({"a":1})").with_header("x-trace", "7"));
    server.enqueue(ts::Response::text(500, ""));
    Easy easy;
    std::string body = R"({"q":"hi"})";
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer k");
    // libcurl keeps only the pointer, so the list may be freed only after the last of the three
    // fetches.
    curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers);
    auto first = fetch(easy.h, server.base_url() + "/v1/x?y=1", &body);
    auto second = fetch(easy.h, server.base_url() + "/again");
    auto third = fetch(easy.h, server.base_url() + "/none");
    curl_slist_free_all(headers);

    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, R"({"a":1})");
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(third.status, 404); // queue empty, no handler

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/x?y=1");
    EXPECT_EQ(reqs[0].body, body);
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(server.connections(), 1); // keep-alive
}

TEST(HttpServer, HandlerAnswersWhenTheQueueIsEmpty) {
    ts::HttpServer server;
    server.set_handler([](const ts::RecordedRequest& r) { return ts::Response::text(200, "echo " + r.target); });
    Easy easy;
    EXPECT_EQ(fetch(easy.h, server.base_url() + "/p").body, "echo /p");
}

TEST(HttpServer, ChunkedBodiesAndSseHelpers) {
    ts::HttpServer server;
    server.enqueue(ts::Response::sse({ts::sse_event("a\nb", "ping"), ts::sse_event("[DONE]")}, 5ms));
    server.enqueue(ts::Response::ndjson({"{}", "[]"}));
    server.enqueue(ts::Response::text(200, "").with_chunk("x").with_chunk("yz", 5ms).with_framing(
        ts::Response::Framing::UntilClose));
    Easy easy;
    // A line break in the event's data becomes a second data line, and a blank line ends each
    // event.
    EXPECT_EQ(fetch(easy.h, server.base_url() + "/sse").body, "event: ping\ndata: a\ndata: b\n\ndata: [DONE]\n\n");
    EXPECT_EQ(fetch(easy.h, server.base_url() + "/nd").body, "{}\n[]\n");
    EXPECT_EQ(fetch(easy.h, server.base_url() + "/close").body, "xyz");
    // The handle still lives here, so its cleanup cannot be what closes the connection; the
    // UntilClose response is.
    EXPECT_TRUE(server.wait_for_closed(1));
}

TEST(HttpServer, CutBodiesFailTheClient) {
    // The client notices each cut differently: chunked lacks its final chunk, while the other
    // brings fewer bytes than its length promised. The bytes that did arrive are still delivered.
    for (auto framing : {ts::Response::Framing::Chunked, ts::Response::Framing::ContentLength}) {
        ts::HttpServer server;
        server.enqueue(ts::Response::text(200, "part").with_framing(framing).cut_short());
        Easy easy;
        auto f = fetch(easy.h, server.base_url() + "/");
        EXPECT_NE(f.code, CURLE_OK);
        EXPECT_EQ(f.body, "part");
    }
}

TEST(HttpServer, SeesAClientHangUpDuringASlowBody) {
    ts::HttpServer server;
    server.enqueue(ts::Response::sse({"data: 1\n\n"}).with_chunk("data: 2\n\n", 10s));
    {
        // The inner scope destroys the handle before the wait, so no connection is left open on
        // the client's side.
        Easy easy;
        // Limits the whole transfer, so fetch() gives up during the pause before the second chunk;
        // its result is not needed.
        curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, 300L);
        fetch(easy.h, server.base_url() + "/");
    }
    EXPECT_TRUE(server.wait_for_closed(1, 3s)); // long before the 10 s pause ends
}

TEST(HttpServer, TlsWithACertificateMadeAtTestTime) {
    ts::HttpServer server({.tls = true});
    server.enqueue(ts::Response::text(200, "secure"));
    // An empty path would make fetch() skip the CA option, and the check below would fail for the
    // wrong reason.
    ASSERT_FALSE(server.ca_file().empty());
    Easy trusted;
    auto ok = fetch(trusted.h, server.base_url() + "/", nullptr, server.ca_file());
    EXPECT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.body, "secure");

    // A fresh handle is needed: the first one keeps its CA file and may reuse its open connection
    // without a new handshake.
    Easy untrusted; // system certificates only: refused
    auto refused = fetch(untrusted.h, server.base_url() + "/");
    EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION);
}
