/*
 * Drives the keeper consent calls against a directory kept in memory and checks which personas are
 * accepted, which refusal wins when several apply, and how the directory's answers and failures
 * come back. KeeperMachine joins a slot, a host and a signed grant in a state where consent
 * succeeds; a test then spoils one part and reads the refusal's text. The directory notes its
 * allow calls, so a test can also show that a refused one did not reach it.
 */
#include "zemlar-workload/keeper_consent.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zemlar_workload {
namespace {

// Consents kept in memory, with what the host passed it.
struct MemoryKeeperDirectory final : KeeperDirectory {
    bool can_reach = true;
    std::vector<std::string> consents;
    std::vector<std::string> calls;
    std::optional<KeeperError> failure;

    bool reachable() const override { return can_reach; }
    std::expected<void, KeeperError> allow(std::string_view owner, std::string_view label,
                                           std::string_view persona) override {
        // Noted before `failure` is looked at, so an allow that fails is in `calls` too.
        calls.push_back(std::string(owner) + "/" + std::string(label) + " allow " + std::string(persona));
        if (failure) return std::unexpected(*failure);
        // Nothing is sorted here and repeats are kept, so the order and the single entries of a
        // listing must come from the code under test.
        consents.emplace_back(persona);
        return {};
    }
    std::expected<bool, KeeperError> disallow(std::string_view, std::string_view, std::string_view persona) override {
        // Removes all copies of the persona and tells whether there was one. `failure` plays no
        // part in this call.
        return std::erase(consents, std::string(persona)) > 0;
    }
    std::expected<std::vector<std::string>, KeeperError> list(std::string_view, std::string_view) override {
        if (failure) return std::unexpected(*failure);
        return consents;
    }
};

// `host.slot` points at the `slot` inside the same object, so a copied KeeperMachine would still
// point into the first one. `directory` is declared before `slot`, which is built from it.
struct KeeperMachine {
    std::shared_ptr<MemoryKeeperDirectory> directory = std::make_shared<MemoryKeeperDirectory>();
    KeeperSlot slot{directory};
    KeeperConsentHost host;
    KeeperMachine() {
        host.slot = &slot;
        host.grant = std::make_shared<const Grant>(
            Grant{.label = "box", .owner_id = "u-17", .owner = {.name = "ann@m", .kind = "person"}, .is_signed = true});
    }
    std::string allow(std::string_view persona) {
        auto r = keeper::keeper_allow(host, persona);
        return r ? "ok" : r.error().text();
    }
};

TEST(KeeperConsent, PersonasAreNameAtMeridel) {
    const std::string invalid = " is not a person or an agent on obrixnet (name@meridel)";
    // 158 letters and `@m` make 160 characters, the longest persona accepted here; one more letter
    // is refused.
    const std::string p160 = std::string(158, 'a') + "@m", p161 = std::string(159, 'a') + "@m";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ann@m", true}, {"Ann@M", true},  {"a.b+c_d-e@m.x", true}, {p160, true},     {"ann", false}, {"@m", false},
        {"a@", false},   {"a@b@c", false}, {"a b@m", false},        {"a/b@m", false}, {p161, false},  {"", false},
    };
    for (const auto& [persona, ok] : cases) {
        KeeperMachine m;
        EXPECT_EQ(m.allow(persona), ok ? "ok" : "keeper_invalid: \"" + persona + "\"" + invalid) << persona;
    }
    KeeperMachine elsewhere;
    // The network's name in the refusal comes from the host and is not fixed text.
    elsewhere.host.network = "testnet";
    EXPECT_EQ(elsewhere.allow("a"), "keeper_invalid: \"a\" is not a person or an agent on testnet (name@meridel)");
}

TEST(KeeperConsent, ChecksRunLookFirstThenPersonaReachAndOwner) {
    const std::string look = "keeper_denied: looking at a machine never changes whom it may ask";
    const std::string unreachable = "keeper_unreachable: this computer cannot reach a keeper";
    const std::string who = "keeper_denied: this computer has not said whose machine this is, so its programs ask "
                            "no keeper yet";

    KeeperMachine in_look;
    in_look.host.in_look = true;
    // The persona is invalid as well, so getting the look's words shows that the look is checked
    // first.
    EXPECT_EQ(in_look.allow("not a persona"), look);
    EXPECT_EQ(keeper::keepers_allowed(in_look.host).error().text(), look);

    KeeperMachine away;
    away.directory->can_reach = false;
    // This machine is both out of reach and unsigned. The listing answers `unreachable`, so reach
    // comes before the owner, and a bad persona is still refused as invalid, so the persona comes
    // before reach.
    away.host.grant = std::make_shared<const Grant>(Grant{.label = "box", .is_signed = false});
    EXPECT_EQ(keeper::keepers_allowed(away.host).error().text(), unreachable);
    EXPECT_EQ(keeper::keepers_allowed(away.host).error().kind, obrixnet::RefusalKind::Unreachable);
    EXPECT_EQ(away.allow("bad"), "keeper_invalid: \"bad\" is not a person or an agent on obrixnet (name@meridel)");
    KeeperConsentHost no_slot;
    EXPECT_EQ(keeper::keepers_allowed(no_slot).error().text(), unreachable);

    // Each grant lacks one thing: the signature, the label or the owner's id. All three get the
    // same words, and the directory is not called.
    for (Grant g : {Grant{.label = "box", .owner_id = "u-17", .is_signed = false},
                    Grant{.label = "", .owner_id = "u-17", .is_signed = true},
                    Grant{.label = "box", .owner_id = "", .is_signed = true}}) {
        KeeperMachine m;
        m.host.grant = std::make_shared<const Grant>(g);
        EXPECT_EQ(m.allow("ann@m"), who);
        EXPECT_TRUE(m.directory->calls.empty());
    }
    KeeperMachine no_grant;
    no_grant.host.grant.reset();
    EXPECT_EQ(keeper::keeper_disallow(no_grant.host, "ann@m").error().text(), who);
}

TEST(KeeperConsent, AllowDisallowAndTheSortedListReachTheDirectory) {
    KeeperMachine m;
    for (auto p : {"zed@m", "Bob@m", "amy@m", "zed@m"})
        ASSERT_EQ(m.allow(p), "ok");
    EXPECT_EQ(m.directory->calls.front(), "u-17/box allow zed@m");
    // The order is by bytes, so the capital `B` comes before `a`. `zed@m` was allowed twice and is
    // listed once.
    EXPECT_EQ(*keeper::keepers_allowed(m.host), (std::vector<std::string>{"Bob@m", "amy@m", "zed@m"}));
    EXPECT_EQ(keeper::keeper_disallow(m.host, "amy@m"), true);
    // The consent is already gone, which is answered with false and not with an error.
    EXPECT_EQ(keeper::keeper_disallow(m.host, "amy@m"), false);

    // A Pending failure shows up as `keeper_pending` in the text and as Busy in the refusal's
    // kind.
    m.directory->failure = KeeperError{.code = KeeperError::Code::Pending, .detail = "the keeper is busy"};
    EXPECT_EQ(m.allow("amy@m"), "keeper_pending: the keeper is busy");
    auto listed = keeper::keepers_allowed(m.host);
    EXPECT_EQ(listed.error().kind, obrixnet::RefusalKind::Busy);
}

} // namespace
} // namespace zemlar_workload
