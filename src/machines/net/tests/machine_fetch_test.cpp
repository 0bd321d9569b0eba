// A machine's HTTPS requests to a loopback server with a certificate made at
// test time: what leaves, what comes back, what the log says.

#include "machines/net/fetch.hpp"
#include "machines/net/local_egress.hpp"
#include "machines/net/machine_net_log.hpp"

#include "machines/net/tests/net_log_lines.hpp"
#include "testing/http_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tallowin::machines {
namespace {

namespace zw = zemlar_workload;
using namespace std::chrono_literals;
using testing_support::HttpServer;
using testing_support::Response;

// The fetch lines of the machine's log.
class FetchLogLines {
  public:
    std::vector<std::string> fetches() { return m_tap.taken("m :: fetch "); }

  private:
    net_tests::NetLogLines m_tap;
};

std::string fetch_gzip(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A site named x whose one address is the loopback server's.
class MachineFetch : public testing::Test {
  protected:
    explicit MachineFetch(std::vector<std::string> names = {"x"})
        : server(HttpServer::Options{.tls = true, .bind_address = "127.0.0.1", .dns_names = std::move(names)}) {}

    LocalEgress& egress(bool dial_443 = false) {
        LocalEgressOptions options;
        options.ca_file = server.ca_file();
        if (dial_443) options.dial_port = server.port();
        options.check = [](const SiteRefusals&, const zw::EgressTarget&) {
            return std::expected<std::vector<IpAddress>, zw::EgressError>(std::vector{*platform::parse_ip("127.0.0.1")});
        };
        m_egress.emplace(std::make_shared<MachineNetLog>("m"), std::make_shared<SiteRefusals>(), std::move(options));
        return *m_egress;
    }

    zw::FetchAnswer fetch(zw::EgressRequest request, std::optional<std::uint16_t> port = {},
                          std::chrono::nanoseconds allowance = 20s) {
        const bool dial = port == 443;
        auto pending = egress(dial).fetch({"x", {"203.0.113.1"}, port.value_or(server.port())}, std::move(request),
                                          {.trace_id = {}, .run_id = {}, .allowance = allowance, .free_slots = 1});
        if (pending.wait_for(30s) != std::future_status::ready)
            return std::unexpected(zw::EgressError{zw::EgressErrorKind::Timeout, "the test waited 30 s"});
        return pending.get();
    }

    static zw::EgressRequest get(std::string path, zw::HeaderList headers = {}) {
        return {.method = "GET", .path = std::move(path), .headers = std::move(headers), .body = {}};
    }

    static std::optional<std::string> header(const zw::EgressResponse& answer, std::string_view name) {
        for (const auto& [n, v] : answer.headers)
            if (n == name) return v;
        return std::nullopt;
    }

    FetchLogLines log;
    HttpServer server;
    std::optional<LocalEgress> m_egress;
};

TEST_F(MachineFetch, TheAuthorityAndTheTargetGoOutAsTheMachineWroteThem) {
    struct Case {
        std::optional<std::uint16_t> port; // none: the server's own
        std::string path;
        std::string host;
        std::string target;
        std::string logged_path;
    };
    const std::string at_port = fmt::format("x:{}", server.port());
    const std::vector<Case> cases = {
        {443, "/p", "x", "/p", "/p"},
        {{}, "", at_port, "/", "/"},
        {{}, "a?b#c", at_port, "/a?b#c", "/a"},
    };
    for (const Case& c : cases) {
        server.enqueue(Response::text(200, "ok"));
        const std::size_t before = server.requests().size();
        auto answer = fetch(get(c.path), c.port);
        ASSERT_TRUE(answer) << answer.error().message();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& seen = requests.back();
        EXPECT_EQ(seen.header("host"), c.host) << c.path;
        EXPECT_EQ(seen.target, c.target) << c.path;
        const auto lines = log.fetches();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with(fmt::format("m :: fetch GET x:{}{} -> 200 (0 B out, 2 B in, ",
                                                         c.port.value_or(server.port()), c.logged_path)))
            << lines.back();
    }
}

TEST_F(MachineFetch, ConnectionHeadersStayBehindAndTheUserAgentIsTheMachinesOrOurs) {
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    server.enqueue(Response::text(200, "one"));
    server.enqueue(Response::text(200, "two"));
    auto first = fetch(get("/", {{"Host", "evil.example"}, {"CONTENT-LENGTH", "5"}, {"connection", "close"},
                                 {"x-kept", "yes"}, {"x-kept", "twice"}}));
    auto second = fetch(get("/", {{"user-agent", "mine/1"}}));
    ::unsetenv("https_proxy");
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("host"), fmt::format("x:{}", server.port()));
    EXPECT_FALSE(requests[0].header("content-length"));
    EXPECT_NE(requests[0].header("connection"), "close");
    EXPECT_EQ(std::ranges::count_if(requests[0].headers, [](const auto& h) { return h.first == "x-kept"; }), 2);
    EXPECT_EQ(requests[0].header("user-agent"), "tallowin/0.15.0 (vortel machine)");
    EXPECT_FALSE(requests[0].header("expect"));
    EXPECT_EQ(requests[1].header("user-agent"), "mine/1");
}

TEST_F(MachineFetch, TheMethodGoesAsWrittenWithItsBody) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"POST", "hi"}, {"POST", ""}, {"DELETE", "gone"}, {"GET", "asked"}, {"PATCH", "p"}};
    for (const auto& [method, body] : cases) {
        server.enqueue(Response::text(200, "ok"));
        auto answer = fetch({.method = method, .path = "/m", .headers = {}, .body = {body.begin(), body.end()}});
        ASSERT_TRUE(answer) << method << ": " << answer.error().message();
        const auto requests = server.requests();
        EXPECT_EQ(requests.back().method, method);
        EXPECT_EQ(requests.back().body, body) << method;
        EXPECT_FALSE(requests.back().header("content-type")) << method;
    }
}

TEST_F(MachineFetch, EveryStatusIsAnAnswerAndOnlyEndToEndHeadersComeBack) {
    server.enqueue(Response::text(302, "").with_header("Location", "/elsewhere"));
    server.enqueue(Response::text(404, "missing")
                       .with_header("Keep-Alive", "timeout=5")
                       .with_header("X-Thing", "a")
                       .with_header("x-thing", "b")
                       .with_header("X-Odd", "caf\xc3\xa9")
                       .with_framing(Response::Framing::Chunked));
    auto moved = fetch(get("/p"));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(header(*moved, "location"), "/elsewhere");
    EXPECT_EQ(server.requests().size(), 1u);

    auto missing = fetch(get("/p"));
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(std::string(missing->body.begin(), missing->body.end()), "missing");
    for (const char* gone : {"content-length", "transfer-encoding", "keep-alive", "x-odd", "Location"})
        EXPECT_FALSE(header(*missing, gone)) << gone;
    std::vector<std::string> things;
    for (const auto& [n, v] : missing->headers)
        if (n == "x-thing") things.push_back(v);
    EXPECT_EQ(things, (std::vector<std::string>{"a", "b"}));
    const auto lines = log.fetches();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with(fmt::format("m :: fetch GET x:{}/p -> 404 (0 B out, 7 B in, ", server.port())))
        << lines[1];
}

TEST_F(MachineFetch, AnswersUpTo1MiBComeBackWholeAndUnpacked) {
    const std::string full(kMostFetchAnswer, 'z');
    const std::string over(kMostFetchAnswer + 1, 'z');
    const std::string too_large = "egress_too_large: x answered with more than 1024 KiB; ask for it in parts";
    struct Case {
        const char* what;
        Response response;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"plain, at the cap", Response::text(200, full), true},
        {"plain, one byte over", Response::text(200, over), false},
        {"packed, at the cap", Response::text(200, fetch_gzip(full)).with_header("content-encoding", "gzip"), true},
        {"packed, one byte over", Response::text(200, fetch_gzip(over)).with_header("content-encoding", "gzip"), false},
    };
    for (const Case& c : cases) {
        server.enqueue(c.response);
        auto answer = fetch(get("/big"));
        if (!c.fits) {
            EXPECT_EQ(answer ? "<answer>" : answer.error().message(), too_large) << c.what;
            continue;
        }
        ASSERT_TRUE(answer) << c.what << ": " << answer.error().message();
        EXPECT_EQ(answer->body.size(), kMostFetchAnswer) << c.what;
        EXPECT_FALSE(header(*answer, "content-encoding")) << c.what;
    }
    EXPECT_EQ(server.requests().back().header("accept-encoding"), "gzip");

    // Asked for its own encoding, the machine gets the bytes as they came.
    const std::string packed = fetch_gzip("hello");
    server.enqueue(Response::text(200, packed).with_header("content-encoding", "gzip"));
    auto raw = fetch(get("/", {{"accept-encoding", "gzip"}}));
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(std::string(raw->body.begin(), raw->body.end()), packed);
    EXPECT_EQ(header(*raw, "content-encoding"), "gzip");
}

TEST_F(MachineFetch, ASilentServerAndABadRequestFailInWords) {
    Response slow = Response::text(200, "late");
    slow.head_delay = 3s;
    server.enqueue(slow);
    auto late = fetch(get("/"), {}, 500ms);
    EXPECT_EQ(late ? "<answer>" : late.error().message(), "egress_timeout: x didn't answer in time");

    const int connections = server.connections();
    zw::EgressRequest spaced = get("/");
    spaced.method = "GE T";
    auto refused = fetch(spaced);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("egress_refused: the request to x is not one HTTP can carry: "))
        << refused.error().message();
    auto broken = fetch(get("/", {{"x-a", "one\r\nx-b: two"}}));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, zw::EgressErrorKind::Refused);
    EXPECT_EQ(server.connections(), connections);
    const auto lines = log.fetches();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with(fmt::format("m :: fetch GET x:{}/ failed: egress_timeout: x didn't answer in time (",
                                                 server.port())))
        << lines[0];
}

TEST_F(MachineFetch, AFetchNobodyWaitsForAnyMoreLeavesNoLine) {
    Response slow = Response::text(200, "late");
    slow.head_delay = 500ms;
    server.enqueue(slow);
    zw::FetchContext context{.trace_id = {}, .run_id = {}, .allowance = 20s, .free_slots = 1};
    {
        auto pending = egress().fetch({"x", {"203.0.113.1"}, server.port()}, get("/"), context);
        context.abandoned->store(true);
    }
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    m_egress.reset(); // waits for the request's thread
    EXPECT_TRUE(log.fetches().empty());
}

class MachineFetchOtherName : public MachineFetch {
  protected:
    MachineFetchOtherName() : MachineFetch({"other.example"}) {}
};

TEST_F(MachineFetchOtherName, ACertificateForAnotherNameIsNotAccepted) {
    server.enqueue(Response::text(200, "never"));
    auto answer = fetch(get("/"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("egress_tls: x's certificate was not accepted: "))
        << answer.error().message();
}

TEST(MachineFetchHeaders, HopByHopNamesInAnyCase) {
    for (const char* name : {"TE", "Host", "UPGRADE", "trailer", "Connection", "keep-alive", "Content-Length",
                             "proxy-connection", "Transfer-Encoding", "Proxy-Authorization"})
        EXPECT_TRUE(is_hop_by_hop(name)) << name;
    for (const char* name : {"content-type", "accept", "hosts", "x-connection"}) EXPECT_FALSE(is_hop_by_hop(name)) << name;
}

} // namespace
} // namespace tallowin::machines
