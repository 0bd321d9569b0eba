/*
 * Turns a run's environment into the file scope it runs under. run_scope takes out the identity
 * entry and then the scope entry, and wraps the identity in a Narrowed scope when a scope list was
 * given.
 */
#include "vortel-kernel/built/run_identity.hpp"

#include "base/text.hpp"
#include "vortel-kernel/vfs/paths.hpp"

#include <memory>

namespace vortel_kernel::built {

std::optional<FsScope> parse_writes_as(std::string_view value) {
    value = base::trim(value);
    if (value == "owner") return FsScope{};
    std::string_view parts[4];
    // Three cuts at single spaces leave the rest as the home, so "guest ro ann /home/a b" keeps
    // its space. A doubled space makes a part empty or puts a space before the home, and both fail
    // below.
    for (int i = 0; i < 3; ++i) {
        const auto space = value.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        parts[i] = value.substr(0, space);
        value.remove_prefix(space + 1);
    }
    parts[3] = value;
    const auto& [kind, rights, name, home] = parts;
    if (kind != "guest" || (rights != "ro" && rights != "rw") || name.empty()) return std::nullopt;
    if (home.size() < 2 || !home.starts_with('/') || vfs::resolve_path("/", home) != home) return std::nullopt;
    return FsScope{FsScope::Guest{std::string(name), std::string(home), std::nullopt, rights == "ro"}};
}

std::expected<FsScope, std::string> run_identity(RunEnv& env) {
    std::optional<std::string> value;
    std::erase_if(env, [&](const auto& entry) {
        if (entry.first != kWritesAs) return false;
        value = entry.second;
        return true;
    });
    if (!value) return FsScope{};
    auto scope = parse_writes_as(*value);
    if (!scope) return std::unexpected(std::string(kNoIdentity));
    return std::move(*scope);
}

std::expected<FsScope, std::string> run_scope(RunEnv& env) {
    auto identity = run_identity(env);
    // Runs before the identity is checked: returning early would leave the scope entry in `env`.
    auto scope = fs_scope::for_run(env);
    if (!identity) return identity;
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!*scope) return identity;
    return FsScope{FsScope::Narrowed{std::move(**scope), std::make_shared<const FsScope>(std::move(*identity))}};
}

} // namespace vortel_kernel::built
