// Refuse, run or ask: the decision a kestrin build meets at its tile, and the
// consent sheet and grant it proposes.

#include "kestrin/tile/decisions.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace {

namespace kt = tallowin::kestrin::tile;
using tallowin::kestrin::GrantRecord;

// `extra` is raw JSON fields without a leading comma, and `title` goes between quotes unescaped,
// so neither may break the JSON. A text that fails to parse marks the test failed and yields an
// empty manifest, so the caller can carry on.
kestrin_runtime::Manifest open_test_manifest(std::string_view extra, std::string_view title = "Hello") {
    std::string text = R"({"slug":"hello","version":"1.2.0","title":")" + std::string(title) + "\"";
    if (!extra.empty()) text += "," + std::string(extra);
    auto manifest = kestrin_runtime::Manifest::from_json(text + "}");
    EXPECT_TRUE(manifest) << text;
    return manifest ? *manifest : kestrin_runtime::Manifest{};
}

const kt::KestrinSource kOpenTestSource = kt::FolderSource{"/k/hello", tallowin::kestrin::KestrinOrigin::Local};

// The grant the user's yes to this manifest keeps.
GrantRecord open_test_grant(const kestrin_runtime::Manifest& manifest, const kt::KestrinSource& source = kOpenTestSource) {
    // With no grants to search, `open` can only ask or refuse; a manifest that needs a server
    // would therefore fail the check below and give an empty record.
    const auto outcome = kt::open({}, source, manifest);
    const auto* ask = std::get_if<kt::Ask>(&outcome);
    EXPECT_NE(ask, nullptr);
    return ask ? ask->ask->grant : GrantRecord{};
}

TEST(KestrinOpenDecision, NeedingAServerIsRefused) {
    // Either sign is enough by itself: a server module with no capabilities listed, or the
    // SERVER_LOGIC capability with no module.
    for (std::string_view extra : {R"("serverModule":{"entry":"x"})", R"("capabilities":["CANVAS","SERVER_LOGIC"])"}) {
        const auto outcome = kt::open({}, kOpenTestSource, open_test_manifest(extra));
        ASSERT_TRUE(std::holds_alternative<kt::Refused>(outcome)) << extra;
        EXPECT_EQ(std::get<kt::Refused>(outcome).reason,
                  "this kestrin keeps its rules on a server and only runs inside a workspace");
    }
}

// A kept grant covers the build it was given for and a rebuild asking the
// same; anything more, a new title or another spelling of the folder asks.
TEST(KestrinOpenDecision, AGrantCoversOnlyWhatItWasGivenFor) {
    // The common part of the cases: one entry in each list that a grant is checked against, so
    // that a later row can add to one list and leave the others alone.
    const std::string base =
        R"("capabilities":["CANVAS","HOST_CALL","IMAGE"],"hostCalls":["tallowin:theme.read"],"imageHosts":["a.example"])";
    const GrantRecord grant = open_test_grant(open_test_manifest(base));
    struct Case {
        std::string name;
        kestrin_runtime::Manifest manifest;
        kt::KestrinSource source;
        bool granted;
    };
    // A refused row departs from the granted manifest in one respect, so its failure points at one
    // check in `covers`. The description is not among the things compared, so changing it keeps
    // the grant good.
    const Case cases[] = {
        {"the same asks", open_test_manifest(base), kOpenTestSource, true},
        {"a new version", open_test_manifest(base + R"(,"description":"new")"), kOpenTestSource, true},
        {"one more capability",
         open_test_manifest(
             R"("capabilities":["CANVAS","HOST_CALL","IMAGE","NOTIFY"],"hostCalls":["tallowin:theme.read"],"imageHosts":["a.example"])"),
         kOpenTestSource, false},
        {"one more host call",
         open_test_manifest(
             R"("capabilities":["CANVAS","HOST_CALL","IMAGE"],"hostCalls":["tallowin:theme.read","tallowin:tiles.list"],"imageHosts":["a.example"])"),
         kOpenTestSource, false},
        {"one more image host",
         open_test_manifest(
             R"("capabilities":["CANVAS","HOST_CALL","IMAGE"],"hostCalls":["tallowin:theme.read"],"imageHosts":["a.example","b.example"])"),
         kOpenTestSource, false},
        {"a changed title", open_test_manifest(base, "Hello again"), kOpenTestSource, false},
        {"another spelling of the folder", open_test_manifest(base),
         kt::FolderSource{"/k//hello", tallowin::kestrin::KestrinOrigin::Local}, false},
    };
    for (const Case& c : cases) {
        const auto outcome = kt::open(std::vector{grant}, c.source, c.manifest);
        EXPECT_EQ(std::holds_alternative<kt::Granted>(outcome), c.granted) << c.name;
        // Asked as well as the line above because a refusal is neither: for a row that should ask,
        // only this check would notice one.
        EXPECT_EQ(std::holds_alternative<kt::Ask>(outcome), !c.granted) << c.name;
    }
}

TEST(KestrinOpenDecision, ALaterGrantCoversWhenAnEarlierOneIsStale) {
    const auto manifest = open_test_manifest(R"("capabilities":["CANVAS"])");
    GrantRecord older = open_test_grant(manifest);
    // Only the title differs from the current grant, so the title check alone makes this one
    // stale.
    older.title = "Hello (old)";
    const GrantRecord current = open_test_grant(manifest);
    const auto outcome = kt::open(std::vector{older, current}, kOpenTestSource, manifest);
    ASSERT_TRUE(std::holds_alternative<kt::Granted>(outcome));
    EXPECT_EQ(std::get<kt::Granted>(outcome).asks.capabilities, std::vector{kestrin_runtime::Capability::Canvas});
    // The stale grant by itself leads to a question, which shows that the run above came from the
    // second grant in the list.
    EXPECT_TRUE(std::holds_alternative<kt::Ask>(kt::open(std::vector{older}, kOpenTestSource, manifest)));
}

TEST(KestrinOpenDecision, TheSheetShowsWhatIsGivenAndWhatIsNot) {
    {
        const auto outcome = kt::open({}, kOpenTestSource, open_test_manifest(R"("capabilities":["AUDIO"])"));
        // A reference into the object that `outcome` shares, so `outcome` has to stay in scope for
        // as long as `ask` is read.
        const kt::ConsentAsk& ask = *std::get<kt::Ask>(outcome).ask;
        EXPECT_TRUE(ask.grant.granted.empty());
        // The record keeps the two lists apart: AUDIO was asked for and agreed to, yet nothing was
        // granted because its row is unsupported.
        EXPECT_EQ(ask.grant.capabilities, std::vector<std::string>{"AUDIO"});
        ASSERT_EQ(ask.capability_rows.size(), 1U);
        EXPECT_EQ(ask.capability_rows[0].sentence, "plays sound");
        EXPECT_FALSE(ask.capability_rows[0].supported);
        EXPECT_TRUE(ask.asks.capabilities.empty());
        // Once granted it runs with nothing.
        const auto again = kt::open(std::vector{ask.grant}, kOpenTestSource, open_test_manifest(R"("capabilities":["AUDIO"])"));
        ASSERT_TRUE(std::holds_alternative<kt::Granted>(again));
        EXPECT_TRUE(std::get<kt::Granted>(again).asks.capabilities.empty());
    }
    {
        const auto outcome = kt::open(
            {}, kOpenTestSource,
            open_test_manifest(
                R"("capabilities":["HOST_CALL"],"hostCalls":["tallowin:theme.read","tallowin:no.such"],"author":"\u0001\u0002")"));
        const kt::ConsentAsk& ask = *std::get<kt::Ask>(outcome).ask;
        ASSERT_EQ(ask.host_call_rows.size(), 2U);
        // The manifest lists theme.read first, but the set sorts its entries and "no.such" comes
        // before "theme.read".
        EXPECT_EQ(ask.host_call_rows[0].call, "tallowin:no.such");
        EXPECT_FALSE(ask.host_call_rows[0].available);
        EXPECT_EQ(ask.host_call_rows[0].sentence, "asks tallowin for something it doesn't have");
        EXPECT_TRUE(ask.host_call_rows[1].available);
        // The unknown call is left out of the verbs kept in the grant, while the asks handed to
        // the running build still hold both calls as written.
        EXPECT_EQ(ask.grant.granted_verbs, std::vector<std::string>{"tallowin:theme.read"});
        EXPECT_EQ(ask.asks.host_calls.size(), 2U);
        EXPECT_FALSE(ask.author.has_value());
        EXPECT_EQ(ask.origin, "from a folder on this computer");
        EXPECT_EQ(ask.from, "/k/hello");
        EXPECT_EQ(ask.version, "1.2.0");
        EXPECT_EQ(ask.grant.source, "folder:/k/hello");
        EXPECT_EQ(ask.grant.title, "Hello");
    }
}

TEST(KestrinOpenDecision, TheDigestHashesTheConsentText) {
    // Everything is listed out of order and one host comes in two spellings. The text puts
    // capabilities in enum order, sorts the calls and hosts, and folds the two spellings into one.
    const auto manifest = open_test_manifest(
        R"("capabilities":["IMAGE","CANVAS","HOST_CALL"],"hostCalls":["tallowin:tiles.list","tallowin:theme.read"],"imageHosts":["B.example","b.example","a.example"])");
    const std::string text = "kestrin-consent/1\ncapabilities:CANVAS,IMAGE,HOST_CALL\n"
                             "hostCalls:tallowin:theme.read,tallowin:tiles.list\nimageHosts:a.example,b.example\n";
    EXPECT_EQ(kt::consent_text(kt::asks_of(manifest)), text);
    // Hashes the literal text, not a second call to `consent_text`, so a change of format fails
    // here too.
    EXPECT_EQ(open_test_grant(manifest).digest, "sha256:" + base::hex(base::sha256(text)));
    // Empty lists keep their labels, so asking for nothing still has a fixed text and digest.
    EXPECT_EQ(kt::consent_text(kt::asks_of(open_test_manifest(""))),
              "kestrin-consent/1\ncapabilities:\nhostCalls:\nimageHosts:\n");
}

} // namespace
