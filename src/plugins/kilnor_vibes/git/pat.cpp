/*
 * Decides where the token may be sent and builds the git command that sends it. pat_origin checks
 * the address and repository and yields the push URL along with the scope, protocol and host for
 * the credential helper. git_command_with_pat hands these to git as config and environment, where
 * the helper compares them with git's request before it prints the token file. redact_pat then
 * cleans git's output and needs the same user name the command was given.
 */
#include "plugins/kilnor_vibes/git/pat.hpp"

#include "plugins/kilnor_vibes/checks.hpp"
#include "plugins/util/text.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::size_t kPatShownChars = 80;

// Git runs this through the shell for each credential request; it answers
// only for the one protocol and host the token belongs to.
constexpr std::string_view kHelper =
    R"h(!f() { test "$1" = get || { cat >/dev/null; exit 0; }; p=; h=; while IFS= read -r l; do case "$l" in )h"
    R"h("protocol=$TALLOWIN_GIT_PROTOCOL") p=1;; "host=$TALLOWIN_GIT_HOST") h=1;; esac; done; test -n "$p" && )h"
    R"h(test -n "$h" || exit 0; printf 'username=%s\npassword=%s\n' "$TALLOWIN_GIT_USER" "$(cat )h"
    R"h("$TALLOWIN_GIT_PAT_FILE")"; }; f)h";

// Variables that would show git another prompt or write the exchange out.
constexpr std::string_view kUnsetForGit[] = {
    "GIT_ASKPASS",      "SSH_ASKPASS",       "GIT_TRACE",        "GIT_TRACE_CURL",
    "GIT_TRACE_CURL_NO_DATA", "GIT_CURL_VERBOSE", "GIT_TRACE_PACKET", "GIT_TRACE_SETUP",
    "GIT_TRACE2",       "GIT_TRACE2_EVENT",  "GIT_TRACE2_PERF",  "GIT_TRACE_PACK_ACCESS",
};

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

// At most three digits, so the value cannot overflow and the parse needs no check of its own:
// "255" passes, "256" does not.
bool is_octet(std::string_view text) {
    if (text.empty() || text.size() > 3 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value <= 255;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    const auto parts = base::split(host.substr(4), '.');
    return parts.size() == 3 && std::ranges::all_of(parts, is_octet);
}

std::expected<PatOrigin, std::string> pat_origin(std::string_view origin, std::string_view repository) {
    std::string_view cleaned = base::trim(origin);
    while (cleaned.ends_with('/')) cleaned.remove_suffix(1);
    // Each refusal quotes the origin as it was given, not the trimmed form.
    const auto refuse = [&](std::string_view reason) {
        return std::unexpected(pat_refusal(origin, reason, repository));
    };
    const std::size_t separator = cleaned.find("://");
    if (separator == std::string_view::npos) return refuse("is not a URL");
    const std::string scheme = ascii_lower(cleaned.substr(0, separator));
    const std::string_view rest = cleaned.substr(separator + 3);
    const std::size_t slash = rest.find('/');
    // Lower-cased because the helper compares the host letter for letter, and the push URL and the
    // helper's host are both built from this one string. After the scheme, "Host:8443/base" gives
    // the authority "host:8443" and the path "/base".
    const std::string authority = ascii_lower(rest.substr(0, slash));
    const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (authority.empty() || authority.contains('@')) return refuse("carries no host, or a user name");
    // The authority becomes part of a config key passed with -c, where an "=" would end the key
    // early. A "?" or "#" is in neither list, so a query or fragment is refused as well.
    const bool authority_ok = std::ranges::all_of(authority, [](char c) {
        return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    });
    const bool path_ok = std::ranges::all_of(path, [](char c) {
        return ascii_alnum(c) || c == '%' || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    });
    if (!authority_ok || !path_ok || path.contains("..")) return refuse("has characters git's config would not take");
    // The host without its port, used only for the loopback test: "[::1]:8080" gives "::1" and
    // "localhost:8080" gives "localhost".
    const std::string_view host = authority.starts_with('[')
                                      ? std::string_view(authority).substr(1, authority.find(']') - 1)
                                      : std::string_view(authority).substr(0, authority.find(':'));
    if (scheme == "http") {
        if (!is_loopback_host(host)) return refuse("is plain http, which would carry the PAT in the clear");
    } else if (scheme != "https") {
        return refuse("is neither https nor http");
    }
    const auto parts = split_owner_name(repository);
    if (!parts || !is_repo_name_part(parts->first) || !is_repo_name_part(parts->second))
        return std::unexpected(
            fmt::format("`{}` is not an owner/name kilnor repository", util::one_line(repository, kPatShownChars)));
    // The path prefix goes into the push URL only; the helper's scope stops at the authority. The
    // host keeps its port because git includes the port in its credential request.
    return PatOrigin{
        .push_url = fmt::format("{}://{}{}/kilnor/git/{}/{}.git", scheme, authority, path, parts->first, parts->second),
        .credential_url = fmt::format("{}://{}", scheme, authority),
        .protocol = scheme,
        .host = authority,
    };
}

std::string git_user_name(std::string_view human_key) {
    const std::string_view name = base::trim(human_key);
    // The helper prints the name on a line of its own, so a line break in it would add a line to
    // the reply, and a colon would move the split between user and password in Basic
    // authentication. "dev_1" is kept; "dev 1" becomes "tallowin".
    const bool plain = !name.empty() && std::ranges::all_of(name, [](char c) {
        return ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '@';
    });
    return plain ? std::string(name) : std::string("tallowin");
}

util::ChildCommand git_command_with_pat(const std::filesystem::path& folder, const PatOrigin& origin,
                                        const std::filesystem::path& credential_file, std::string_view user,
                                        const GitEnv& extra_env) {
    util::ChildCommand command;
    // The arguments end after git's global options, so the caller appends the subcommand and its
    // own arguments. With the askpass program emptied and terminal prompts off, git fails on a
    // missing credential instead of waiting for input. With redirects off, a redirect is an error
    // and the request stays with the checked host.
    command.program = "git";
    // The empty helper first clears every helper configured elsewhere.
    command.args = {"-C",
                    folder.string(),
                    "-c",
                    "credential.helper=",
                    "-c",
                    fmt::format("credential.{}.helper={}", origin.credential_url, kHelper),
                    "-c",
                    "core.askPass=",
                    "-c",
                    "http.followRedirects=false"};
    // The environment carries the path of the token file, not the token; the helper reads the file
    // when git asks, so it must exist until git has finished.
    command.env = {{"TALLOWIN_GIT_PAT_FILE", credential_file.string()},
                   {"TALLOWIN_GIT_USER", std::string(user)},
                   {"TALLOWIN_GIT_PROTOCOL", origin.protocol},
                   {"TALLOWIN_GIT_HOST", origin.host},
                   {"GIT_TERMINAL_PROMPT", "0"},
                   {"GCM_INTERACTIVE", "never"}};
    command.unset_env.assign(std::begin(kUnsetForGit), std::end(kUnsetForGit));
    for (const auto& [name, value] : extra_env) {
        // A name already set is overwritten in place, so the caller's value wins and no name is
        // listed twice.
        auto same = std::ranges::find(command.env, name, &std::pair<std::string, std::string>::first);
        if (same != command.env.end())
            same->second = value;
        else
            command.env.emplace_back(name, value);
    }
    return command;
}

std::string redact_pat(std::string_view text, std::string_view token, std::string_view user) {
    std::string out(text);
    if (token.empty()) return out;
    util::replace_all(out, token, "[meridel PAT]");
    // Basic authentication sends "{user}:{token}" in Base64, a form in which the plain token would
    // not be found.
    util::replace_all(out, base::encode_base64(fmt::format("{}:{}", user, token)), "[credentials]");
    return out;
}

} // namespace tallowin::plugins::kilnor_vibes
