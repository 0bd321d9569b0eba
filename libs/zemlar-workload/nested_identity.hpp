#pragma once
// What a nested run (a program, app or service a machine starts) is
// settled as before it starts: whether it is flagged as a build, and the
// claim under which it may ask a keeper, or the sentence its keeper calls
// are refused with.

#include "zemlar-workload/run_identity.hpp"

namespace zemlar_workload {

struct ProgramClaim;

// Takes every `VORTEL_BUILDS` out of `env`; true only for exactly one, "1".
[[nodiscard]] bool env_flag_builds(EnvList& env);

// "catalog <publisher> <name> <key id> <base64 signature>".
[[nodiscard]] std::string claim_text(const ProgramClaim& claim);

namespace keeper {
// The look, the owner, the one `VORTEL_PROGRAM` and its confirmation by
// `source`, in that order. Confirmed: `name` is the claim text followed by
// the digest in hex. `env` is left as it is.
[[nodiscard]] KeeperIdentity identity_for_run(const EnvList& env, const Digest& digest, ComponentSource& source,
                                              bool is_owner, bool in_look);
} // namespace keeper

} // namespace zemlar_workload
