#include "zemlar-workload/secrets/secret_keeper.hpp"

#include "zemlar-workload/machine_host.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr std::string_view kLookNeverOpens = "looking at a machine never opens its secrets";
constexpr std::string_view kNoScope =
    "this computer has not said whose machine this is, so its programs keep no secrets yet";
constexpr std::string_view kNotAProgram = "that is not a program on this machine";
constexpr std::string_view kNameUnconfirmed = "this program's name could not be confirmed, so it keeps no secrets";

std::unexpected<SecretError> denied_secret(std::string_view detail) {
    return std::unexpected(SecretError{.code = SecretError::Code::Denied, .detail = std::string(detail)});
}

// The three checks every call but `store` makes first: the look, the store, the scope.
std::expected<MachineIdentity, SecretError> keeper_scope_of(const SecretKeeperHost& host) {
    if (host.in_look) return denied_secret(kLookNeverOpens);
    if (!host.store->store().available) return std::unexpected(secrets::keeper_programs_refusal(*host.store));
    auto scope = host.store->owner();
    if (!scope || scope->owner.empty() || scope->machine.empty()) return denied_secret(kNoScope);
    return std::move(*scope);
}

std::expected<ProgramKey, SecretError> keeper_program_of(const SecretKeeperHost& host, ProgramArgument argument,
                                                         bool require_claim) {
    switch (argument.kind) {
    case ProgramArgument::Kind::LocalPath: {
        if (!host.read_file)
            return std::unexpected(SecretError{.code = SecretError::Code::Unavailable,
                                               .detail = "this machine has no disk to read the program from"});
        auto content = host.read_file(argument.path);
        if (!content) return denied_secret(kNotAProgram);
        auto name = secrets::program_name(*content, argument.path);
        if (!name) return denied_secret("this program has no identity to keep secrets under");
        return ProgramKey{.publisher = std::nullopt, .name = std::move(*name)};
    }
    case ProgramArgument::Kind::Identity:
        if (require_claim) return denied_secret(kNameUnconfirmed);
        return std::move(argument.identity);
    case ProgramArgument::Kind::Claim:
        break;
    }
    const ProgramClaim& claim = *argument.claim;
    if (!host.claims ||
        !host.claims->verify_claim(claim.key_id, claim.signature, claim.publisher_text, claim.name, argument.digest))
        return denied_secret(kNameUnconfirmed);
    return ProgramKey{.publisher = claim.publisher, .name = claim.name};
}

void note_change(const SecretKeeperHost& host, std::string_view kind, const ProgramKey& program,
                 std::string_view name) {
    if (host.note) host.note(kind, program, name);
}

} // namespace

namespace secret_keeper {

std::string_view set_from_text(SetFrom from) {
    switch (from) {
    case SetFrom::Program:
        return "program";
    case SetFrom::Console:
        return "console";
    case SetFrom::App:
        return "app";
    case SetFrom::Web:
        return "web";
    case SetFrom::Cli:
        return "cli";
    }
    return "program";
}

std::expected<SecretHolder, SecretError> resolve_program(const SecretKeeperHost& host, std::string_view program,
                                                         bool require_claim) {
    auto scope = keeper_scope_of(host);
    if (!scope) return std::unexpected(std::move(scope).error());
    auto argument = ProgramArgument::parse(program);
    if (!argument) return denied_secret(kNotAProgram);
    auto key = keeper_program_of(host, std::move(*argument), require_claim);
    if (!key) return std::unexpected(std::move(key).error());
    return SecretHolder{.machine = std::move(*scope), .program = std::move(*key)};
}

std::expected<std::vector<KeptEntry>, SecretError> list(const SecretKeeperHost& host, std::string_view program) {
    auto holder = resolve_program(host, program, false);
    if (!holder) return std::unexpected(std::move(holder).error());
    auto kept = host.store->list(holder->machine, holder->program);
    if (!kept) return std::unexpected(std::move(kept).error());
    std::ranges::sort(*kept, {}, &KeptSecret::name);
    std::vector<KeptEntry> out;
    out.reserve(kept->size());
    for (auto& k : *kept)
        out.push_back(
            {.name = std::move(k.name), .set_unix_ms = k.set_unix_ms, .set_from = std::string(set_from_text(k.from))});
    return out;
}

std::expected<void, SecretError> set(const SecretKeeperHost& host, std::string_view program, std::string_view name,
                                     SecretValue value) {
    auto holder = resolve_program(host, program, true);
    if (!holder) return std::unexpected(std::move(holder).error());
    if (auto bad = secrets::bad_name(name)) return std::unexpected(std::move(*bad));
    if (value.size() > secrets::kValueMax)
        return std::unexpected(SecretError{.code = SecretError::Code::TooLarge,
                                           .detail = fmt::format("a secret holds at most {} bytes; this one is {}",
                                                                 secrets::kValueMax, value.size())});
    if (auto caps = secrets::check_caps(*host.store, holder->machine, holder->program, name, value.size()); !caps)
        return caps;
    if (auto stored = host.store->set(holder->machine, holder->program, name, value.bytes(), SetFrom::Console); !stored)
        return stored;
    note_change(host, "secret.set", holder->program, name);
    return {};
}

std::expected<void, SecretError> remove(const SecretKeeperHost& host, std::string_view program, std::string_view name) {
    auto holder = resolve_program(host, program, false);
    if (!holder) return std::unexpected(std::move(holder).error());
    if (auto bad = secrets::bad_name(name)) return std::unexpected(std::move(*bad));
    auto removed = host.store->remove(holder->machine, holder->program, name);
    if (!removed) return std::unexpected(std::move(removed).error());
    if (*removed) note_change(host, "secret.delete", holder->program, name);
    return {};
}

std::expected<std::vector<std::string>, SecretError> programs(const SecretKeeperHost& host) {
    auto scope = keeper_scope_of(host);
    if (!scope) return std::unexpected(std::move(scope).error());
    auto listed = host.store->programs(*scope);
    if (!listed) return std::unexpected(std::move(listed).error());
    std::vector<std::string> out;
    out.reserve(listed->size());
    for (const auto& p : *listed)
        out.push_back(p.text());
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::expected<uint32_t, SecretError> forget(const SecretKeeperHost& host, std::string_view program) {
    auto holder = resolve_program(host, program, false);
    if (!holder) return std::unexpected(std::move(holder).error());
    auto removed = host.store->forget(holder->machine, holder->program);
    if (!removed) return std::unexpected(std::move(removed).error());
    if (*removed > 0) note_change(host, "secret.forget", holder->program, "*");
    return *removed;
}

SecretStoreInfo store(const SecretKeeperHost& host) { return host.store->store(); }

} // namespace secret_keeper
} // namespace zemlar_workload
