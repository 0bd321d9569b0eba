// What working out whose secrets a signed claim names adds to checking the
// claim's signature. Both run in the same process with the same key, so
// compare the pair:
// - secret_keeper::resolve_program of a verified claim (the look, the store's
//   info and scope, the argument's parse, the claim check) beside
//   signature::verify_claim of the same claim alone; aim: at most 1.2 times.

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/secrets/secret_keeper.hpp"
#include "zemlar-workload/signatures.hpp"
#include "zemlar-workload/tests/ed25519_signer.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;

// Goes into both the signed message and the claim's text, and the yardstick passes it again, so
// all of them must keep using this one constant or the signature stops matching.
constexpr std::string_view kResolvePublisher = "0a1b2c3d-0000-4000-8000-00000000beef";

// Available, with a scope; nothing else is asked of it here.
struct ScopedStore final : SecretStore {
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity&, const ProgramIdentity&,
                                                               std::string_view) override {
        // An empty optional inside a successful result: no such secret, as opposed to a store
        // error.
        return std::optional<SecretValue>{};
    }
    std::expected<void, SecretError> set(const MachineIdentity&, const ProgramIdentity&, std::string_view,
                                         std::span<const uint8_t>, SetFrom) override {
        return {};
    }
    std::expected<bool, SecretError> remove(const MachineIdentity&, const ProgramIdentity&, std::string_view) override {
        return false;
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity&, const ProgramIdentity&) override {
        return std::vector<KeptSecret>{};
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override { return {}; }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity&, const ProgramIdentity&) override { return 0u; }
    SecretStoreInfo store() override {
        // The existing figures rest on `available` being true here and on `owner` below returning
        // a value; the other methods only fill out the interface.
        return {.description = "memory", .console_through_hub = false, .available = true};
    }
    std::optional<MachineIdentity> owner() override {
        return MachineIdentity{.owner = "ann@meridel", .machine = "box"};
    }
};

// Puts the yardstick's own signature check behind the interface that the resolver is given, so the
// pair differs by the work around that check. The other checks answer false and `fetch` yields no
// bytes.
struct KeyedClaims final : ComponentSource {
    // Empty until the benchmark adds the claim's own verifying key, which has to happen before the
    // first check.
    std::vector<VerifyingKey> keys;
    std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view) override { return {}; }
    bool verify(std::string_view, std::span<const uint8_t>, const std::array<uint8_t, 32>&) override { return false; }
    bool verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view,
                        const std::array<uint8_t, 32>&) override {
        return false;
    }
    bool verify_claim(std::string_view, std::span<const uint8_t> sig, std::string_view publisher, std::string_view name,
                      const std::array<uint8_t, 32>& digest) override {
        // The first argument is ignored; the outcome depends on the signature, publisher, name,
        // digest and `keys`.
        return signature::verify_claim(sig, publisher, name, digest, keys);
    }
};

// Builds one claim in two forms: the raw parts for the direct check and the text for the resolver.
// Both must describe the same publisher, name and digest.
struct SignedClaim {
    testing::Ed25519Signer signer;
    std::array<uint8_t, 32> digest{};
    std::vector<uint8_t> sig;
    std::string text;
    SignedClaim() {
        digest.fill(0x5a);
        // The digest is filled first because the signature covers it.
        sig = signer.sign(signature::claim_message(kResolvePublisher, "notes", digest));
        text = "catalog " + std::string(kResolvePublisher) + " notes hub-1 " + testing::base64_text(sig) + " " +
               std::string(64, '5');
        // Turns the 64 fives into the digest's hex by overwriting every second character: i = 0
        // changes the tail's second character and i = 31 its last, giving "5a" 32 times, which
        // matches the 0x5a bytes.
        for (size_t i = 0; i < 32; ++i)
            text[text.size() - 64 + 2 * i + 1] = 'a';
    }
};

void ResolveAVerifiedClaim(benchmark::State& state) {
    // Signing and setup stay outside the loop, so they are not timed.
    SignedClaim claim;
    ScopedStore store;
    KeyedClaims claims;
    claims.keys.push_back(claim.signer.verifying());
    SecretKeeperHost host;
    // The host gets plain addresses, so the store and the claims are declared before it and
    // outlive it.
    host.store = &store;
    host.claims = &claims;
    for (auto _ : state) {
        auto holder = secret_keeper::resolve_program(host, claim.text, true);
        // Marks the run as failed, so that an early refusal cannot pass for a fast result.
        if (!holder) state.SkipWithError(holder.error().text().c_str());
        benchmark::DoNotOptimize(holder);
    }
}
BENCHMARK(ResolveAVerifiedClaim)->Unit(benchmark::kMicrosecond);

void VerifyTheClaimAlone(benchmark::State& state) {
    SignedClaim claim;
    const std::vector<VerifyingKey> keys = {claim.signer.verifying()};
    for (auto _ : state) {
        // Takes the same signature, name and digest that the text carries, with nothing to parse.
        bool ok = signature::verify_claim(claim.sig, kResolvePublisher, "notes", claim.digest, keys);
        if (!ok) state.SkipWithError("the claim does not verify");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(VerifyTheClaimAlone)->Unit(benchmark::kMicrosecond);

} // namespace
