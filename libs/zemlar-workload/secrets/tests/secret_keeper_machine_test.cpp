// A booted machine's guest calls its `secret-keeper` store calls and the
// test reads what the guest received in the console frame it answers with.
#include "zemlar-workload/tests/exchange_guest.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

// Boots a guest written as WebAssembly text and drives it by console input: the first byte picks
// an import, the guest calls it, and the host's answer comes back as the reply. The world, the
// import list and the body describe the same six calls and have to change together. Tests alter
// the live host between questions, swapping its store or setting its look flag, and the next reply
// shows the effect without a new boot.
const std::string kSecretCallsWorld = testing::exchange_world("secret-calls", R"(
    import obrix:net/secret-keeper@0.1.0;
)");

// Each string is passed as a pointer and a length, and the last i32 is the address where the host
// writes the result. So "set", with program, name and value, takes three pairs and one address,
// seven in all. The body uses address 512 for results; for "store" it finds the description's
// pointer and length at 512 and 516 and the two flags at 520 and 521.
const std::string kSecretCallsImports = R"(
  (import "obrix:net/secret-keeper@0.1.0" "list" (func $list (param i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "set" (func $set (param i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "delete" (func $delete (param i32 i32 i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "programs" (func $programs (param i32)))
  (import "obrix:net/secret-keeper@0.1.0" "forget" (func $forget (param i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "store" (func $store (param i32))))";

// The first byte names the call: l list, s set, d delete, p programs, f
// forget, i store; the rest is the program. Set and delete use the name
// "token"; `store` answers its description and both flags.
const std::string kSecretCallsBody = R"(
  (data (i32.const 120) "token")
  (data (i32.const 130) " true")
  (data (i32.const 136) " false")
  (func $flag (param $b i32)
    (if (local.get $b)
      (then (call $put (i32.const 130) (i32.const 5)))
      (else (call $put (i32.const 136) (i32.const 6)))))
  (func $answer (param $op i32) (param $arg i32) (param $n i32)
    (if (i32.eq (local.get $op) (i32.const 108)) (then
      (call $list (local.get $arg) (local.get $n) (i32.const 512))))
    (if (i32.eq (local.get $op) (i32.const 115)) (then
      (call $set (local.get $arg) (local.get $n) (i32.const 120) (i32.const 5) (i32.const 120) (i32.const 5)
                 (i32.const 512))))
    (if (i32.eq (local.get $op) (i32.const 100)) (then
      (call $delete (local.get $arg) (local.get $n) (i32.const 120) (i32.const 5) (i32.const 512))))
    (if (i32.eq (local.get $op) (i32.const 112)) (then
      (call $programs (i32.const 512))))
    (if (i32.eq (local.get $op) (i32.const 102)) (then
      (call $forget (local.get $arg) (local.get $n) (i32.const 512))))
    (if (i32.eq (local.get $op) (i32.const 105)) (then
      (call $store (i32.const 512))
      (call $put (i32.load (i32.const 512)) (i32.load (i32.const 516)))
      (call $flag (i32.load8_u (i32.const 520)))
      (call $flag (i32.load8_u (i32.const 521)))
      (return)))
    (call $outcome (i32.const 512)))
)";

// Keeps names only, and says whose machine it is for.
struct MachineTestStore final : SecretStore {
    // Setting a name twice adds it twice, and remove erases both copies. Tests fill and read this
    // directly.
    std::vector<std::string> names;
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity&, const ProgramIdentity&,
                                                               std::string_view) override {
        return std::optional<SecretValue>();
    }
    std::expected<void, SecretError> set(const MachineIdentity&, const ProgramIdentity&, std::string_view name,
                                         std::span<const uint8_t>, SetFrom) override {
        names.emplace_back(name);
        return {};
    }
    std::expected<bool, SecretError> remove(const MachineIdentity&, const ProgramIdentity&,
                                            std::string_view name) override {
        // The count from std::erase becomes the answer, so removing a name that is not kept
        // succeeds with false and is no error.
        return std::erase(names, std::string(name)) > 0;
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity&, const ProgramIdentity&) override {
        return std::vector<KeptSecret>{};
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override {
        return std::vector<ProgramIdentity>{};
    }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity&, const ProgramIdentity&) override { return 0u; }
    SecretStoreInfo store() override {
        // Both flags are true, so the reply "true true" cannot be mistaken for the "false false"
        // of a computer without a store.
        return {.description = "kept for the test", .console_through_hub = true, .available = true};
    }
    std::optional<MachineIdentity> owner() override {
        // Both parts are filled in because the secret calls are refused while the owner or the
        // machine is not known.
        return MachineIdentity{.owner = "ann@meridel", .machine = "box"};
    }
};

class SecretCallsMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        // The pool is local to SetUp, so the machine goes on running after the pool is gone.
        WorkloadPool pool(*e, {});
        auto booted = pool.instantiate(
            testing::exchange_machine("secret-calls", kSecretCallsWorld, kSecretCallsImports, kSecretCallsBody),
            nullptr, BootContext{}, 80, 24);
        ASSERT_TRUE(booted) << testing::boot_failure_text(booted.error());
        machine.emplace(std::move(*booted));
    }
    std::string ask(std::string_view input) { return testing::console_reply(*machine, input); }
    // Elements of a braced list are evaluated left to right, so the guest is asked in the order
    // written. The byte after the call letter already belongs to the program text: "llocal tool"
    // lists for "local tool". The "i" call is left out because it answers even when these five
    // refuse.
    std::vector<std::string> five() {
        return {ask("llocal tool"), ask("slocal /bin/tool.qv"), ask("dlocal tool"), ask("p"), ask("flocal tool")};
    }

    std::optional<MachineInstance> machine;
};

TEST_F(SecretCallsMachine, ThisComputerKeepsNoSecretsAndALookOpensNone) {
    ASSERT_TRUE(machine);
    EXPECT_EQ(five(), std::vector<std::string>(5, "secret_unavailable: this computer keeps no secrets for programs"));
    EXPECT_EQ(ask("i"), "this computer keeps no secrets for programs false false");

    // The machine still has no store, so this also shows that the look is checked before the
    // store's availability.
    machine->host().in_look = true;
    EXPECT_EQ(five(), std::vector<std::string>(5, "secret_denied: looking at a machine never opens its secrets"));
    EXPECT_EQ(ask("i"), "this computer keeps no secrets for programs false false");
}

TEST_F(SecretCallsMachine, AStoreThatKeepsIsReachedOnlyForWhatTheMachineCanProve) {
    ASSERT_TRUE(machine);
    auto store = std::make_shared<MachineTestStore>();
    store->names = {"token"};
    // The test keeps its own shared pointer, so it can see what the guest's calls did to the
    // names.
    machine->host().machine->secrets = store;
    // A bare name is only the guest's word, which is not enough to write under; the same text is
    // accepted for the delete below.
    EXPECT_EQ(ask("slocal my-tool"),
              "secret_denied: this program's name could not be confirmed, so it keeps no secrets");
    EXPECT_EQ(ask("i"), "kept for the test true true");
    EXPECT_EQ(ask("dlocal my-tool"), "ok");
    EXPECT_TRUE(store->names.empty());
    ASSERT_TRUE(machine->host().trace);
    bool deleted = false;
    // The flag is assigned, not accumulated, so the last "secret.delete" event drained decides the
    // result.
    for (const auto& e : machine->host().trace->drain(100))
        if (e.kind == "secret.delete")
            deleted = e.fields == TraceFields{{"program", "local my-tool"}, {"name", "token"}};
    EXPECT_TRUE(deleted);
    // The name is already gone, yet the guest gets the same "ok" as for a real deletion.
    EXPECT_EQ(ask("dlocal my-tool"), "ok");
}

} // namespace
} // namespace zemlar_workload
