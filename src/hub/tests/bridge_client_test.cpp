/*
 * Checks the bridge client with real gRPC calls to a GrpcServer that gives prepared replies and
 * records the calls it saw. connect turns an address, a token and channel options into a client or
 * an error text; report sends one report through that client and returns an ack or a call status.
 * The tests follow that split: bad tokens, bad addresses and unreadable roots must fail in
 * connect, while a stalled, closed or untrusted server shows up in report.
 */
#include "hub/bridge/client.hpp"

#include "hub/bridge/codec.hpp"
#include "testing/grpc_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace bridge = tallowin::hub::bridge;
using testing_support::GrpcReply;
using testing_support::GrpcServer;

namespace {

// Builds a ReportAck without the codec, so the decoder is checked against independent bytes. 0x08
// is the key of field 1 as a varint; the value follows in groups of seven bits, lowest first. A
// time of 300 would give 0xAC 0x02 after the key.
std::string bridge_ack_bytes(std::int64_t at) {
    std::string out = "\x08";
    // Unsigned, so that a negative time takes its full ten bytes; signed, it would compare below
    // 0x80 and end after one.
    auto value = static_cast<std::uint64_t>(at);
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    // The last byte has no continuation bit, which ends the varint. A value of 0 also gets its
    // single byte here.
    out.push_back(static_cast<char>(value));
    return out;
}

// Returns the first value under the key. nullopt keeps a header that was not sent apart from one
// sent empty, which the checks for absent metadata depend on.
std::optional<std::string> bridge_metadata(const testing_support::GrpcCallSeen& call, std::string_view key) {
    for (const auto& [k, v] : call.metadata)
        if (k == key) return v;
    return std::nullopt;
}

bridge::AgentReport bridge_small_report() {
    bridge::AgentReport report;
    report.instance = bridge::Instance{"id-1", "box", "windows", "0.15.0", 5};
    report.seq = 1;
    report.heartbeat_s = 60;
    report.sessions.push_back({.session_id = "s", .status = "busy"});
    report.detail = bridge::Detail::Everything;
    return report;
}

} // namespace

TEST(BridgeClient, ReportReachesTheBridgeWithTheTokenAndADeadline) {
    GrpcServer server({GrpcReply{bridge_ack_bytes(1'700'000'000'123)}});
    auto client = bridge::connect(server.address(), "hub-token");
    ASSERT_TRUE(client) << client.error();
    const auto ack = bridge::report(*client, bridge_small_report());
    ASSERT_TRUE(ack) << ack.error().message;
    EXPECT_EQ(ack->received_at_ms, 1'700'000'000'123);

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].method, "/sh.halvane.rig.v1.AgentBridge/Report");
    EXPECT_EQ(bridge_metadata(calls[0], "authorization"), "Bearer hub-token");
    EXPECT_FALSE(bridge_metadata(calls[0], "meridel-id"));
    EXPECT_FALSE(bridge_metadata(calls[0], "grpc-encoding"));
    // The request on the wire must be the codec's output byte for byte.
    EXPECT_EQ(calls[0].request, bridge::encode(bridge_small_report()));
    ASSERT_TRUE(calls[0].deadline_left);
    // The lower bound is loose on purpose of timing: the time the call needs to reach the server
    // is already gone from what is left.
    EXPECT_GT(*calls[0].deadline_left, std::chrono::seconds(5));
    // The wire carries the timeout rounded up, so the server may see a little more than 10 s.
    EXPECT_LE(*calls[0].deadline_left, std::chrono::milliseconds(10'500));
}

TEST(BridgeClient, AnswersWithoutAnAckBecomeStatuses) {
    struct Case {
        GrpcReply reply;
        bridge::CallStatus expected;
    };
    // Three ways to get no ack: status 0 without a message, a refusal whose code and text pass
    // through unchanged, and a message that does not decode. 0x0A is field 1 with wire type 2 (1
    // << 3 | 2) where a varint belongs. The string needs its explicit length of 2 because its
    // second byte is a NUL, at which a plain literal would end.
    const std::vector<Case> cases = {
        {GrpcReply{std::nullopt, 0, ""}, {bridge::status_internal, "Missing response message."}},
        {GrpcReply{std::nullopt, 7, "not yours"}, {7, "not yours"}},
        {GrpcReply{std::string("\x0A\x00", 2), 0, ""},
         {bridge::status_internal, "ReportAck.received_at_ms: wrong wire type 2"}},
    };
    for (const Case& c : cases) {
        GrpcServer server({c.reply});
        auto client = bridge::connect(server.address(), "t");
        ASSERT_TRUE(client) << client.error();
        const auto ack = bridge::report(*client, bridge_small_report());
        ASSERT_FALSE(ack) << c.expected.message;
        EXPECT_EQ(ack.error(), c.expected);
    }
}

TEST(BridgeClient, AStalledBridgeEndsAtTheDeadline) {
    GrpcServer server({GrpcReply{.stall = true}});
    auto client = bridge::connect(server.address(), "t");
    ASSERT_TRUE(client) << client.error();
    // Set after connect, so report has to take the deadline from the client when it is called; 300
    // ms keeps the test short.
    client->report_deadline = std::chrono::milliseconds(300);
    const auto ack = bridge::report(*client, bridge_small_report());
    ASSERT_FALSE(ack);
    EXPECT_EQ(ack.error().code, bridge::status_deadline_exceeded);
}

TEST(BridgeClient, ConnectChecksTokenAndAddressBeforeTheNetwork) {
    struct Case {
        std::string address;
        std::string token;
        std::optional<std::string> error;
    };
    // The valid rows expect success with this address because connect makes no call, so no server
    // is needed for it.
    const std::string unheard = "http://127.0.0.1:9";
    // Control characters, 0x7F and bytes beyond ASCII are refused. Space and ~, the two ends of
    // the printable range 0x20 to 0x7E, pass, and so does an empty token.
    const std::vector<Case> cases = {
        {unheard, "a\nb", "the sign-in token has characters a header cannot carry"},
        {unheard, "a\rb", "the sign-in token has characters a header cannot carry"},
        {unheard, "a\x7F", "the sign-in token has characters a header cannot carry"},
        // grpc++ aborts the process on a call whose header holds these.
        {unheard, "a\tb", "the sign-in token has characters a header cannot carry"},
        {unheard, "é", "the sign-in token has characters a header cannot carry"},
        {unheard, "a b~", std::nullopt},
        {unheard, "", std::nullopt},
        {"not a uri", "t", "not a uri is not a usable bridge address: it has no http:// or https:// scheme"},
        {"http://", "t", "http:// is not a usable bridge address: it names no host, or its port is not a number up to 65535"},
        {"http://bridge.example:9091", "t", "http://bridge.example:9091 must use https unless it is on this computer"},
        {"http://localhost:9091", "t", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto client = bridge::connect(c.address, c.token);
        if (c.error) {
            ASSERT_FALSE(client) << c.address;
            EXPECT_EQ(client.error(), *c.error);
        } else {
            ASSERT_TRUE(client) << client.error();
            // The token goes in unchanged, so an empty one leaves "Bearer " with its trailing
            // space.
            EXPECT_EQ(client->authorization, "Bearer " + c.token);
        }
    }
}

TEST(BridgeClient, TlsTrustsTheGivenRootsAndSaysWhenItCannotReadThem) {
    // The certificate is its own issuer, so no system root vouches for it; calls can succeed just
    // for a client that was given it as a root.
    const auto identity = testing_support::make_self_signed_identity();
    GrpcServer server({GrpcReply{bridge_ack_bytes(42)}}, identity);
    ASSERT_TRUE(server.address().starts_with("https://"));

    testing_support::TempDir dir;
    rpc_channel::ChannelOptions missing;
    missing.roots_file = dir.path() / "no-roots.pem";
    const auto refused = bridge::connect(server.address(), "t", missing);
    ASSERT_FALSE(refused);
    // Unreadable roots already fail in connect. The text is fixed up to the address, and the
    // reason after it is left open.
    EXPECT_TRUE(refused.error().starts_with("TLS for " + server.address() + ": ")) << refused.error();

    rpc_channel::ChannelOptions trusted;
    trusted.extra_roots_pem = identity.cert_pem;
    auto client = bridge::connect(server.address(), "t", trusted);
    ASSERT_TRUE(client) << client.error();
    const auto ack = bridge::report(*client, bridge_small_report());
    ASSERT_TRUE(ack) << ack.error().message;
    EXPECT_EQ(ack->received_at_ms, 42);

    // Roots that do not hold the server's issuer do not trust it.
    const auto stranger = testing_support::make_self_signed_identity();
    rpc_channel::ChannelOptions other;
    other.roots_file = dir.path() / "other.pem";
    {
        // The unnamed stream is destroyed at the end of this statement, which closes the file, so
        // it is complete before connect reads it.
        std::ofstream(*other.roots_file) << stranger.cert_pem;
    }
    // connect still succeeds, since the file holds a readable certificate. The mismatch appears in
    // the TLS handshake, and so in the report.
    auto untrusting = bridge::connect(server.address(), "t", other);
    ASSERT_TRUE(untrusting) << untrusting.error();
    EXPECT_FALSE(bridge::report(*untrusting, bridge_small_report()));
}

TEST(BridgeClient, AClosedPortFailsTheFirstReportNotConnect) {
    std::string address;
    {
        // The server is gone at the end of this block, which leaves a well-formed address with no
        // one listening.
        GrpcServer gone({});
        address = gone.address();
    }
    auto client = bridge::connect(address, "t");
    ASSERT_TRUE(client) << client.error();
    const auto ack = bridge::report(*client, bridge_small_report());
    ASSERT_FALSE(ack);
    // A refused connection must come back as unavailable, not as a deadline that ran out.
    EXPECT_EQ(ack.error().code, bridge::status_unavailable) << ack.error().message;
}
