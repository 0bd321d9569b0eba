/*
 * Decides where a profile's credentials come from and reads what each kind of source returns.
 * profile_source turns a profile's settings into one ProfileSource; when that is an assumed role,
 * role_source resolves the profile whose keys are needed first, and assume_role_request and
 * read_sts_answer make and read the STS exchange. The container and instance functions do the same
 * for the metadata endpoints. No program is run and no request sent here, and the readers get the
 * current time as an argument, so their results depend on their input alone.
 */
#include "halvane/aws_sources.hpp"
#include "halvane/json_util.hpp"
#include "halvane/url.hpp"

#include "base/files.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cstdlib>

namespace halvane::aws {

namespace {

std::optional<std::string> profile_value(const std::map<std::string, std::string>& keys, const char* name) {
    auto it = keys.find(name);
    if (it == keys.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

constexpr std::string_view kDefaultSessionName = "tallowin-bedrock";

// The text of the first <tag>…</tag> in `xml`.
std::optional<std::string> xml_text(std::string_view xml, std::string_view tag) {
    // The tag has to appear without attributes to be found. The closing tag is searched for from
    // the end of the opening one, so `b` cannot lie before `a` and the length below cannot wrap
    // around.
    std::string open = "<";
    open.append(tag).append(">");
    std::string close = "</";
    close.append(tag).append(">");
    auto a = xml.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    auto b = xml.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(base::trim(xml.substr(a, b - a)));
}

// The host of an http(s) URL as written (brackets kept for IPv6), or none when
// the URL has a user part or no host.
std::optional<std::string> url_host(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(authority.substr(0, close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

// Hosts a plain-http FULL_URI may name: this machine and the container agents' fixed addresses.
bool allowed_container_host(std::string host) {
    // Host names are compared without regard to case. The detour through unsigned char is needed
    // because tolower is undefined for negative values, which a plain char may hold.
    std::ranges::transform(host, host.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return http::is_loopback_host(host) || host == "169.254.170.2" ||
           host == "169.254.170.23" || host == "[fd00:ec2::23]";
}

// A secret that would end a header line early is refused rather than sent.
bool one_line(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

std::expected<ProfileSource, std::string> source_of(std::string_view profile);

} // namespace

// Follows the quoting rules of a POSIX shell but expands nothing. Whatever would need a shell is
// an error, because the program would otherwise receive text such as `$HOME` or `|` as a literal
// argument.
std::expected<std::vector<std::string>, std::string> split_command(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from `word` being empty so that a pair of quotes with nothing between them still
    // yields an argument. The command `a 'b c'd ""` gives three words: `a`, `b cd` and an empty
    // one.
    bool in_word = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
        } else if (c == '\'') {
            auto end = command.find('\'', i + 1);
            if (end == std::string_view::npos) return std::unexpected(std::string("it has a ' without its closing '"));
            // Between single quotes every character is literal, backslash and `$` included. Quoted
            // text is appended to the current word rather than ending it, and the loop's own step
            // then moves past the closing quote.
            word.append(command.substr(i + 1, end - i - 1));
            in_word = true;
            i = end;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i >= command.size()) return std::unexpected(std::string("it has a \" without its closing \""));
                if (command[i] == '"') break;
                if (command[i] == '$' || command[i] == '`')
                    return std::unexpected("it uses `" + std::string(1, command[i]) +
                                           "`, which needs a shell; it is run without one, so put it in a script");
                // Between double quotes a backslash escapes just these four characters and is
                // otherwise kept: `"a\$b"` becomes `a$b`, while `"a\db"` stays as it is. The
                // escaped character is appended right away, so it does not meet the checks for a
                // closing quote or `$` above.
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos)
                    ++i;
                word += command[i];
            }
        } else if (c == '\\') {
            if (i + 1 == command.size()) return std::unexpected(std::string("it ends in a lone \\"));
            word += command[++i];
            in_word = true;
        } else if (std::string_view("|&;<>()$`").find(c) != std::string_view::npos) {
            return std::unexpected("it uses `" + std::string(1, c) +
                                   "`, which needs a shell; it is run without one, so put it in a script");
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    if (words.empty()) return std::unexpected(std::string("it is empty"));
    return words;
}

namespace {

// The order decides when a profile holds several kinds of settings: a role first, then single
// sign-on, a helper program and plain keys. monostate says that the profile offers nothing; an
// error says that it is set up but cannot be used, so the two must stay distinct.
std::expected<ProfileSource, std::string> source_of(std::string_view profile) {
    const std::string name(profile);
    auto keys = profile_keys(profile);
    if (!keys) return std::monostate{};
    if (auto role = profile_value(*keys, "role_arn")) {
        auto source = profile_value(*keys, "source_profile");
        if (!source) {
            if (profile_value(*keys, "credential_source"))
                return std::unexpected("profile `" + name +
                                       "` takes its role's credentials from credential_source, which is not read; "
                                       "name a source_profile instead");
            return std::unexpected("profile `" + name + "` has a role_arn but no source_profile");
        }
        // Records the source profile by name without looking at it. Resolving it is left to
        // role_source, one step per call.
        return AssumeRole{name, *role, profile_value(*keys, "role_session_name").value_or(std::string(kDefaultSessionName)),
                          profile_value(*keys, "external_id"), *source};
    }
    auto sso = sso_profile(profile);
    if (!sso) return std::unexpected(sso.error());
    // The outer layer says whether the settings could be read, the inner one whether the profile
    // has any.
    if (*sso) return **sso;
    if (auto command = profile_value(*keys, "credential_process")) {
        auto argv = split_command(*command);
        if (!argv) return std::unexpected("the credential_process of profile `" + name + "` cannot be run: " + argv.error());
        return CredentialProcess{name, std::move(*argv)};
    }
    // Read afresh rather than taken from `keys`, whose merged entries could pair an ID from one
    // file with a secret from the other.
    if (auto c = profile_file_keys(profile)) return *c;
    return std::monostate{};
}

} // namespace

std::expected<ProfileSource, std::string> profile_source(std::string_view profile) { return source_of(profile); }

// The self-reference has to be handled before source_of is called: that function would see the
// role_arn again and return the same AssumeRole, without ever reaching the keys.
std::expected<ProfileSource, std::string> role_source(const AssumeRole& role) {
    // A profile that names itself as its source stands for its own keys, as in the SDKs.
    if (role.source_profile == role.profile) {
        if (auto c = profile_file_keys(role.profile)) return *c;
        return std::unexpected("profile `" + role.profile + "` is its own source_profile but holds no keys");
    }
    auto source = source_of(role.source_profile);
    // For a profile asked for directly, having nothing is a valid result, but a role cannot be
    // assumed without credentials, so here it becomes an error.
    if (source && std::holds_alternative<std::monostate>(*source))
        return std::unexpected("profile `" + role.profile + "` takes its credentials from source_profile `" +
                               role.source_profile + "`, which has none");
    // This may be another AssumeRole, which then needs a role_source call of its own.
    return source;
}

std::expected<ExpiringCredentials, std::string> read_process_credentials(const CredentialProcess& process,
                                                                         const HelperOutput& output,
                                                                         std::chrono::system_clock::time_point now) {
    const std::string who = "the credential_process of profile `" + process.profile + "`";
    // Output of a failed program is not parsed, even if it looks complete. The message quotes the
    // last line the program wrote to its error stream; trimming comes first, as a final line break
    // would make that last line empty.
    if (output.exit_code != 0) {
        std::string said(base::trim(output.err));
        if (auto nl = said.rfind('\n'); nl != std::string::npos) said = said.substr(nl + 1);
        if (said.size() > 200) said = said.substr(0, 200) + "…";
        return std::unexpected(who + " failed with exit status " + std::to_string(output.exit_code) +
                               (said.empty() ? "" : ": " + said));
    }
    auto doc = detail::read_json(output.out);
    if (!doc || !doc->is_object()) {
        std::string why = doc ? "not a JSON object" : "not JSON (" + doc.error().message + ")";
        return std::unexpected(who + " printed " + why);
    }
    // Version must be the JSON number 1; a missing one or the string "1" is refused. The type is
    // tested before the value because get throws on a type it cannot convert.
    const auto* version = detail::member(*doc, "Version");
    if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return std::unexpected(who + " printed a Version other than 1");
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto v = detail::text_or_empty(detail::member(*doc, name));
        if (v.empty()) return std::nullopt;
        return v;
    };
    auto id = text("AccessKeyId"), secret = text("SecretAccessKey");
    if (!id || !secret) return std::unexpected(who + " printed no AccessKeyId or no SecretAccessKey");
    // Without an Expiration the keys count as good indefinitely. The maximum compares correctly
    // with any other time, but adding a duration to it would overflow.
    ExpiringCredentials out{{*id, *secret, text("SessionToken")}, std::chrono::system_clock::time_point::max()};
    if (auto expiration = text("Expiration")) {
        auto when = parse_utc_time(*expiration);
        // Stricter than the STS and metadata readers below, which fall back to an assumed lifetime
        // when the time cannot be read.
        if (!when) return std::unexpected(who + " printed an Expiration that is not a time: " + *expiration);
        if (*when <= now) return std::unexpected(who + " printed credentials that expired at " + *expiration);
        out.expires = *when;
    }
    return out;
}

std::string assume_role_request(const AssumeRole& role) {
    std::string body = "Action=AssumeRole&Version=2011-06-15&RoleArn=" + uri_encode(role.role_arn, false) +
                       "&RoleSessionName=" + uri_encode(role.session_name, false);
    if (role.external_id) body += "&ExternalId=" + uri_encode(*role.external_id, false);
    return body;
}

std::expected<ExpiringCredentials, std::string> read_sts_answer(std::uint16_t status, std::string_view xml,
                                                                std::string_view what,
                                                                std::chrono::system_clock::time_point now) {
    auto id = xml_text(xml, "AccessKeyId");
    auto secret = xml_text(xml, "SecretAccessKey");
    // Both tests are needed: a 200 answer may still lack keys, and keys under another status are
    // not accepted. The status goes into the message either way.
    if (status != 200 || !id || !secret) {
        auto message = xml_text(xml, "Message");
        return std::unexpected("STS gave no credentials for " + std::string(what) + (message ? ": " + *message : "") +
                               " (status " + std::to_string(status) + ")");
    }
    // The assumed 50 minutes stay below the usual hour, so an answer read at 12:00 counts until
    // 12:50. They also stand when Expiration is present but cannot be parsed.
    ExpiringCredentials out{{*id, *secret, xml_text(xml, "SessionToken")}, now + std::chrono::minutes(50)};
    // Assumed roles last an hour unless the answer says otherwise.
    if (auto expiration = xml_text(xml, "Expiration"))
        if (auto when = parse_utc_time(*expiration)) out.expires = *when;
    return out;
}

std::expected<std::optional<ContainerEndpoint>, std::string> container_endpoint() {
    ContainerEndpoint endpoint;
    if (auto relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
        // env gives no empty strings, so front() has a character to read. The slash keeps the
        // value within the path: without it, `5/x` would turn the host into 169.254.170.25.
        if (relative->front() != '/')
            return std::unexpected(std::string("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not start with /"));
        endpoint.url = "http://169.254.170.2" + *relative;
    } else if (auto full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
        auto host = url_host(*full);
        const bool https = full->starts_with("https://");
        if (!host || (!https && !full->starts_with("http://")))
            return std::unexpected("AWS_CONTAINER_CREDENTIALS_FULL_URI is not an http or https address: " + *full);
        // Plain http would carry the authorization token and the returned keys unencrypted, hence
        // the short list of hosts. With https any host is accepted.
        if (!https && !allowed_container_host(*host))
            return std::unexpected("AWS_CONTAINER_CREDENTIALS_FULL_URI may only use plain http to this machine or the "
                                   "container agent, not to " +
                                   *host);
        endpoint.url = *full;
    } else {
        return std::nullopt;
    }
    // The file wins over the variable and is read on each call, so a token replaced on disk takes
    // effect at the next one. A file that is named but unreadable is an error; the variable is not
    // tried instead.
    if (auto file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
        auto token = base::read_file(*file, 64 * 1024);
        if (!token)
            return std::unexpected("the container authorization token file `" + *file + "` cannot be read (" +
                                   token.error().message + ")");
        endpoint.authorization = std::string(base::trim(*token));
    } else if (auto token = env("AWS_CONTAINER_AUTHORIZATION_TOKEN")) {
        endpoint.authorization = std::string(base::trim(*token));
    }
    // Breaks at either end are already trimmed, so this catches one inside the token. A token that
    // trimming left empty is dropped just below and counts as not given.
    if (endpoint.authorization && !one_line(*endpoint.authorization))
        return std::unexpected(std::string("the container authorization token holds a line break"));
    if (endpoint.authorization && endpoint.authorization->empty()) endpoint.authorization.reset();
    return endpoint;
}

std::expected<ExpiringCredentials, std::string> read_metadata_credentials(std::uint16_t status, std::string_view json,
                                                                          std::string_view what,
                                                                          std::chrono::system_clock::time_point now) {
    const std::string failed = "the " + std::string(what) + " gave no credentials";
    auto doc = detail::read_json(json).value_or(detail::json());
    // The two spellings are joined on the expectation that an answer uses one of them; the absent
    // one adds nothing.
    const std::string message = detail::text_or_empty(detail::member(doc, "message")) +
                                detail::text_or_empty(detail::member(doc, "Message"));
    if (status != 200)
        return std::unexpected(failed + (message.empty() ? "" : ": " + message) + " (status " + std::to_string(status) +
                               ")");
    // The instance metadata service can report a failure in `Code` under status 200, so the status
    // alone does not settle it. An answer without the field passes on to the key check.
    const std::string code = detail::text_or_empty(detail::member(doc, "Code"));
    if (!code.empty() && code != "Success") return std::unexpected(failed + " (" + code + ")");
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto v = detail::text_or_empty(detail::member(doc, name));
        if (v.empty()) return std::nullopt;
        return v;
    };
    auto id = text("AccessKeyId"), secret = text("SecretAccessKey");
    if (!id || !secret) return std::unexpected(failed + ": its answer holds no keys");
    // Without a readable Expiration the keys count for ten minutes: read at 12:00, they are due
    // again at 12:10.
    ExpiringCredentials out{{*id, *secret, text("Token")}, now + std::chrono::minutes(10)};
    if (auto expiration = text("Expiration"))
        if (auto when = parse_utc_time(*expiration)) out.expires = *when;
    return out;
}

// Only the word `true`, in any case and with spaces around it, switches the service off; a value
// such as `1` leaves it on. nullopt means that it must not be asked at all.
std::optional<std::string> instance_metadata_endpoint() {
    auto disabled = env("AWS_EC2_METADATA_DISABLED");
    if (disabled) {
        std::string d(base::trim(*disabled));
        std::ranges::transform(d, d.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (d == "true") return std::nullopt;
    }
    std::string url = env("AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or("http://169.254.169.254");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

} // namespace halvane::aws
