#pragma once
// Handing the Meridel's token to git for one push or fetch: where it may go,
// the command whose only credential is a helper reading the token's file,
// and the scrubbing of everything git says. The token never reaches a
// command line, the environment or a returned text.

#include "plugins/kilnor_vibes/git/settings.hpp"
#include "plugins/util/child.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

struct PatOrigin {
    std::string push_url;       // "{scheme}://{authority}{path}/kilnor/git/{owner}/{name}.git"
    std::string credential_url; // "{scheme}://{authority}", what the helper is scoped to
    std::string protocol;       // "https", or "http" for a loopback host
    std::string host;           // the authority, port included
};

// "localhost", "::1" or a 127.x.y.z address: plain http to it stays on this computer.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Where the token may be pushed for `repository` (owner/name), or why not.
[[nodiscard]] std::expected<PatOrigin, std::string> pat_origin(std::string_view origin, std::string_view repository);

// The human key when it is a plain ASCII name, else "tallowin".
[[nodiscard]] std::string git_user_name(std::string_view human_key);

// "git -C {folder}" with the token's helper as its only credential source,
// ready for its subcommand; nothing runs.
[[nodiscard]] util::ChildCommand git_command_with_pat(const std::filesystem::path& folder, const PatOrigin& origin,
                                                      const std::filesystem::path& credential_file,
                                                      std::string_view user, const GitEnv& extra_env);

// The text with the token and the Base64 of "{user}:{token}" blotted out.
[[nodiscard]] std::string redact_pat(std::string_view text, std::string_view token, std::string_view user);

} // namespace tallowin::plugins::kilnor_vibes
