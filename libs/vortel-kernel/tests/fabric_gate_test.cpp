/*
 * Checks the gate that a program's network request passes before it reaches the fabric hook.
 * Depending on the caller's scope, the target and the path, fabric_gate answers by itself, returns
 * an error, rewrites the request or hands it on. ScriptedFabric stands at the far end and records
 * what it is given, so an empty seen list proves that a request was stopped. A further test covers
 * the wording of errors about unknown targets.
 */
#include "fake_fabric.hpp"
#include "vortel-kernel/ice/fabric_gate.hpp"
#include "vortel-kernel/vfs/access.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;
using kernel_test::ScriptedFabric;

constexpr std::string_view kService = "hub.meridel.net";
constexpr std::string_view kCapsRefusal = R"({"reason":"only this machine's owner can ask for more"})";
constexpr std::string_view kKbRefusal =
    R"({"code":"library_refused","reason":"Knowledge stores are read from the owner's own sessions on this machine."})";

FsScope gate_guest() { return FsScope{FsScope::Guest{"ann", "/home/ann", std::nullopt, false}}; }

std::string body_text(const FabricResponse& response) { return {response.body.begin(), response.body.end()}; }

FabricRequest get(std::string target, std::string path, NetHeaders headers = {}) {
    return FabricRequest{std::move(target), "GET", std::move(path), std::move(headers), {}};
}

TEST(FabricGate, OnlyTheOwnerAsksTheServiceForMore) {
    // Different spellings of one request, which must be brought to one form before they are
    // compared. For example, /x/%2e%2e/caps/ask decodes to /x/../caps/ask and resolves to
    // /caps/ask. In the target, case, scheme, port 443, a final dot and a path don't matter.
    const std::pair<std::string, std::string> asks[] = {
        {"hub.meridel.net", "/caps/ask"},
        {"hub.meridel.net", "/CAPS/ASK/?x"},
        {"hub.meridel.net", "/x/%2e%2e/caps/ask"},
        {"hub.meridel.net:443", "/caps/ask"},
        {" HTTPS://Hub.Meridel.Net./x", "/caps//ask#f"},
    };
    for (const auto& [target, path] : asks) {
        ScriptedFabric hook;
        // The refusal is a normal response with status 403 and a JSON body, not an error, and the
        // hook is not called.
        const auto answer = ice::fabric_gate(gate_guest(), hook, get(target, path), kService);
        ASSERT_TRUE(answer) << target << path;
        EXPECT_EQ(answer->status, 403) << target << path;
        EXPECT_EQ(answer->headers, (NetHeaders{{"content-type", "application/json"}}));
        EXPECT_EQ(body_text(*answer), kCapsRefusal);
        EXPECT_TRUE(hook.seen.empty());

        // A default FsScope is the owner. The same request then goes through to the hook once, and
        // the hook's own answer comes back.
        ScriptedFabric owners;
        owners.answer(200, "granted");
        EXPECT_EQ(body_text(*ice::fabric_gate(FsScope{}, owners, get(target, path), kService)), "granted");
        EXPECT_EQ(owners.seen.size(), 1U);
    }
    // A narrowed owner is still the owner; a narrowed guest is not.
    const FsScope narrowed_guest{FsScope::Narrowed{{}, std::make_shared<const FsScope>(gate_guest())}};
    ScriptedFabric hook;
    EXPECT_EQ(ice::fabric_gate(narrowed_guest, hook, get("hub.meridel.net", "/caps/ask"), kService)->status, 403);
    // Another target with the same path is no such request, and /caps/asked shows that the path
    // must match as a whole and not by its beginning.
    EXPECT_FALSE(ice::is_caps_ask("box", "/caps/ask", kService));
    EXPECT_FALSE(ice::is_caps_ask("hub.meridel.net", "/caps/asked", kService));
}

TEST(FabricGate, ActorTrafficAndSealedHeadersNeverReachTheHook) {
    // Traffic is recognised by a first path segment of _actor, after decoding (%5F is an
    // underscore) and resolving dots, or by a header such as X-Tarnix-Id in any case. It is
    // refused with an error even for the owner.
    const std::pair<std::string, NetHeaders> actors[] = {
        {"/_actor", {}},     {"/_actor/ledger?x=1", {}},         {"/x/../_actor", {}},
        {"/%5Factor/x", {}}, {"/files", {{"X-Tarnix-Id", "7"}}},
    };
    for (const auto& [path, headers] : actors) {
        ScriptedFabric hook;
        EXPECT_EQ(ice::fabric_gate(FsScope{}, hook, get("box", path, headers), kService).error(), ice::kActorRefusal)
            << path;
        EXPECT_TRUE(hook.seen.empty());
    }
    // Near misses: a longer segment, _actor further down the path, and a header name without the
    // part after the second dash.
    EXPECT_FALSE(ice::is_actor_traffic("/_actors", {}));
    EXPECT_FALSE(ice::is_actor_traffic("/x/_actor", {{"x-tarnix", "1"}}));

    ScriptedFabric hook;
    hook.answer(200);
    // Both copies of the sealed header are taken out, whatever their case or value. The request
    // itself still goes on, with its other headers in their order.
    ASSERT_TRUE(ice::fabric_gate(
        FsScope{}, hook,
        get("box", "/a", {{"a", "1"}, {"X-Obrixnet-Sealed", "kernel"}, {"x-obrixnet-sealed", "x"}, {"b", "2"}}),
        kService));
    ASSERT_EQ(hook.seen.size(), 1U);
    EXPECT_EQ(hook.seen[0].headers, (NetHeaders{{"a", "1"}, {"b", "2"}}));
}

TEST(FabricGate, GuestsReadOnlyPublicLibraryPagesAndNoKnowledgeStores) {
    struct Case {
        std::string target, path;
        std::optional<std::string> passed; // none: the gate answers 403 itself
    };
    // For a library page, each spelling of public is removed and public=1 is put first, so
    // public=0&q=a+b becomes public=1&q=a+b; empty parameters and the fragment go too. The path is
    // matched in its resolved form but passed on as written. For kb, decoding is repeated (%256Bb
    // gives %6Bb, then kb), and backslashes count as slashes. Requests to box are left alone.
    const Case cases[] = {
        {"hub.meridel.net", "/library/p?public=0&q=a+b#f", "/library/p?public=1&q=a+b"},
        {"hub.meridel.net", "/LIBRARY/p?Public%5B%5D=0&&PUBLIC=2&x", "/LIBRARY/p?public=1&x"},
        {"hub.meridel.net:443", "/library", "/library?public=1"},
        {"hub.meridel.net", "/x/../library/y", "/x/../library/y?public=1"},
        {"hub.meridel.net", "/%6Bb/x", std::nullopt},
        {"hub.meridel.net", "/x/../kb/notes", std::nullopt},
        {"hub.meridel.net", "/%256Bb", std::nullopt},
        {"hub.meridel.net", "\\kb.\\x", std::nullopt},
        {"hub.meridel.net", "/kbx", "/kbx"},
        {"box", "/library/p?public=0", "/library/p?public=0"},
        {"box", "/kb/x", "/kb/x"},
    };
    for (const auto& c : cases) {
        ScriptedFabric hook;
        hook.answer(200);
        const auto answer = ice::fabric_gate(gate_guest(), hook, get(c.target, c.path), kService);
        ASSERT_TRUE(answer) << c.path;
        if (!c.passed) {
            EXPECT_EQ(answer->status, 403) << c.path;
            EXPECT_EQ(body_text(*answer), kKbRefusal);
            EXPECT_TRUE(hook.seen.empty()) << c.path;
            continue;
        }
        ASSERT_EQ(hook.seen.size(), 1U) << c.path;
        EXPECT_EQ(hook.seen[0].path, *c.passed);
    }
    // The owner reads every page as written.
    ScriptedFabric owners;
    // No answer is scripted, so the hook replies 404. The check is just that a response came back,
    // and the path is looked at below.
    ASSERT_TRUE(ice::fabric_gate(FsScope{}, owners, get("hub.meridel.net", "/kb/x?public=0"), kService));
    EXPECT_EQ(owners.seen.at(0).path, "/kb/x?public=0");
}

TEST(FabricGate, UnknownTargetsAreWordedForANamedGrid) {
    MachineFacts lab;
    // The second value is the name that appears in the reworded text. The default facts used
    // beside it have no named grid, and then no new text is made.
    lab.grid = {"g1", "lab", "closed", true};
    const MachineFacts open_grid;
    const std::string domain = "meridel.net";
    struct Case {
        std::string refusal;
        const MachineFacts* facts;
        std::optional<std::string> text;
    };
    // The name between the backticks goes into the new text, and the target box takes its place
    // when it is empty. Another error code, another domain or a missing name gives no text.
    const Case cases[] = {
        {"mail_unknown_target: no `ghost` on meridel.net", &lab, "ghost is not on your grid (lab)"},
        {"fabric_unknown_target: no `` on meridel.net", &lab, "box is not on your grid (lab)"},
        {"mail_unknown_target: no `ghost` on meridel.net", &open_grid, std::nullopt},
        {"fabric_denied: no `ghost` on meridel.net", &lab, std::nullopt},
        {"mail_unknown_target: no `ghost` on other.net", &lab, std::nullopt},
        {"mail_unknown_target: nothing", &lab, std::nullopt},
        {"mail_unknown_target", &lab, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ice::unknown_target_text(c.refusal, "box", *c.facts, domain), c.text) << c.refusal;
}

} // namespace
