/*
 * Checks how programs keep secrets, from the claim that names a program to the calls a guest
 * makes. A claim in the environment is parsed and confirmed by a component source, which yields a
 * program identity; identity and store together make the context of a run. The functions in
 * secrets take that context, check call cap, name, size and quota, go to the store and write an
 * event to the trace. Most tests do this directly through SecretsRun with a store in memory; the
 * last fixture does it from a compiled guest, whose GuestState carries the same context.
 */
#include "components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/trace_event.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zemlar_workload {
namespace {

constexpr std::string_view kPublisher = "0123abcd-4567-89ef-0123-456789abcdef";
// 86 letters and two equals signs are 88 characters, the length at which padded base64 holds 64
// bytes. The parser tests below break this form in two ways.
const std::string kSignature = std::string(86, 'A') + "==";

// Builds a well-formed claim: five fields with single spaces between them, namely the word
// catalog, publisher, name, key id and signature.
std::string claim_text(std::string_view name = "notes", std::string_view kid = "k1") {
    return "catalog " + std::string(kPublisher) + " " + std::string(name) + " " + std::string(kid) + " " + kSignature;
}

// Confirms the claims of the names it was told, for one digest.
struct ClaimSource final : ComponentSource {
    std::vector<std::string> confirms = {"notes"};
    // Starts as all zeros. The tests pass this same field as the program's digest, so the
    // comparison in verify_claim holds.
    Digest digest{};
    std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view) override {
        // Fetching and the other two checks fail on purpose: naming a program must get by with
        // verify_claim alone.
        return std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::Unreachable, "nothing to fetch"));
    }
    bool verify(std::string_view, std::span<const uint8_t>, const std::array<uint8_t, 32>&) override { return false; }
    bool verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view,
                        const std::array<uint8_t, 32>&) override {
        return false;
    }
    bool verify_claim(std::string_view, std::span<const uint8_t>, std::string_view publisher, std::string_view name,
                      const std::array<uint8_t, 32>& d) override {
        // The signature is not looked at. These tests decide by name whether a claim is confirmed,
        // and so exercise the handling of the verdict and not the cryptography.
        return publisher == kPublisher && d == digest && std::ranges::find(confirms, name) != confirms.end();
    }
};

// An in-memory store keyed by both identities; sizes as stored.
struct MemorySecretStore final : SecretStore {
    std::map<std::string, std::vector<uint8_t>> values;
    SecretStoreInfo info{.description = "kept in memory", .console_through_hub = false, .available = true};
    std::optional<MachineIdentity> machine = MachineIdentity{.owner = "ann@m", .machine = "box"};
    // When set, only list fails. set in this store still works, so an error seen by a caller comes
    // from the listing.
    std::optional<SecretError> list_failure;
    uint32_t gets = 0;

    // Joins the parts with bars, for example "ann@m|box|", then the program's text, a bar and the
    // name. An empty name gives the common prefix of one program's secrets, which list uses.
    static std::string key(const MachineIdentity& m, const ProgramIdentity& p, std::string_view name) {
        return m.owner + "|" + m.machine + "|" + p.text() + "|" + std::string(name);
    }
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity& m, const ProgramIdentity& p,
                                                               std::string_view name) override {
        // Lets a test prove that a refused name never got as far as the store.
        ++gets;
        auto it = values.find(key(m, p, name));
        if (it == values.end()) return std::optional<SecretValue>{};
        return std::optional<SecretValue>(SecretValue(it->second));
    }
    std::expected<void, SecretError> set(const MachineIdentity& m, const ProgramIdentity& p, std::string_view name,
                                         std::span<const uint8_t> value, SetFrom) override {
        // Creates the entry or replaces its bytes, so a second set under the same name does not
        // add a secret.
        values[key(m, p, name)].assign(value.begin(), value.end());
        return {};
    }
    std::expected<bool, SecretError> remove(const MachineIdentity& m, const ProgramIdentity& p,
                                            std::string_view name) override {
        // erase returns how many entries went, so the answer tells whether the secret existed.
        return values.erase(key(m, p, name)) > 0;
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity& m,
                                                             const ProgramIdentity& p) override {
        if (list_failure) return std::unexpected(*list_failure);
        std::vector<KeptSecret> out;
        const std::string prefix = key(m, p, "");
        // Walks the whole map and keeps the entries under the prefix, reporting sizes but no
        // values.
        for (const auto& [k, v] : values)
            if (k.starts_with(prefix)) out.push_back({.name = k.substr(prefix.size()), .size = v.size()});
        return out;
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override { return {}; }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity&, const ProgramIdentity&) override { return 0u; }
    SecretStoreInfo store() override { return info; }
    std::optional<MachineIdentity> owner() override { return machine; }
};

// A run of the "notes" program with its context, store and trace buffer.
struct SecretsRun {
    // Shared, so that a second run can be pointed at the same store and find what the first one
    // kept.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<TraceBuffer> trace = std::make_shared<TraceBuffer>();
    std::unique_ptr<SecretContext> context;

    // Takes an expected, so a test can also start a run whose program could not be identified. By
    // default the publisher is a 1 followed by zeros.
    explicit SecretsRun(std::expected<ProgramIdentity, SecretError> program = ProgramIdentity{
                            .publisher = std::array<uint8_t, 16>{1}, .name = "notes"}) {
        start(std::move(program));
    }
    void start(std::expected<ProgramIdentity, SecretError> program) {
        // The context is made from the store held at this moment. After swapping store a test must
        // call start again, or calls would go on to the old one. A new context also begins with a
        // call count of zero.
        context = secrets::identity_for_run(store, std::move(program));
    }
    std::string set(std::string_view name, size_t size) {
        // Only the size matters, so each byte is 7. The outcome is folded into one string, "ok" or
        // the refusal, for direct comparison.
        std::vector<uint8_t> bytes(size, 7);
        auto r = secrets::set(context.get(), trace.get(), name, SecretValue(bytes));
        return r ? "ok" : r.error().text();
    }
    std::vector<std::pair<std::string, TraceFields>> events() {
        std::vector<std::pair<std::string, TraceFields>> out;
        // Draining empties the buffer, so each call returns the events since the last one.
        for (auto& e : trace->drain(1000))
            out.emplace_back(e.kind, e.fields);
        return out;
    }
};

// Folds identity and refusal into one text, so that a table of cases needs a single expected
// string.
std::string secret_refusal_text(const std::expected<ProgramIdentity, SecretError>& r) {
    return r ? r->text() : r.error().text();
}

TEST(SecretBodies, WithoutAStoreNothingIsCountedOrTraced) {
    TraceBuffer trace;
    // 70 rounds go past the cap of 64 calls. If these calls were counted, the 65th would answer
    // with the cap instead of the same sentence.
    for (int i = 0; i < 70; ++i) {
        auto r = secrets::names(nullptr, &trace);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "secret_unavailable: this computer keeps no secrets for programs");
        EXPECT_EQ(r.error().kind, obrixnet::RefusalKind::Unreachable);
    }
    EXPECT_TRUE(trace.drain(10).empty());
    // Without a store there is no context at all, and the null pointer is what tells the calls
    // above that nothing is kept.
    EXPECT_EQ(secrets::identity_for_run(nullptr, ProgramIdentity{.publisher = {}, .name = "notes"}), nullptr);
}

TEST(SecretBodies, TheSixtyFifthCallOfARunIsRefusedWhateverTheEarlierOnesAnswered) {
    SecretsRun run;
    // 32 calls with a bad name and 32 good ones make exactly 64, so refused calls use up the cap
    // as well.
    for (int i = 0; i < 32; ++i)
        EXPECT_NE(run.set("Bad", 1), "ok");
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(run.set("good", 1), "ok");
    EXPECT_EQ(run.set("good", 1), "secret_call_cap: 64 secret calls a run");
    // Another kind of call is refused too: the cap belongs to the run and not to each function.
    auto names = secrets::names(run.context.get(), run.trace.get());
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().kind, obrixnet::RefusalKind::CallCap);
    // A new run starts from zero.
    run.start(ProgramIdentity{.publisher = {}, .name = "notes"});
    EXPECT_EQ(run.set("good", 1), "ok");
}

TEST(SecretBodies, NamesAndValuesAreCheckedBeforeTheStoreIsTouched) {
    // One name at the limit of 64 characters and one just past it.
    const std::string n64(64, 'a'), n65(65, 'a');
    const std::string bad = " is not a secret name; use lowercase letters, digits, '.', '-' and '_', starting with a "
                            "letter or digit";
    // The refusal quotes the name with control characters escaped, so a newline appears as a
    // backslash and an n.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {n64, "ok"},
        {"0.a-b_c", "ok"},
        {n65, "secret_name: \"" + n65 + "\"" + bad},
        {"", "secret_name: \"\"" + bad},
        {"a\nb", "secret_name: \"a\\nb\"" + bad},
        {".a", "secret_name: \".a\"" + bad},
        {"-a", "secret_name: \"-a\"" + bad},
        {"_a", "secret_name: \"_a\"" + bad},
        {"aB", "secret_name: \"aB\"" + bad},
    };
    for (const auto& [name, want] : cases) {
        // A new run for each case, so gets can only be 0 or 1 afterwards.
        SecretsRun run;
        EXPECT_EQ(run.set(name, 1), want) << name;
        auto got = secrets::get(run.context.get(), run.trace.get(), name);
        EXPECT_EQ(got ? std::string("ok") : got.error().text(), want) << name;
        // The store is asked once for a good name and not at all for a bad one: the check comes
        // first.
        EXPECT_EQ(run.store->gets, want == "ok" ? 1u : 0u) << name;
    }
    SecretsRun sizes;
    // 65,536 bytes are allowed, and one byte more is refused with the actual size in the text.
    EXPECT_EQ(sizes.set("big", 65'536), "ok");
    EXPECT_EQ(sizes.set("bigger", 65'537), "secret_too_large: a secret holds at most 65536 bytes; this one is 65537");
}

TEST(SecretBodies, QuotasCountReplacedValuesOnce) {
    SecretsRun run;
    // 63 secrets of 16,384 bytes and one of 16,384: exactly 1 MiB.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(run.set("s" + std::to_string(i), 16'384), "ok") << i;
    // The loop has spent all 64 calls of its run, so the checks go on in a fresh one. With the
    // same publisher and name it counts as the same program and meets the full quota.
    SecretsRun again;
    again.store = run.store;
    again.start(ProgramIdentity{.publisher = std::array<uint8_t, 16>{1}, .name = "notes"});
    // The old value is taken out of the sum before the new one is added, so 1,048,576 bytes stay
    // 1,048,576. On the next line one more byte passes 1 MiB.
    EXPECT_EQ(again.set("s0", 16'384), "ok");
    EXPECT_EQ(again.set("s0", 16'385), "secret_quota: this program's secrets would pass 1 MiB on this machine");
    // This would be the 65th secret and would also pass 1 MiB by one byte. The answer names the
    // number of secrets, so that is checked first.
    EXPECT_EQ(again.set("s64", 1), "secret_quota: this program already keeps 64 secrets on this machine");
    // Making a secret smaller works even when both quotas are full.
    EXPECT_EQ(again.set("s1", 1), "ok");
    // Another program on the same machine keeps its own.
    SecretsRun other;
    other.store = run.store;
    // Only the publisher differs. The name is the same, so a program is told apart by both.
    other.start(ProgramIdentity{.publisher = std::array<uint8_t, 16>{2}, .name = "notes"});
    EXPECT_EQ(other.set("s64", 1), "ok");

    // set needs the listing to work out the quotas. When that fails the whole call fails, rather
    // than storing a value that was not counted.
    run.store->list_failure = SecretError{.code = SecretError::Code::Io, .detail = "the disk is gone"};
    EXPECT_EQ(other.set("s65", 1), "secret_io: the disk is gone");
}

TEST(SecretBodies, NamesComeSortedOnceAndDeleteOfNothingIsQuiet) {
    SecretsRun run;
    auto empty = secrets::names(run.context.get(), run.trace.get());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Stored out of order on purpose. In byte order the hyphen comes before the dot and the dot
    // before the underscore, hence a-b, a.b, a_b.
    for (auto n : {"a_b", "a.b", "a-b"})
        ASSERT_EQ(run.set(n, 2), "ok");
    EXPECT_EQ(*secrets::names(run.context.get(), run.trace.get()), (std::vector<std::string>{"a-b", "a.b", "a_b"}));
    auto value = secrets::get(run.context.get(), run.trace.get(), "a.b");
    ASSERT_TRUE(value && *value);
    EXPECT_EQ((*value)->size(), 2u);
    // Success with the answer false, which is different from an error.
    EXPECT_EQ(secrets::remove(run.context.get(), run.trace.get(), "zz"), false);
    EXPECT_EQ(secrets::remove(run.context.get(), run.trace.get(), "a.b"), true);
    ASSERT_TRUE(*secrets::get(run.context.get(), run.trace.get(), "a.b") == std::nullopt);
    EXPECT_EQ(run.set("B", 3),
              "secret_name: \"B\" is not a secret name; use lowercase letters, digits, '.', '-' and '_', "
              "starting with a letter or digit");

    using E = std::pair<std::string, TraceFields>;
    // Only changes and refusals are traced. Reading, listing and deleting the missing "zz" leave
    // no event, and a refusal carries its code but not its text.
    EXPECT_EQ(run.events(), (std::vector<E>{
                                {"secret.set", {{"name", "a_b"}}},
                                {"secret.set", {{"name", "a.b"}}},
                                {"secret.set", {{"name", "a-b"}}},
                                {"secret.delete", {{"name", "a.b"}}},
                                {"secret.refused", {{"name", "B"}, {"code", "secret_name"}}},
                            }));
}

TEST(SecretIdentity, EachWayARunCanFailToBeKnownAnswersItsSentence) {
    const std::string installed = "secret_denied: this program was installed before programs could keep secrets; "
                                  "install it again";
    const std::string unconfirmed = "secret_denied: this program's name could not be confirmed, so it keeps no secrets";
    const std::string not_owner = "secret_denied: secrets are kept for this machine's owner, and this run is not the "
                                  "owner's";
    const std::string look = "secret_denied: looking at a machine never opens its secrets";
    const std::string catalog = "catalog " + std::string(kPublisher) + " notes";
    // owner says whether the run is the machine owner's, and in_look whether it only looks at the
    // machine.
    struct Case {
        std::string name;
        EnvList env;
        bool owner;
        bool in_look;
        std::string want;
    };
    const EnvList one = {{"HOME", "/"}, {"VORTEL_PROGRAM", claim_text()}};
    // The last two cases fix the order of the checks. The look is also not the owner's, yet gets
    // the sentence for looks; the run that is not the owner's has no claim, yet gets the sentence
    // about owners. Two claims are refused even though they are identical, as no choice is made
    // between them.
    const std::vector<Case> cases = {
        {"confirmed", one, true, false, catalog},
        {"none", {{"HOME", "/"}}, true, false, installed},
        {"two", {{"VORTEL_PROGRAM", claim_text()}, {"VORTEL_PROGRAM", claim_text()}}, true, false, unconfirmed},
        {"unparsable", {{"VORTEL_PROGRAM", "catalog " + std::string(kPublisher) + " notes"}}, true, false, unconfirmed},
        {"upper uuid",
         {{"VORTEL_PROGRAM", "catalog 0123ABCD-4567-89ef-0123-456789abcdef notes k1 " + kSignature}},
         true,
         false,
         unconfirmed},
        {"not confirmed", {{"VORTEL_PROGRAM", claim_text("other")}}, true, false, unconfirmed},
        {"not the owner's", {}, false, false, not_owner},
        {"look", one, false, true, look},
    };
    for (const auto& c : cases) {
        ClaimSource source;
        // A copy, because program_identity changes the list it is given and one is shared by two
        // cases.
        EnvList env = c.env;
        EXPECT_EQ(secret_refusal_text(secrets::program_identity(env, source.digest, source, c.owner, c.in_look)),
                  c.want)
            << c.name;
        // The claim is removed from the environment in each case, refused ones included, so it is
        // not passed on to the program.
        for (const auto& [k, v] : env)
            EXPECT_NE(k, "VORTEL_PROGRAM") << c.name;
    }
}

TEST(SecretIdentity, TheStoreDecidesWhatEveryCallOfTheRunAnswers) {
    const std::string who = "secret_denied: this computer has not said whose machine this is, so its programs keep "
                            "no secrets yet";
    SecretsRun nobody_owns;
    // An owner without a machine name is not enough: it is answered like a store with no owner at
    // all.
    nobody_owns.store->machine = MachineIdentity{.owner = "ann@m", .machine = ""};
    nobody_owns.start(ProgramIdentity{.publisher = {}, .name = "notes"});
    EXPECT_EQ(nobody_owns.set("a", 1), who);
    nobody_owns.store->machine.reset();
    // The run brings an error of its own, but the missing owner takes precedence and the detail
    // "x" does not appear.
    nobody_owns.start(std::unexpected(SecretError{.code = SecretError::Code::Denied, .detail = "x"}));
    EXPECT_EQ(nobody_owns.set("a", 1), who);

    SecretsRun away;
    // The context already exists at this point, so the refusal below shows that availability is
    // read at each call and not once at the start.
    away.store->info.available = false;
    EXPECT_EQ(away.set("a", 1), "secret_unavailable: kept in memory");
    // A description of nothing but white space would give an empty sentence, so the general one is
    // used instead.
    away.store->info.description = " \t ";
    EXPECT_EQ(away.set("a", 1), "secret_unavailable: this computer keeps no secrets for programs");
    EXPECT_EQ(secrets::keeper_programs_refusal(*away.store).text(),
              "secret_unavailable: this computer keeps no secrets for programs");
    // A store that stops keeping secrets answers so from the next call on.
    SecretsRun later;
    EXPECT_EQ(later.set("a", 1), "ok");
    later.store->info.available = false;
    EXPECT_EQ(later.set("a", 1), "secret_unavailable: kept in memory");
    using E = std::pair<std::string, TraceFields>;
    // The refused call keeps its name and code in the trace, although the store was not available.
    EXPECT_EQ(later.events(), (std::vector<E>{{"secret.set", {{"name", "a"}}},
                                              {"secret.refused", {{"name", "a"}, {"code", "secret_unavailable"}}}}));
}

TEST(SecretIdentity, TheIdentityLineNamesConfirmedProgramsAndLocalOnes) {
    ClaimSource source;
    const std::string catalog = "catalog " + std::string(kPublisher) + " notes";
    const std::string long_arg(300, 'x');
    struct Case {
        EnvList env;
        // The program's first argument, if there is one; it names a program that has no confirmed
        // claim.
        std::optional<std::string_view> first;
        std::string want;
    };
    // A missing or empty argument becomes "program", and each control character becomes a space.
    // The long argument is cut to 154 characters, which together with "local " makes 160. The
    // literal with \x01 is split in two because a following b would be read as part of the hex
    // escape.
    const std::vector<Case> cases = {
        {{{"VORTEL_PROGRAM", claim_text()}}, "tool", catalog},
        {{{"VORTEL_PROGRAM", claim_text("other")}}, "tool", "local tool"},
        {{{"VORTEL_PROGRAM", claim_text()}, {"VORTEL_PROGRAM", claim_text()}}, std::nullopt, "local program"},
        {{}, "", "local program"},
        {{},
         "a\x01"
         "b\n",
         "local a b "},
        {{}, long_arg, "local " + std::string(154, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run::identity_line(c.env, source.digest, source, c.first), c.want) << c.want;
}

TEST(ProgramClaims, ParseOnlyTheStrictFiveFieldForm) {
    auto claim = ProgramClaim::parse(claim_text("my-tool", "key:1"));
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->name, "my-tool");
    EXPECT_EQ(claim->key_id, "key:1");
    EXPECT_EQ(claim->publisher_text, kPublisher);
    // The first two hex digits of the publisher, 01, become the first byte.
    EXPECT_EQ(claim->publisher[0], 0x01);
    const std::string pub(kPublisher);
    // Each text breaks one rule: the form, length or case of the name, the key id, the signature,
    // the number of fields, the single spaces, the leading word or the bare publisher. Both bad
    // signatures are 88 characters long, so a check of length alone would let them through.
    for (const std::string& bad :
         {claim_text("-tool"), claim_text("a"), claim_text(std::string(33, 'a')), claim_text("Tool"),
          claim_text("tool", std::string(129, 'k')), claim_text("tool", "k\x7f"),
          "catalog " + pub + " tool k1 " + std::string(84, 'A') + "A===",
          "catalog " + pub + " tool k1 " + std::string(88, 'A'), "catalog " + pub + " tool k1", claim_text() + " extra",
          "catalog  " + pub + " tool k1 " + kSignature, "local " + pub + " tool k1 " + kSignature,
          "catalog {" + pub + "} tool k1 " + kSignature}) {
        EXPECT_EQ(ProgramClaim::parse(bad).has_value(), false) << bad;
    }
}

// A program of its own world that passes its calls straight to `secrets`.
const std::string kSecretsGuestWat = R"(
  (func (export "put") (param i32 i32 i32 i32) (result i32)
    (call $set (local.get 0) (local.get 1) (local.get 2) (local.get 3) (i32.const 256)) (i32.const 256))
  (func (export "fetch") (param i32 i32) (result i32)
    (call $get (local.get 0) (local.get 1) (i32.const 320)) (i32.const 320))
  (func (export "drop-one") (param i32 i32) (result i32)
    (call $delete (local.get 0) (local.get 1) (i32.const 352)) (i32.const 352))
  (func (export "listing") (result i32) (call $names (i32.const 384)) (i32.const 384)))";
// These imports return nothing; the last parameter is the address the result is written to. The
// guest uses the fixed addresses 256, 320, 352 and 384, one per function, and each export returns
// the same address, so results go out exactly as the host wrote them.
const std::string kSecretsGuestImports = R"(
  (import "obrix:net/secrets@0.1.0" "set" (func $set (param i32 i32 i32 i32 i32)))
  (import "obrix:net/secrets@0.1.0" "get" (func $get (param i32 i32 i32)))
  (import "obrix:net/secrets@0.1.0" "delete" (func $delete (param i32 i32 i32)))
  (import "obrix:net/secrets@0.1.0" "names" (func $names (param i32))))";
// The guest does not convert anything, so each result type here has to match that of the import
// behind it; otherwise the same bytes would be read as something else.
constexpr std::string_view kSecretsGuestWorld = R"(
world keeps-secrets {
    use obrix:net/refusals@0.1.0.{refusal};
    import obrix:net/secrets@0.1.0;
    export put: func(name: string, value: list<u8>) -> result<_, refusal>;
    export fetch: func(name: string) -> result<option<list<u8>>, refusal>;
    export drop-one: func(name: string) -> result<bool, refusal>;
    export listing: func() -> result<list<string>, refusal>;
})";

class SecretsGuest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        auto c = wasm::canon::Component::compile(
            engine->engine, testing::component("keeps-secrets", testing::core(kSecretsGuestWat, kSecretsGuestImports),
                                               kSecretsGuestWorld));
        ASSERT_TRUE(c) << c.error().text();
        // The component can be built only once the engine exists, hence the optional that is
        // filled here.
        component.emplace(std::move(*c));
    }
    // A program instance whose store holds `run` (none: a host without a store).
    struct Started {
        // Held by pointer, so the store stays at one address when Started is returned or moved. It
        // is declared before the instance and therefore destroyed after it.
        std::unique_ptr<wasm::Store> store;
        std::optional<wasm::canon::Instance> instance;
        wasm::Result<wasm::canon::Val> call(std::string_view name, std::vector<wasm::canon::Val> args) {
            // Looks the export up by name at each call. An unknown name comes back as an error,
            // like a trap does.
            auto f = instance->func(*store, name);
            if (!f) return std::unexpected(f.error());
            return f->call(*store, args);
        }
    };
    Started start(std::shared_ptr<SecretRun> run) {
        Started s;
        // The state has to be complete before the store takes it over; a null run stays null and
        // stands for a host that keeps no secrets.
        GuestState state;
        state.secret_run = std::move(run);
        s.store = std::make_unique<wasm::Store>(engine->engine, std::move(state));
        auto pre = engine->program_worlds->program_linker.instantiate_pre(*component);
        EXPECT_TRUE(pre) << pre.error().text();
        // Set ahead of instantiate, which may already run guest code under these limits.
        EXPECT_TRUE(s.store->set_fuel(10'000'000));
        s.store->set_epoch_deadline(1'000'000);
        auto inst = pre->instantiate(*s.store);
        EXPECT_TRUE(inst) << inst.error().text();
        s.instance.emplace(std::move(*inst));
        return s;
    }
    std::shared_ptr<WorkloadEngine> engine;
    std::optional<wasm::canon::Component> component;
};

wasm::canon::Val secret_refusal_val(std::string_view text) {
    // Derives kind and code from the sentence itself, so a test writes the same text as for a
    // direct call and gets the record that a guest receives.
    auto r = obrixnet::Refusal::from_message(text);
    using wasm::canon::Val;
    return Val::err(Val::record({Val::enum_(uint32_t(r.kind)), Val::string(r.code), Val::string(r.message)}));
}

TEST_F(SecretsGuest, AProgramKeepsReadsListsAndDeletesItsSecrets) {
    using wasm::canon::Val;
    SecretsRun fixture;
    auto run = std::make_shared<SecretRun>();
    // The context moves to the guest's run, so the fixture cannot make calls of its own from here
    // on. Its store and trace remain shared and are used for the checks at the end.
    run->context = std::move(fixture.context);
    run->trace = fixture.trace;
    auto guest = start(run);
    ASSERT_TRUE(guest.instance);

    auto put = guest.call("put", {Val::string("api.token"), Val::bytes({1, 2, 3})});
    ASSERT_TRUE(put) << put.error().text();
    EXPECT_EQ(*put, Val::ok()) << put->render();
    auto got = guest.call("fetch", {Val::string("api.token")});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->render(), Val::ok(Val::some(Val::bytes({1, 2, 3}))).render());
    auto none = guest.call("fetch", {Val::string("absent")});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Val::ok(Val::none())) << none->render();
    auto bad = guest.call("fetch", {Val::string("API")});
    ASSERT_TRUE(bad);
    // A refusal reaches the guest as an ordinary error value: the call itself succeeded, as the
    // line above checks.
    EXPECT_EQ(*bad, secret_refusal_val("secret_name: \"API\" is not a secret name; use lowercase letters, digits, '.', "
                                       "'-' and '_', starting with a letter or digit"))
        << bad->render();
    auto listed = guest.call("listing", {});
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, Val::ok(Val::list({Val::string("api.token")}))) << listed->render();
    auto removed = guest.call("drop-one", {Val::string("api.token")});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Val::ok(Val::bool_(true))) << removed->render();
    EXPECT_TRUE(fixture.store->values.empty());
    // One put, three fetches, one listing and one delete. The fetch with the bad name is among
    // them.
    EXPECT_EQ(run->context->calls.load(), 6u);

    // Neither the value nor its size is in the trace.
    for (const auto& e : fixture.trace->drain(100))
        for (const auto& [k, v] : e.fields)
            EXPECT_TRUE(k == "name" || k == "code") << e.kind << " " << k;
}

TEST_F(SecretsGuest, AHostWithoutAStoreRefusesWithoutTrapping) {
    using wasm::canon::Val;
    auto guest = start(nullptr);
    ASSERT_TRUE(guest.instance);
    auto put = guest.call("put", {Val::string("a"), Val::bytes({1})});
    // The outer result says that the guest ran to its end; the refusal is inside the value.
    ASSERT_TRUE(put) << put.error().text();
    EXPECT_EQ(*put, secret_refusal_val("secret_unavailable: this computer keeps no secrets for programs"))
        << put->render();
}

} // namespace
} // namespace zemlar_workload
