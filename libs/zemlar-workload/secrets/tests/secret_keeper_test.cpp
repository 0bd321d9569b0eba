// The machine's own secret calls against an in-memory store: whose secrets a
// `program` text names, in which order the checks refuse, what reaches the
// store and what is traced.
#include "zemlar-workload/secrets/secret_keeper.hpp"
#include "zemlar-workload/secrets/store.hpp"

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/signatures.hpp"
#include "zemlar-workload/tests/ed25519_signer.hpp"

#include "testing/qv_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace zemlar_workload {
namespace {

constexpr std::string_view kKeeperPublisher = "0a1b2c3d-0000-4000-8000-00000000beef";

// Keeps values in memory, keyed by the holder's texts; `programs` names each twice.
struct KeeperTestStore final : SecretStore {
    // A key looks like "ann@meridel|box|local my.tool|token", so one map holds the secrets of
    // several programs.
    std::map<std::string, std::pair<std::vector<uint8_t>, SetFrom>> values;
    SecretStoreInfo info{.description = "kept in memory", .console_through_hub = true, .available = true};
    std::optional<MachineIdentity> scope = MachineIdentity{.owner = "ann@meridel", .machine = "box"};
    // Set, remove and list are logged here; programs and forget are not, so an empty log says
    // nothing about those two.
    std::vector<std::string> calls;

    // The closing bar keeps one program's prefix from matching a longer name: "local my|" does not
    // match keys of "local my.tool".
    static std::string prefix(const MachineIdentity& m, const ProgramIdentity& p) {
        return m.owner + "|" + m.machine + "|" + p.text() + "|";
    }
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity&, const ProgramIdentity&,
                                                               std::string_view) override {
        return std::optional<SecretValue>();
    }
    std::expected<void, SecretError> set(const MachineIdentity& m, const ProgramIdentity& p, std::string_view name,
                                         std::span<const uint8_t> value, SetFrom from) override {
        calls.push_back("set " + p.text() + " " + std::string(name));
        // Assigning through the key replaces an earlier value, so setting a name again does not
        // raise the number kept.
        values[prefix(m, p) + std::string(name)] = {{value.begin(), value.end()}, from};
        return {};
    }
    std::expected<bool, SecretError> remove(const MachineIdentity& m, const ProgramIdentity& p,
                                            std::string_view name) override {
        // Logged before the erase, so a delete that finds nothing still shows that the call
        // arrived.
        calls.push_back("delete " + p.text() + " " + std::string(name));
        return values.erase(prefix(m, p) + std::string(name)) > 0;
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity& m,
                                                             const ProgramIdentity& p) override {
        calls.push_back("list " + p.text());
        std::vector<KeptSecret> out;
        for (const auto& [k, v] : values)
            if (k.starts_with(prefix(m, p)))
                out.push_back({.name = k.substr(prefix(m, p).size()),
                               .set_unix_ms = 7,
                               .size = v.first.size(),
                               .from = v.second});
        // The map yields names in ascending order; reversing them means a sorted answer can only
        // come from the keeper.
        std::ranges::reverse(out);
        return out;
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override {
        // Out of order and with a duplicate, so the keeper has to sort and drop repeats to answer
        // "abc" and "zed" once each.
        return std::vector<ProgramIdentity>{{.publisher = std::nullopt, .name = "zed"},
                                            {.publisher = std::nullopt, .name = "abc"},
                                            {.publisher = std::nullopt, .name = "zed"}};
    }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity& m, const ProgramIdentity& p) override {
        return uint32_t(std::erase_if(values, [&](const auto& e) { return e.first.starts_with(prefix(m, p)); }));
    }
    SecretStoreInfo store() override { return info; }
    std::optional<MachineIdentity> owner() override { return scope; }
};

// Confirms the claims the test's key signed and nothing else.
struct SignedClaims final : ComponentSource {
    std::vector<VerifyingKey> keys;
    std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view) override { return {}; }
    // Refusing here and in verify_on_grid leaves verify_claim as the one check that can confirm
    // anything.
    bool verify(std::string_view, std::span<const uint8_t>, const std::array<uint8_t, 32>&) override { return false; }
    bool verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view,
                        const std::array<uint8_t, 32>&) override {
        return false;
    }
    // The unnamed first argument is ignored, so the result rests on the signature, the signed
    // fields and the keys added in SetUp.
    bool verify_claim(std::string_view, std::span<const uint8_t> signature, std::string_view publisher,
                      std::string_view name, const std::array<uint8_t, 32>& digest) override {
        // Before :: the compiler looks up only namespaces, types and templates, so this reaches
        // the namespace although a parameter has the same name.
        return signature::verify_claim(signature, publisher, name, digest, keys);
    }
};

class SecretKeeperCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        claims.keys.push_back(signer.verifying());
        // The header name differs from the file name, so results for this path appear under "local
        // my.tool", not "local tool".
        files["/bin/tool.qv"] = qv_testing::ImageWriter::program().text(1, "my.tool").bytes();
        // Readable, but with neither an image header nor a usable file name, since the name
        // contains a space.
        files["/home/x/a b"] = {'h', 'i'};
        // The host holds plain pointers to the store and the claims, so both must outlive its
        // calls. They are fixture members declared before the host and are destroyed after it.
        host.store = store.get();
        host.claims = &claims;
        host.read_file = [this](std::string_view path) -> std::expected<std::vector<uint8_t>, std::string> {
            auto it = files.find(std::string(path));
            if (it == files.end()) return std::unexpected(std::string("no such file"));
            return it->second;
        };
        host.note = [this](std::string_view kind, const ProgramKey& p, std::string_view name) {
            events.push_back(std::string(kind) + " " + p.text() + " " + std::string(name));
        };
    }
    // "catalog <publisher> <name> <kid> <signature> <digest>", signed by the test's key when `signed_here`.
    std::string claim(std::string_view name, bool signed_here = true) const {
        // These bytes must match the hex digits at the end of the returned text: ab and 62 zeros
        // are 64 digits, or 32 bytes.
        std::array<uint8_t, 32> digest{};
        digest[0] = 0xab;
        auto sig = signer.sign(signature::claim_message(kKeeperPublisher, name, digest));
        // Flipping one bit keeps the signature's length, so the text still parses and only the
        // verification fails.
        if (!signed_here) sig[0] ^= 1;
        return "catalog " + std::string(kKeeperPublisher) + " " + std::string(name) + " hub-1 " +
               testing::base64_text(sig) + " ab" + std::string(62, '0');
    }
    // The content is filler, the byte 7 repeated, because these tests vary the size alone; a size
    // of 0 is a valid empty secret.
    std::string set(std::string_view program, std::string_view name, size_t size = 3) {
        auto r = secret_keeper::set(host, program, name, SecretValue(std::vector<uint8_t>(size, 7)));
        return r ? "ok" : r.error().text();
    }
    std::string remove(std::string_view program, std::string_view name) {
        auto r = secret_keeper::remove(host, program, name);
        return r ? "ok" : r.error().text();
    }
    std::string list(std::string_view program) {
        auto r = secret_keeper::list(host, program);
        if (!r) return r.error().text();
        std::string out = "ok";
        for (const auto& k : *r)
            out += " " + k.name + "/" + k.set_from;
        return out;
    }
    std::string forget(std::string_view program) {
        auto r = secret_keeper::forget(host, program);
        return r ? std::to_string(*r) : r.error().text();
    }
    std::string programs() {
        auto r = secret_keeper::programs(host);
        if (!r) return r.error().text();
        std::string out = "ok";
        for (const auto& p : *r)
            out += ";" + p;
        return out;
    }
    // What each of the five refusing calls answers.
    std::vector<std::string> five_answers() {
        // Set names a file while the others use a bare identity, because a bare identity is
        // refused for writing.
        return {list("local tool"), set("local /bin/tool.qv", "a"), remove("local tool", "a"), programs(),
                forget("local tool")};
    }

    testing::Ed25519Signer signer;
    SignedClaims claims;
    std::shared_ptr<KeeperTestStore> store = std::make_shared<KeeperTestStore>();
    std::map<std::string, std::vector<uint8_t>> files;
    SecretKeeperHost host;
    std::vector<std::string> events;
};

TEST_F(SecretKeeperCalls, ThisComputersStoreRefusesEveryCallButStore) {
    // The host takes a plain pointer, so this owner has to stay in scope until the last call
    // below.
    auto none = no_secrets();
    host.store = none.get();
    const std::string want = "secret_unavailable: this computer keeps no secrets for programs";
    EXPECT_EQ(five_answers(), std::vector<std::string>(5, want));
    const SecretStoreInfo info = secret_keeper::store(host);
    EXPECT_EQ(info.description, "this computer keeps no secrets for programs");
    EXPECT_FALSE(info.available);
    EXPECT_FALSE(info.console_through_hub);
}

TEST_F(SecretKeeperCalls, ALookTheStoreAndTheScopeAreCheckedFirstInThatOrder) {
    // All three conditions are broken at once and then repaired one at a time, so each answer
    // shows which check comes first.
    host.in_look = true;
    store->scope.reset();
    store->info.available = false;
    EXPECT_EQ(five_answers(),
              std::vector<std::string>(5, "secret_denied: looking at a machine never opens its secrets"));
    EXPECT_EQ(secret_keeper::store(host).description, "kept in memory");

    host.in_look = false;
    EXPECT_EQ(five_answers(), std::vector<std::string>(5, "secret_unavailable: kept in memory"));
    // A description of nothing but blanks is replaced by the standard sentence, so a refusal does
    // not end in an empty reason.
    store->info.description = " \t";
    EXPECT_EQ(five_answers(),
              std::vector<std::string>(5, "secret_unavailable: this computer keeps no secrets for programs"));

    store->info.available = true;
    EXPECT_EQ(five_answers(),
              std::vector<std::string>(5, "secret_denied: this computer has not said whose machine this is, so its "
                                          "programs keep no secrets yet"));
    // An empty machine name counts as no scope at all, even with the owner filled in.
    store->scope = MachineIdentity{.owner = "ann@meridel", .machine = ""};
    EXPECT_EQ(programs(), "secret_denied: this computer has not said whose machine this is, so its programs keep no "
                          "secrets yet");
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(SecretKeeperCalls, OnlyAProgramTheMachineCanProveIsWrittenFor) {
    const std::string unconfirmed = "secret_denied: this program's name could not be confirmed, so it keeps no secrets";
    // The altered claim gets the same answer as a bare name, while a missing file and a text that
    // does not parse share another. The file with a space is found and read, and fails later
    // because no name can be made from it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local my-tool", unconfirmed},
        {claim("notes", false), unconfirmed},
        {"local /usr/bin/missing", "secret_denied: that is not a program on this machine"},
        {"local /home/x/a b", "secret_denied: this program has no identity to keep secrets under"},
        {"catalog nothing", "secret_denied: that is not a program on this machine"},
        {"local /bin/tool.qv", "ok"},
        {claim("notes"), "ok"},
    };
    for (const auto& [program, want] : cases)
        EXPECT_EQ(set(program, "token"), want) << program;
    // Each accepted set is preceded by a list, which the limit on kept names needs. Refused
    // programs leave no entry, so they were stopped before the store.
    EXPECT_EQ(store->calls,
              (std::vector<std::string>{"list local my.tool", "set local my.tool token",
                                        "list catalog " + std::string(kKeeperPublisher) + " notes",
                                        "set catalog " + std::string(kKeeperPublisher) + " notes token"}));
    EXPECT_EQ(events,
              (std::vector<std::string>{"secret.set local my.tool token",
                                        "secret.set catalog " + std::string(kKeeperPublisher) + " notes token"}));

    // A bare identity is enough to look and to delete.
    EXPECT_EQ(list("local my.tool"), "ok token/console");
    // This is "my-tool" with a hyphen, which keeps nothing here; the delete still goes to the
    // store and answers "ok".
    EXPECT_EQ(remove("local my-tool", "token"), "ok");
    EXPECT_EQ(store->calls.back(), "delete local my-tool token");

    // Without anything to check claims, a properly signed one is refused just like a bad one.
    host.claims = nullptr;
    EXPECT_EQ(set(claim("notes"), "token"), unconfirmed);
    // Having no way to read files is reported as unavailable, not as a program that does not
    // exist.
    host.read_file = nullptr;
    EXPECT_EQ(set("local /bin/tool.qv", "token"),
              "secret_unavailable: this machine has no disk to read the program from");
}

TEST_F(SecretKeeperCalls, TheNameIsCheckedBeforeTheSizeAndBothBeforeTheStore) {
    const std::string bad_name = "secret_name: \"Bad\" is not a secret name; use lowercase letters, digits, '.', '-' "
                                 "and '_', starting with a letter or digit";
    // Both the name and the size are wrong here, so the answer shows which check runs first.
    EXPECT_EQ(set("local /bin/tool.qv", "Bad", 65'537), bad_name);
    EXPECT_EQ(set("local /bin/tool.qv", "good", 65'537),
              "secret_too_large: a secret holds at most 65536 bytes; this one is 65537");
    EXPECT_EQ(remove("local tool", "Bad"), bad_name);
    // Not even the list call was made, so the name and size checks come before the count of kept
    // names.
    EXPECT_EQ(store->calls, std::vector<std::string>{});
    // The limit is inclusive: 65,536 bytes pass and one more is refused.
    EXPECT_EQ(set("local /bin/tool.qv", "good", 65'536), "ok");
    // With "good" already kept, n0 to n62 bring the total to 64. Empty values count towards the
    // limit like others.
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(set("local /bin/tool.qv", "n" + std::to_string(i), 0), "ok");
    EXPECT_EQ(set("local /bin/tool.qv", "one-more", 0),
              "secret_quota: this program already keeps 64 secrets on this machine");
    // Replacing a kept name still works at the limit, because the total stays at 64.
    EXPECT_EQ(set("local /bin/tool.qv", "good", 1), "ok");
}

TEST_F(SecretKeeperCalls, OnlyChangesAreTracedAndListsComeSortedOnce) {
    // Deleting an absent name and forgetting a program that keeps nothing both succeed, but
    // neither changes the store, so no event is written.
    EXPECT_EQ(remove("local my.tool", "absent"), "ok");
    EXPECT_EQ(forget("local my.tool"), "0");
    EXPECT_TRUE(events.empty());

    // Set in the order b, a, a.b and handed back by the store as b, a.b, a, the names have to be
    // listed as a, a.b, b.
    ASSERT_EQ(set("local /bin/tool.qv", "b"), "ok");
    ASSERT_EQ(set("local /bin/tool.qv", "a"), "ok");
    ASSERT_EQ(set("local /bin/tool.qv", "a.b"), "ok");
    EXPECT_EQ(list("local my.tool"), "ok a/console a.b/console b/console");
    EXPECT_EQ(remove("local my.tool", "b"), "ok");
    // Three were set and b was deleted, so two remain to be forgotten. The event covers the whole
    // program and has * in place of a name.
    EXPECT_EQ(forget("local my.tool"), "2");
    EXPECT_EQ(events.back(), "secret.forget local my.tool *");
    EXPECT_EQ(events[events.size() - 2], "secret.delete local my.tool b");
    EXPECT_EQ(programs(), "ok;local abc;local zed");
}

} // namespace
} // namespace zemlar_workload
