/*
 * Settles a run's writer, its secret identity and its keeper name. The writer comes from the
 * environment entries, and a failure there is returned as an error for the whole run. The two
 * disk-run functions apply owner, look and name checks, then ask BuiltMemo about the name that is
 * left, and they carry refusals inside their results. They rank refusals differently: for secrets
 * the last failing check speaks, for keepers the first.
 */
#include "zemlar-workload/run_identity.hpp"

#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/secrets/built_here.hpp"

#include "vortel-kernel/built/run_identity.hpp"
#include "vortel-kernel/fs_scope.hpp"

namespace zemlar_workload {

namespace {

SecretError secret_refusal(SecretError::Code code, std::string detail) {
    return {.code = code, .detail = std::move(detail)};
}

KeeperError keeper_denied(std::string detail) {
    return {.code = KeeperError::Code::Denied, .detail = std::move(detail)};
}

} // namespace

// A missing writer counts as the owner.
bool RunFiles::is_owner() const { return !writer || writer->is_owner(); }

namespace LocalRun {

std::expected<RunFiles, obrixnet::ExecError> identity(EnvList& env, std::optional<uint64_t> fixed_clock_ms) {
    using obrixnet::ExecError;
    auto writer = vortel_kernel::built::run_identity(env);
    if (!writer) return std::unexpected(ExecError(ExecError::Kind::Io, std::move(writer).error()));
    auto scope = vortel_kernel::fs_scope::for_run(env);
    if (!scope) return std::unexpected(ExecError(ExecError::Kind::Io, std::move(scope).error()));
    auto inner = std::make_shared<const vortel_kernel::FsScope>(std::move(*writer));
    // `inner` is copied here, not moved, because the scope below may still need it. With no scope
    // entry, this plain writer is the final one.
    RunFiles files{.fixed_clock_ms = fixed_clock_ms, .writer = inner, .denials = std::make_shared<DenialList>()};
    if (*scope)
        files.writer = std::make_shared<const vortel_kernel::FsScope>(
            vortel_kernel::FsScope{vortel_kernel::FsScope::Narrowed{std::move(**scope), std::move(inner)}});
    return files;
}

} // namespace LocalRun

// Remembers one name only: asking for a, b, then a again consults the check three times. The
// digest is fixed for the memo's life, so the name alone is enough of a key. An Unreadable answer
// is remembered like any other.
BuiltAnswer BuiltMemo::ask(std::string_view name) {
    if (m_last && m_last->first == name) return m_last->second;
    BuiltAnswer answer = m_check ? m_check->was_built_here(name, m_digest) : BuiltAnswer{};
    m_last.emplace(std::string(name), answer);
    return answer;
}

namespace secrets {

// Replaces whatever came in, even an earlier refusal, when the run is not the owner's; otherwise
// passes it through untouched.
SecretIdentityOf require_owner(SecretIdentityOf identity, bool is_owner) {
    if (is_owner) return identity;
    return std::unexpected(secret_refusal(
        SecretError::Code::Denied, "secrets are kept for this machine's owner, and this run is not the owner's"));
}

SecretIdentityOf refuse_in_look(SecretIdentityOf identity, bool in_look) {
    if (!in_look) return identity;
    return std::unexpected(secret_refusal(SecretError::Code::Denied, "looking at a machine never opens its secrets"));
}

SecretIdentityOf identity_for_disk_run(const std::optional<std::string>& name, bool is_owner, bool in_look,
                                       BuiltMemo& memo) {
    SecretIdentityOf identity =
        name ? SecretIdentityOf(ProgramIdentity{.publisher = std::nullopt, .name = *name})
             : std::unexpected(
                   secret_refusal(SecretError::Code::Denied, "this program has no identity to keep secrets under"));
    // The owner check runs inside the look check, so an unnamed program of another writer, started
    // in a look, is told about the look.
    identity = refuse_in_look(require_owner(std::move(identity), is_owner), in_look);
    // A refused run stops here, so the machine's list is not consulted for it.
    if (!identity) return identity;
    // The name is copied because `identity` is moved in the next call, and the order in which
    // arguments are evaluated is not fixed.
    const std::string n = identity->name;
    return check_built_here(std::move(identity), built_entry(n, memo.ask(n)));
}

} // namespace secrets

namespace keeper {

KeeperIdentity identity_for_disk_run(const std::optional<std::string>& name, bool is_owner, bool in_look,
                                     BuiltMemo* memo) {
    KeeperIdentity out{.built = {}, .name = std::string()};
    if (in_look) {
        out.name = std::unexpected(keeper_denied("looking at a machine never asks a keeper"));
    } else if (!is_owner) {
        out.name = std::unexpected(
            keeper_denied("keys are asked for by this machine's owner's programs, and this run is not the owner's"));
    } else if (!name) {
        out.name = std::unexpected(keeper_denied("this program has no name to ask a keeper under"));
    } else {
        out.name = *name;
    }
    // A null memo skips the built-here check and leaves the name as settled above.
    if (!out.name || !memo) return out;
    const std::string n = *out.name;
    // Only the refusal of this check is used. On success the asker is dropped and the name stays
    // as it was.
    auto asker = check_built_here(KeeperAsker{.claim = {}, .program = {.publisher = std::nullopt, .name = n}},
                                  built_entry(n, memo->ask(n)));
    if (!asker) out.name = std::unexpected(std::move(asker).error());
    return out;
}

} // namespace keeper

} // namespace zemlar_workload
