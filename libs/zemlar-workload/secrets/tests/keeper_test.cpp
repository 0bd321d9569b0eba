// Keeper requests and vault runs against scripted clients: the order of the
// checks, the sentences, what is charged to the machine's fabric budget and
// what the request carries.
#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/secrets/vault.hpp"

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/shared_grant.hpp"
#include "zemlar-workload/surfaces/traced.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// Answers each request with `reply`, or falls silent until it is given up on.
struct ScriptedKeeper final : KeeperClient {
    bool can_reach = true;
    std::optional<KeeperReply> reply = std::vector<uint8_t>{'s', 'i', 'g'};
    std::vector<KeeperAsk> asked;
    bool reachable() const override { return can_reach; }
    Pending<KeeperReply> ask(KeeperAsk request, WaitDeadline) override {
        asked.push_back(std::move(request));
        if (!reply)
            return Pending<KeeperReply>::spawn([](Completer<KeeperReply>& done) {
                while (!done.stopped())
                    std::this_thread::sleep_for(2ms);
            });
        return Pending<KeeperReply>::spawn([r = *reply](Completer<KeeperReply>& done) { done.complete(r); });
    }
};

struct ListedConsents final : KeeperDirectory {
    std::vector<std::string> allowed;
    bool reachable() const override { return true; }
    std::expected<void, KeeperError> allow(std::string_view, std::string_view, std::string_view) override { return {}; }
    std::expected<bool, KeeperError> disallow(std::string_view, std::string_view, std::string_view) override {
        return false;
    }
    std::expected<std::vector<std::string>, KeeperError> list(std::string_view owner, std::string_view label) override {
        if (owner != "u-1" || label != "box") return std::vector<std::string>{};
        return allowed;
    }
};

Grant keeper_test_grant() {
    return Grant{.label = "box",
                 .owner_id = "u-1",
                 .owner = {.name = "ann@meridel", .kind = "person"},
                 .rungs = {Rung{.name = "fabric", .budget = {}}},
                 .is_signed = true};
}

class KeeperAsks : public ::testing::Test {
  protected:
    void SetUp() override {
        link->set(GrantSlot::of(GrantContext{grant, meter, {}}));
        consents->allowed = {"bob@meridel"};
        run.asker = KeeperAsker{.claim = {}, .program = {.publisher = std::nullopt, .name = "tool"}};
        run.link = link;
        run.consents = std::make_shared<KeeperSlot>(consents);
    }
    std::string ask(std::string_view key, size_t size = 3, std::optional<WaitDeadline> call = std::nullopt) {
        const std::vector<uint8_t> message(size, 'm');
        auto r = keeper::ask(run, KeeperOp::Sign, key, message, 1'000, call);
        return r ? "ok " + std::string(r->begin(), r->end()) : r.error().text();
    }
    RungUse fabric() {
        for (auto& u : Grant::usage_record(*meter, *grant))
            if (u.name == "fabric") return u;
        return {};
    }

    std::shared_ptr<ScriptedKeeper> keeper = std::make_shared<ScriptedKeeper>();
    std::shared_ptr<KeeperLink> link = std::make_shared<KeeperLink>(keeper);
    std::shared_ptr<const Grant> grant = std::make_shared<const Grant>(keeper_test_grant());
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<ListedConsents> consents = std::make_shared<ListedConsents>();
    KeeperRun run;
};

TEST_F(KeeperAsks, AKeyIsAPersonASlashAndAKeyName) {
    const std::string tail = " is not a key: write it as the keeper's person and the key's name, like "
                             "ann@meridel/release-signing";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ann@meridel/release-signing", "ok sig"},
        {"ann@meridel/" + std::string(64, 'k'), "ok sig"},
        {"ann@meridel/" + std::string(65, 'k'),
         "keeper_invalid: \"ann@meridel/" + std::string(65, 'k').substr(0, 68) + "\"" + tail},
        {"ann@meridel/Release", "keeper_invalid: \"ann@meridel/Release\"" + tail},
        {"ann@meridel/", "keeper_invalid: \"ann@meridel/\"" + tail},
        {"ann@meridel/a/b", "keeper_invalid: \"ann@meridel/a/b\"" + tail},
        {"@meridel/key", "keeper_invalid: \"@meridel/key\"" + tail},
        {"a@b@c/key", "keeper_invalid: \"a@b@c/key\"" + tail},
        {"name/key", "keeper_invalid: \"name/key\"" + tail},
        {"ann@meridel/-x", "keeper_invalid: \"ann@meridel/-x\"" + tail},
    };
    for (const auto& [key, want] : cases)
        EXPECT_EQ(ask(key), want) << key;
}

TEST_F(KeeperAsks, TheChecksRunInTheirOrder) {
    // A malformed key is reported before an oversized message.
    EXPECT_EQ(ask("bad", 65'537), "keeper_invalid: \"bad\" is not a key: write it as the keeper's person and the "
                                  "key's name, like ann@meridel/release-signing");
    EXPECT_EQ(ask("ann@meridel/k", 65'536), "ok sig");
    EXPECT_EQ(ask("ann@meridel/k", 65'537),
              "keeper_too_large: a keeper call carries at most 65536 bytes; this one is 65537");
    EXPECT_EQ(ask("bob@meridel/k"), "ok sig");
    EXPECT_EQ(ask("cy@meridel/k"),
              "keeper_denied: this machine may not ask cy@meridel's keeper; its owner can allow it with keeper allow");

    link->set(GrantSlot{});
    EXPECT_EQ(ask("ann@meridel/k"),
              "keeper_denied: this computer has not said whose machine this is, so its programs ask no keeper yet");
    keeper->can_reach = false;
    EXPECT_EQ(ask("cy@meridel/k"), "keeper_unreachable: this computer cannot reach a keeper");

    // A refused asker answers before everything else.
    run.asker = std::unexpected(
        KeeperError{.code = KeeperError::Code::Denied, .detail = "looking at a machine never asks a keeper"});
    EXPECT_EQ(ask("bad", 65'537), "keeper_denied: looking at a machine never asks a keeper");
}

TEST_F(KeeperAsks, TheRequestCarriesTheKeyTheAskerAndAFreshId) {
    run.asker = keeper::asker_of(std::string("catalog 0a1b2c3d-0000-4000-8000-00000000beef notes kid ") +
                                 std::string(86, 'A') + "== " + std::string(64, '0'));
    ASSERT_TRUE(run.asker);
    EXPECT_EQ(ask("ann@meridel/k"), "ok sig");
    EXPECT_EQ(ask("ann@meridel/k", 0, std::chrono::steady_clock::now() + 5s), "ok sig");
    ASSERT_EQ(keeper->asked.size(), 2u);
    const KeeperAsk& first = keeper->asked[0];
    EXPECT_EQ(first.key, "ann@meridel/k");
    EXPECT_EQ(first.message, std::vector<uint8_t>(3, 'm'));
    EXPECT_EQ(first.claim, run.asker->claim);
    EXPECT_EQ(first.program.text(), "catalog 0a1b2c3d-0000-4000-8000-00000000beef notes");
    EXPECT_EQ(first.created_unix_ms, 1'000u);
    EXPECT_EQ(first.expires_unix_ms, 31'000u);
    // The call's five seconds, less what has passed since.
    EXPECT_LE(keeper->asked[1].expires_unix_ms, 6'000u);
    EXPECT_GT(keeper->asked[1].expires_unix_ms, 1'100u);
    EXPECT_NE(first.id, keeper->asked[1].id);

    EXPECT_EQ(keeper::asker_of(std::string("tool"))->program.text(), "local tool");
    EXPECT_EQ(keeper::asker_of(std::string("tool"))->claim, "");
}

TEST_F(KeeperAsks, TimeLeftAndTheAnswersSizeDecideWhatIsCharged) {
    EXPECT_EQ(ask("ann@meridel/k", 10, std::chrono::steady_clock::now() + 90ms),
              "keeper_stale: there is no time left in this call to ask a keeper");
    EXPECT_EQ(fabric().calls_this_minute, 1u);
    EXPECT_EQ(fabric().units_this_minute, 0u);
    EXPECT_TRUE(keeper->asked.empty());

    keeper->reply.reset();
    EXPECT_EQ(ask("ann@meridel/k", 10, std::chrono::steady_clock::now() + 300ms),
              "keeper_stale: the keeper didn't answer in time");
    EXPECT_EQ(fabric().units_this_minute, 10u);

    keeper->reply = std::vector<uint8_t>(65'537, 'a');
    EXPECT_EQ(ask("ann@meridel/k", 10),
              "keeper_too_large: the keeper's answer was 65537 bytes, more than the 65536 a call carries back");
    EXPECT_EQ(fabric().units_this_minute, 10u + 10u + 65'537u);

    keeper->reply = std::unexpected(KeeperError{.code = KeeperError::Code::Pending, .detail = "ann has not answered"});
    EXPECT_EQ(ask("ann@meridel/k", 10), "keeper_pending: ann has not answered");
    EXPECT_EQ(fabric().units_this_minute, 10u + 10u + 65'537u + 10u);
}

TEST_F(KeeperAsks, TheFabricBudgetAndItsAbsenceAreTheKeepersRefusals) {
    Grant tight = keeper_test_grant();
    tight.rungs = {Rung{.name = "fabric", .budget = {.calls_per_minute = 1}}};
    link->set(GrantSlot::of(GrantContext{std::make_shared<const Grant>(tight), meter, {}}));
    EXPECT_EQ(ask("ann@meridel/k"), "ok sig");
    keeper->asked.clear();
    const std::string budget = ask("ann@meridel/k");
    EXPECT_TRUE(budget.starts_with("keeper_budget: ")) << budget;
    EXPECT_EQ(budget.find("fabric_budget"), std::string::npos) << budget;

    Grant closed = keeper_test_grant();
    closed.rungs.clear();
    link->set(GrantSlot::of(GrantContext{std::make_shared<const Grant>(closed), meter, {}}));
    EXPECT_EQ(ask("ann@meridel/k"),
              "keeper_denied: this machine may not reach other computers, so it can't ask a keeper");
    EXPECT_TRUE(keeper->asked.empty());
}

TEST_F(KeeperAsks, EachCallLeavesOneTraceEventWithItsKeyClippedToWhatPrints) {
    auto buffer = std::make_shared<TraceBuffer>();
    const RunTracer tracer{.source = "program:tool", .buffer = buffer, .emits = 0};
    const std::vector<uint8_t> message = {'m'};
    ASSERT_TRUE(keeper::call(run, &tracer, KeeperOp::PublicKey, "ann@meridel/k", {}));
    EXPECT_TRUE(keeper::call(run, nullptr, KeeperOp::PublicKey, "ann@meridel/k", {})) << "untraced: same answer";
    keeper->reply = std::unexpected(KeeperError{.code = KeeperError::Code::Budget, .detail = "spent"});
    EXPECT_EQ(keeper::call(run, &tracer, KeeperOp::Sign, "ann@meridel/k", message).error().text(),
              "keeper_budget: spent");
    // 200 characters with a newline among them: not a key, and traced by its first 160 that print.
    const std::string long_key = "ann@meridel/\n" + std::string(188, 'k');
    EXPECT_FALSE(keeper::call(run, &tracer, KeeperOp::Mac, long_key, message));
    run.link = nullptr;
    EXPECT_EQ(keeper::call(run, &tracer, KeeperOp::Open, "ann@meridel/k", message).error().text(),
              "keeper_unreachable: this computer cannot reach a keeper");

    const auto events = buffer->drain(16);
    ASSERT_EQ(events.size(), 4u);
    const std::vector<std::pair<std::string, TraceFields>> want = {
        {"keeper.call", {{"key", "ann@meridel/k"}, {"op", "public-key"}}},
        {"keeper.refused", {{"key", "ann@meridel/k"}, {"op", "sign"}, {"code", "keeper_budget"}}},
        {"keeper.refused",
         {{"key", "ann@meridel/" + std::string(148, 'k')}, {"op", "mac"}, {"code", "keeper_invalid"}}},
        {"keeper.refused", {{"key", "ann@meridel/k"}, {"op", "open"}, {"code", "keeper_unreachable"}}},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(events[i].source, "program:tool");
        EXPECT_EQ(events[i].kind, want[i].first) << i;
        EXPECT_EQ(events[i].fields, want[i].second) << i;
    }
}

TEST(NoKeeperClient, EveryOperationOfAWellFormedKeyIsUnreachable) {
    KeeperRun run;
    run.asker = KeeperAsker{.claim = {}, .program = {.publisher = std::nullopt, .name = "tool"}};
    run.link = std::make_shared<KeeperLink>();
    const std::vector<uint8_t> message = {1};
    for (KeeperOp op : {KeeperOp::Sign, KeeperOp::Mac, KeeperOp::Open, KeeperOp::PublicKey}) {
        auto r = keeper::ask(run, op, "ann@meridel/k", op == KeeperOp::PublicKey ? std::span<const uint8_t>() : message,
                             0, std::nullopt);
        ASSERT_FALSE(r) << keeper_op_text(op);
        EXPECT_EQ(r.error().text(), "keeper_unreachable: this computer cannot reach a keeper") << keeper_op_text(op);
    }
}

// Answers each run with `reply`, or falls silent.
struct ScriptedVault final : VaultClient {
    bool can_reach = true;
    std::optional<VaultReply> reply = VaultOutcome{.status = 0, .out = {'o'}, .err = {}, .release = 4};
    std::vector<VaultRequest> asked;
    bool available() const override { return can_reach; }
    Pending<VaultReply> ask(VaultRequest request, WaitDeadline) override {
        asked.push_back(std::move(request));
        if (!reply)
            return Pending<VaultReply>::spawn([](Completer<VaultReply>& done) {
                while (!done.stopped())
                    std::this_thread::sleep_for(2ms);
            });
        return Pending<VaultReply>::spawn([r = *reply](Completer<VaultReply>& done) { done.complete(r); });
    }
};

constexpr std::string_view kVaultProgram = "catalog 0a1b2c3d-0000-4000-8000-00000000beef notes";

class VaultRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        link->set(GrantSlot::of(GrantContext{grant, meter, {}}));
        access.link = link;
        access.is_owner = true;
    }
    std::string run(std::string_view owner, std::string_view program = kVaultProgram, size_t input = 2,
                    std::vector<std::string> argv = {"a"}, std::optional<WaitDeadline> call = std::nullopt) {
        const std::vector<uint8_t> stdin_bytes(input, 'i');
        auto r = vault::run(access, owner, program, argv, stdin_bytes, ProgramIdentity{.publisher = {}, .name = "t"}, 5,
                            call);
        return r ? "ok " + std::string(r->out.begin(), r->out.end()) : r.error().text();
    }
    uint64_t fabric_units() {
        for (auto& u : Grant::usage_record(*meter, *grant))
            if (u.name == "fabric") return u.units_this_minute;
        return 0;
    }

    std::shared_ptr<ScriptedVault> vault_client = std::make_shared<ScriptedVault>();
    std::shared_ptr<VaultLink> link = std::make_shared<VaultLink>(vault_client);
    std::shared_ptr<const Grant> grant = std::make_shared<const Grant>(keeper_test_grant());
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    VaultAccess access;
};

TEST_F(VaultRuns, ALookTheOwnerAndTheProgramAreCheckedFirst) {
    access.in_look = true;
    access.is_owner = false;
    EXPECT_EQ(run("ab", "local x"), "vault_denied: looking at a machine never asks the vault");
    access.in_look = false;
    EXPECT_EQ(run("ab"), "vault_denied: the vault is asked only by this machine's owner's programs, and this run is "
                         "not the owner's");
    access.is_owner = true;
    const std::string not_person = " is not a person; name whose secrets to use as name@meridel, like ann@meridel";
    const std::vector<std::string> owners = {"ab", "a@b@c", "@b", "a@", "", "a b@c", std::string(159, 'a') + "@b"};
    for (const std::string& owner : owners)
        EXPECT_EQ(run(owner), "vault_denied: " + owner.substr(0, 80) + not_person) << owner;
    EXPECT_EQ(run("a@b"), "ok o");
    const std::string not_catalog =
        " is not a program from the catalog; the vault runs only those, named as catalog PUBLISHER NAME";
    EXPECT_EQ(run("a@b", "local x"), "vault_denied: local x" + not_catalog);
    EXPECT_EQ(run("a@b", "catalog x"), "vault_denied: catalog x" + not_catalog);
}

TEST_F(VaultRuns, SizesAreCappedBeforeTheVaultIsAsked) {
    EXPECT_EQ(run("a@b", kVaultProgram, 1'044'480, {}), "ok o");
    EXPECT_EQ(run("a@b", kVaultProgram, 1'044'481, {}),
              "vault_too_large: a vault run takes at most 1044480 bytes of arguments and input together (1 MiB less "
              "what the request itself needs); this one is 1044481");
    EXPECT_EQ(run("a@b", kVaultProgram, 0, std::vector<std::string>(4'097)),
              "vault_too_large: a vault run takes at most 4096 arguments; this one has 4097");
    EXPECT_EQ(run("a@b", kVaultProgram, 1'044'480, std::vector<std::string>(4'097, "x")),
              "vault_too_large: a vault run takes at most 1044480 bytes of arguments and input together (1 MiB less "
              "what the request itself needs); this one is 1048577");
    ASSERT_EQ(vault_client->asked.size(), 1u);
    EXPECT_EQ(vault_client->asked[0].owner, "a@b");
    EXPECT_EQ(vault_client->asked[0].program, kVaultProgram);
    EXPECT_EQ(vault_client->asked[0].at_unix_ms, 5u);
    EXPECT_EQ(vault_client->asked[0].asker->text(), "local t");
}

TEST_F(VaultRuns, TimeAndTheAnswerDecideWhatIsCharged) {
    EXPECT_EQ(run("a@b", kVaultProgram, 10, {}, std::chrono::steady_clock::now() + 90ms),
              "vault_unreachable: there is no time left in this call to ask the vault");
    EXPECT_EQ(fabric_units(), 0u);
    vault_client->reply =
        VaultOutcome{.status = 0, .out = std::vector<uint8_t>(1'048'576, 'o'), .err = {'e'}, .release = 1};
    EXPECT_EQ(run("a@b", kVaultProgram, 10, {}),
              "vault_too_large: the vault's answer was 1048577 bytes, more than the 1048576 a run gives back");
    EXPECT_EQ(fabric_units(), 10u + 1'048'577u);
    vault_client->reply.reset();
    EXPECT_EQ(run("a@b", kVaultProgram, 10, {}, std::chrono::steady_clock::now() + 300ms),
              "vault_unreachable: the vault didn't answer in time");
    EXPECT_EQ(fabric_units(), 10u + 1'048'577u + 10u);

    access.link = std::make_shared<VaultLink>();
    EXPECT_EQ(run("a@b"), "vault_unreachable: this computer can't reach the sealed vault");
}

} // namespace
} // namespace zemlar_workload
