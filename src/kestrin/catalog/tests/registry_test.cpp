/*
 * Drives the catalog client's list and pull calls against a local gRPC test server that plays back
 * scripted replies, then checks both what the caller gets and what went over the wire. A listing
 * makes two calls, the Meridel's catalog first and the public one second, so it takes two replies
 * from the script, while a pull takes one. Replies are matched to calls by order alone, so a
 * script has to follow the order of the calls in the test. Failures reach the caller as whole
 * sentences, compared word for word.
 */
#include "kestrin/catalog/registry.hpp"

#include "testing/grpc_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_cert.hpp"

#include "sh/halvane/common/kestrin/v1/kestrin_registry.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::kestrin::catalog {
namespace {

namespace wire = sh::halvane::common::kestrin::v1;
using testing_support::GrpcReply;
using testing_support::GrpcServer;

// Gives the first value under exactly this key. A header that was never sent is nullopt, while one
// sent empty is "", and the tests rely on that difference.
std::optional<std::string> registry_header(const testing_support::GrpcCallSeen& call, std::string_view key) {
    for (const auto& [k, v] : call.metadata)
        if (k == key) return v;
    return std::nullopt;
}

RegistryTarget registry_target_at(const GrpcServer& server, std::string token = "t", std::string id = "") {
    return {.endpoint = server.address(), .token = std::move(token), .meridel_id = std::move(id)};
}

// Returns encoded bytes instead of a message so that a test can append raw bytes to a reply before
// the server sends it.
std::string registry_list_bytes(std::string label, bool configured, std::vector<std::string> repositories) {
    wire::ListKestrinsResponse reply;
    reply.set_catalog_label(std::move(label));
    reply.set_configured(configured);
    for (auto& r : repositories)
        reply.add_kestrins()->set_repository(std::move(r));
    return reply.SerializeAsString();
}

// Shared by several tests because unrelated failures end in it: most plain error statuses, replies
// that don't parse, replies over the size limit and a server that is gone.
const std::string kRegistryReachSentence = "tallowin couldn't reach the catalog; try again in a moment";

TEST(KestrinRegistry, ListAsksTheMeridelsCatalogThenThePublicOneWithTheSignInHeaders) {
    // An unknown field (15, varint) after the known ones is skipped.
    GrpcServer server({GrpcReply{std::nullopt, 12, "not here"},
                       GrpcReply{registry_list_bytes("Public", true, {"acme/clock"}) + std::string("\x78\x01", 2)}});
    const auto lists = list_kestrins(registry_target_at(server));
    // Status 12 is gRPC's UNIMPLEMENTED. The first list failing must not stop the second, so each
    // entry carries its own result or error.
    ASSERT_FALSE(lists[0]);
    EXPECT_EQ(lists[0].error(), "this obrix doesn't offer kestrins yet");
    ASSERT_TRUE(lists[1]) << lists[1].error();
    EXPECT_EQ(lists[1]->catalog_label, "Public");
    EXPECT_TRUE(lists[1]->configured);
    ASSERT_EQ(lists[1]->kestrins.size(), 1U);
    EXPECT_EQ(lists[1]->kestrins[0].repository, "acme/clock");

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2U);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].method, kListMethod);
        // Field 1 alone: the scope, 1 for the Meridel's catalog, 2 for the public one.
        EXPECT_EQ(calls[i].request, std::string({'\x08', static_cast<char>(i + 1)}));
        EXPECT_EQ(registry_header(calls[i], "authorization"), "Bearer t");
        // An empty id still goes out as a header: a header left out would give nullopt here and
        // fail the comparison.
        EXPECT_EQ(registry_header(calls[i], "meridel-id"), "");
        const auto encoding = registry_header(calls[i], "grpc-encoding");
        // The header may be absent or say identity; both mean an uncompressed message. The
        // streamed value is read only when the check fails, and that takes a header that is
        // present, so an empty optional is never read.
        EXPECT_TRUE(!encoding || *encoding == "identity") << *encoding;
        const auto accepted = registry_header(calls[i], "grpc-accept-encoding");
        EXPECT_TRUE(!accepted || *accepted == "identity") << *accepted;
        ASSERT_TRUE(calls[i].deadline_left);
        // Kept well below the full deadline, since some of it has passed by the time the server
        // sees the call.
        EXPECT_GT(*calls[i].deadline_left, std::chrono::seconds(10));
        // The timeout on the wire is rounded up.
        EXPECT_LE(*calls[i].deadline_left, kListDeadline + std::chrono::seconds(1));
    }
}

TEST(KestrinRegistry, PullSendsTheScopeAndRepositoryOnly) {
    wire::PullKestrinResponse reply;
    reply.set_repository("acme/clock");
    // The length is given because the first byte is a NUL; built from the bare literal, the string
    // would be empty.
    reply.set_wasm(std::string("\0asm", 4));
    GrpcServer server({GrpcReply{reply.SerializeAsString()}});
    const auto pulled = pull_kestrin(registry_target_at(server, "t", "mer-1"), CatalogScope::Public, "acme/clock");
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(pulled->repository, "acme/clock");
    EXPECT_EQ(pulled->wasm, (std::vector<std::uint8_t>{0, 'a', 's', 'm'}));

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].method, kPullMethod);
    // 08 02 is field 1 as a varint with the value 2, the public scope; 12 0a is field 2 with a
    // length of 10, the size of "acme/clock". The literal is split because a hex escape takes in
    // every hex digit that follows, and the "ac" of "acme" would join the 0a.
    EXPECT_EQ(calls[0].request, std::string("\x08\x02\x12\x0a"
                                            "acme/clock"));
    EXPECT_EQ(registry_header(calls[0], "meridel-id"), "mer-1");
    ASSERT_TRUE(calls[0].deadline_left);
    EXPECT_GT(*calls[0].deadline_left, std::chrono::seconds(100));
    EXPECT_LE(*calls[0].deadline_left, kPullDeadline + std::chrono::seconds(1));
}

TEST(KestrinRegistry, ConnectRefusesWhatCannotBeSentBeforeAnyConnection) {
    // No replies are scripted: a refused target makes no call, and for the accepted one only the
    // headers sent are checked, not the lists it gets back.
    GrpcServer server({});
    const std::string loopback = server.address();
    const std::string token_sentence = "the sign-in token has characters a header cannot carry";
    // Printable ASCII marks the limits for the token: "a b~" holds its first character, the space,
    // and its last, the tilde, and passes. Tab lies below that range and "é" is made of bytes
    // above it. The id is refused for 0x7F, the byte right after the tilde.
    const struct {
        RegistryTarget target;
        // Nullopt marks a target that has to be accepted.
        std::optional<std::string> error;
    } cases[] = {
        {{loopback, "a\nb", ""}, token_sentence},
        {{loopback, "a\rb", ""}, token_sentence},
        // grpc++ aborts the process on a call whose header holds these.
        {{loopback, "a\tb", ""}, token_sentence},
        {{loopback, "é", ""}, token_sentence},
        {{loopback, "a b~", "id-1"}, std::nullopt},
        {{loopback, "t", "mer\x7F"}, "the Meridel's id has characters a header cannot carry"},
        {{"http://example.org", "t", ""}, "the catalog's address must use https unless it is on this computer"},
        {{"example.org", "t", ""}, "the catalog's address isn't usable: it has no http:// or https:// scheme"},
    };
    for (const auto& c : cases) {
        const auto lists = list_kestrins(c.target);
        if (c.error) {
            for (const auto& list : lists) {
                ASSERT_FALSE(list) << c.target.token;
                EXPECT_EQ(list.error(), *c.error);
            }
            // The pull has to fail with the same sentence as both lists, so that neither kind of
            // call gets past the checks.
            const auto pulled = pull_kestrin(c.target, CatalogScope::Public, "r");
            ASSERT_FALSE(pulled);
            EXPECT_EQ(pulled.error(), *c.error);
        } else {
            // Connecting sends no call of its own; if it did, the count of two below would fail.
            EXPECT_TRUE(connect(c.target)) << c.target.token;
        }
    }
    // Only the accepted target reached the registry, once per list.
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(registry_header(calls[0], "authorization"), "Bearer a b~");
    EXPECT_EQ(registry_header(calls[1], "meridel-id"), "id-1");
}

TEST(KestrinRegistry, TlsRootsThatCannotBeReadEndBeforeAnyConnection) {
    const auto identity = testing_support::make_self_signed_identity();
    GrpcServer server({GrpcReply{registry_list_bytes("Mine", false, {})}}, identity);
    testing_support::TempDir dir("kestrin-registry-roots");
    rpc_channel::ChannelOptions missing;
    missing.roots_file = dir.path() / "no-roots.pem";
    const auto lists = list_kestrins(registry_target_at(server), missing);
    ASSERT_FALSE(lists[0]);
    EXPECT_TRUE(lists[0].error().starts_with("TLS for the catalog: ")) << lists[0].error();
    // The refused listing has used up no reply, so the single scripted one is still there for the
    // listing that follows.
    EXPECT_TRUE(server.calls().empty());

    rpc_channel::ChannelOptions trusted;
    // A self-signed certificate is its own issuer, so adding it as a root is enough for the server
    // to be accepted.
    trusted.extra_roots_pem = identity.cert_pem;
    const auto over_tls = list_kestrins(registry_target_at(server), trusted);
    // Only the first list is checked because the script holds one reply and the second call finds
    // none.
    ASSERT_TRUE(over_tls[0]) << over_tls[0].error();
    EXPECT_EQ(over_tls[0]->catalog_label, "Mine");
}

TEST(KestrinRegistry, FailedCallsReadAsOneSentenceByStatus) {
    const std::string sign_in = "obrix didn't accept this computer's sign-in — sign in again in settings (Ctrl+,)";
    // The numbers are gRPC status codes: 7 (PERMISSION_DENIED) and 16 (UNAUTHENTICATED) share the
    // sign-in sentence, and 3, 11, 13 and 14 fall to the general one. The server's own text, such
    // as "slow", must not show up in the result.
    const struct {
        GrpcReply reply;
        // Two rows report success with bytes that don't parse: 0a 05 "ab" announces five bytes and
        // brings two, and 0a 02 ff fe puts bytes that aren't UTF-8 where a string belongs.
        std::string sentence;
    } cases[] = {
        {{std::nullopt, 4, "slow"}, "the catalog took too long to answer; try again"},
        {{std::nullopt, 5, "gone"}, "that kestrin isn't in the catalog any more"},
        {{std::nullopt, 7, "no"}, sign_in},
        {{std::nullopt, 16, "no"}, sign_in},
        {{std::nullopt, 8, "busy"}, "the catalog is busy, or that kestrin is too big to fetch"},
        {{std::nullopt, 12, "no"}, "this obrix doesn't offer kestrins yet"},
        {{std::nullopt, 11, "x"}, kRegistryReachSentence},
        {{std::nullopt, 13, "x"}, kRegistryReachSentence},
        {{std::nullopt, 14, "x"}, kRegistryReachSentence},
        {{std::nullopt, 3, "x"}, kRegistryReachSentence},
        // Success without a message, and a reply that is not the message.
        {{std::nullopt, 0, ""}, kRegistryReachSentence},
        {{std::string("\x0a\x05"
                      "ab",
                      4),
          0, ""},
         kRegistryReachSentence},
        {{std::string("\x0a\x02\xff\xfe", 4), 0, ""}, kRegistryReachSentence},
    };
    std::vector<GrpcReply> script;
    for (const auto& c : cases)
        script.push_back(c.reply);
    GrpcServer server(std::move(script));
    for (const auto& c : cases) {
        // One pull per case keeps the calls in step with the script, which was filled in the same
        // order.
        const auto pulled = pull_kestrin(registry_target_at(server), CatalogScope::Workspace, "acme/clock");
        ASSERT_FALSE(pulled) << c.reply.code;
        EXPECT_EQ(pulled.error(), c.sentence) << c.reply.code;
    }
}

TEST(KestrinRegistry, RepliesUpToEightyMebibytesArriveAndLargerOnesAreNotTheBusySentence) {
    const auto reply_of = [](std::size_t wasm_bytes) {
        wire::PullKestrinResponse reply;
        reply.set_repository("acme/big");
        reply.set_wasm(std::string(wasm_bytes, 'w'));
        return reply.SerializeAsString();
    };
    // 40U << 20U is 41,943,040 bytes, far over gRPC's default receive limit of 4 MiB, so it
    // arrives only if the client raises that limit. In the second reply the module alone is
    // kMaxReplyBytes long, and the repository and field headers push the message past it.
    GrpcServer server({GrpcReply{reply_of(40U << 20U)}, GrpcReply{reply_of(static_cast<std::size_t>(kMaxReplyBytes))}});
    const auto fits = pull_kestrin(registry_target_at(server), CatalogScope::Public, "acme/big");
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->wasm.size(), 40U << 20U);
    const auto over = pull_kestrin(registry_target_at(server), CatalogScope::Public, "acme/big");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kRegistryReachSentence);
}

TEST(KestrinRegistry, AnUnreachableRegistryFailsBothListsInOrder) {
    std::string address;
    {
        // The address is copied out before the scope ends and takes the server with it, which
        // leaves an address where nothing answers.
        GrpcServer gone({});
        address = gone.address();
    }
    const auto lists = list_kestrins({.endpoint = address, .token = "t", .meridel_id = "m"});
    for (const auto& list : lists) {
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error(), kRegistryReachSentence);
    }
}

} // namespace
} // namespace tallowin::kestrin::catalog
