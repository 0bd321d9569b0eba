/*
 * Works out from a nested run's environment whether it is flagged as a build and under what name
 * it may ask a keeper. env_flag_builds strips its variable from the list, while identity_for_run
 * only reads it and returns a name or a denial in one sentence. Both refuse a repeated variable
 * rather than choose among its values.
 */
#include "zemlar-workload/nested_identity.hpp"

#include "zemlar-workload/machine_host.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr std::string_view kBuildsVariable = "VORTEL_BUILDS";
constexpr std::string_view kClaimVariable = "VORTEL_PROGRAM";
constexpr std::string_view kUnconfirmedForKeeper = "this program's name could not be confirmed, so it asks no keeper";

KeeperIdentity keeper_refused(std::string_view sentence) {
    return {.built = {},
            .name = std::unexpected(KeeperError{.code = KeeperError::Code::Denied, .detail = std::string(sentence)})};
}

std::string base64_of(std::span<const uint8_t> bytes) {
    return base::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

bool env_flag_builds(EnvList& env) {
    size_t taken = 0;
    bool one = false;
    std::erase_if(env, [&](const auto& entry) {
        if (entry.first != kBuildsVariable) return false;
        ++taken;
        // Holds the last value seen, which counts only when there was exactly one. Two entries of
        // "1" give false, and both are still removed.
        one = entry.second == "1";
        return true;
    });
    return taken == 1 && one;
}

std::string claim_text(const ProgramClaim& claim) {
    return fmt::format("catalog {} {} {} {}", base::uuid_text(claim.publisher), claim.name, claim.key_id,
                       base64_of(claim.signature));
}

namespace keeper {

KeeperIdentity identity_for_run(const EnvList& env, const Digest& digest, ComponentSource& source, bool is_owner,
                                bool in_look) {
    if (in_look) return keeper_refused("looking at a machine never asks a keeper");
    if (!is_owner)
        return keeper_refused("keys are asked for by this machine's owner's programs, and this run is not the owner's");
    // All values are gathered, not just the first, so that a duplicate is noticed. The views point
    // into `env`.
    std::vector<std::string_view> values;
    for (const auto& [name, value] : env)
        if (name == kClaimVariable) values.emplace_back(value);
    if (values.empty())
        return keeper_refused("this program was installed before programs could ask a keeper; install it again");
    if (values.size() > 1) return keeper_refused(kUnconfirmedForKeeper);
    const auto claim = ProgramClaim::parse(values.front());
    // The claim is tested first because the call dereferences it. This run's digest goes along, so
    // the source is asked about this very program and not just its name.
    if (!claim ||
        !source.verify_claim(claim->key_id, claim->signature, base::uuid_text(claim->publisher), claim->name, digest))
        return keeper_refused(kUnconfirmedForKeeper);
    // With the digest at the end, two programs under the same claim but with different digests get
    // different names.
    return {.built = {}, .name = claim_text(*claim) + " " + base::hex(digest)};
}

} // namespace keeper

} // namespace zemlar_workload
