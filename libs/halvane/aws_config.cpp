/*
 * Turns environment variables and the two INI-style AWS files into key pairs, sign-on settings,
 * service endpoints and STS form bodies, and reads the cached logins and portal answers that go
 * with them. No request is sent here: a caller gets a URL, path or body to send and hands the
 * status and text of the answer back for parsing. The profile lookups all go through read_section,
 * which opens the file again on each call, so no state is kept and an edited file counts from the
 * next call on. A lookup that finds nothing set up gives nullopt, while a setup that is present
 * but unusable gives an error sentence.
 */
#include "halvane/aws_config.hpp"
#include "halvane/aws_sources.hpp"
#include "halvane/json_util.hpp"

#include "base/files.hpp"
#include "base/sha1.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace halvane::aws {

// Because an empty value counts as unset, the value_or fallbacks below also cover it:
// `AWS_PROFILE=` selects "default", and an empty AWS_ENDPOINT_URL does not produce an empty
// address. The value is copied, since a later change to the environment may invalidate the pointer
// getenv returns.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

namespace {

using Section = std::map<std::string, std::string>;

// Without HOME the default becomes `/.aws/config`, counted from the root directory.
std::string config_file_path() {
    return env("AWS_CONFIG_FILE").value_or(env("HOME").value_or("") + "/.aws/config");
}

std::string credentials_file_path() {
    return env("AWS_SHARED_CREDENTIALS_FILE").value_or(env("HOME").value_or("") + "/.aws/credentials");
}

// The keys of section `name` of an INI-style AWS file, read as the AWS SDKs
// read them: key names in any case, an indented line belonging to the key
// above it (a sub-setting, not a key of the section) and a key with an empty
// value left out. `also` is a second spelling of the section (`[profile
// default]` for `[default]`). None when the file or the section is missing.
std::optional<Section> read_section(const std::string& path, std::string_view name, std::string_view also = {}) {
    // A file that cannot be opened, for whatever reason, looks to the caller just like one without
    // the section.
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::optional<Section> found;
    bool inside = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = base::trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Headers are tested on the trimmed line and before the indentation check, so an indented
        // header still switches sections. As the two brackets differ, a match has at least two
        // characters and the length minus 2 cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            std::string_view title = base::trim(line.substr(1, line.size() - 2));
            inside = title == name || (!also.empty() && title == also);
            // The map is made once, at the first matching header. A section that occurs twice, or
            // under both spellings, is therefore merged, with later lines replacing earlier ones,
            // and a section without keys gives an empty map rather than nullopt.
            if (inside && !found) found.emplace();
            continue;
        }
        // Indentation can only be seen on `raw`, since `line` is already trimmed. Blank lines were
        // skipped above, so front() has a character to read, and `inside` being true means `found`
        // holds a map for the code below.
        if (!inside || raw.front() == ' ' || raw.front() == '\t') continue;
        // Only the first `=` separates, so a secret such as `ab=cd` keeps its own.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(base::trim(line.substr(0, eq)));
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value(base::trim(line.substr(eq + 1)));
        // An empty value also cancels an earlier one: `region = x` followed by `region =` leaves
        // the section without that key.
        if (value.empty())
            found->erase(key);
        else
            (*found)[key] = std::move(value);
    }
    return found;
}

// Half a pair counts as none, which lets profile_file_keys move on to the next file instead of
// mixing two. The names are looked up in lower case because read_section stores them that way; the
// session token is optional.
std::optional<Credentials> from_section(const std::optional<Section>& s) {
    if (!s) return std::nullopt;
    auto key = s->find("aws_access_key_id");
    auto secret = s->find("aws_secret_access_key");
    if (key == s->end() || secret == s->end()) return std::nullopt;
    Credentials c{key->second, secret->second, std::nullopt};
    if (auto token = s->find("aws_session_token"); token != s->end()) c.session_token = token->second;
    return c;
}

} // namespace

// Applies the same test as the first branch of default_credentials, so the two must change
// together.
bool environment_has_keys() { return env("AWS_ACCESS_KEY_ID") && env("AWS_SECRET_ACCESS_KEY"); }

std::optional<Credentials> profile_file_keys(std::string_view profile) {
    // A key pair comes whole from one file, the credentials file first.
    const std::string name(profile);
    if (auto c = from_section(read_section(credentials_file_path(), name))) return *c;
    // The config file titles its sections `profile NAME`, with plain `default` as the exception.
    // For `dev` both arguments are `profile dev`; for `default` they are `default` and `profile
    // default`.
    return from_section(read_section(config_file_path(), name == "default" ? "default" : "profile " + name,
                                     "profile " + name));
}

std::expected<Credentials, std::string> default_credentials() {
    // The environment counts only as a whole pair. With just one of the two variables set, both
    // are ignored along with AWS_SESSION_TOKEN, and the files are searched.
    auto key = env("AWS_ACCESS_KEY_ID");
    auto secret = env("AWS_SECRET_ACCESS_KEY");
    if (key && secret) return Credentials{*key, *secret, env("AWS_SESSION_TOKEN")};

    std::string profile = env("AWS_PROFILE").value_or("default");
    if (auto c = profile_file_keys(profile)) return *c;
    std::string credentials_file = credentials_file_path();
    std::string config_file = config_file_path();
    return std::unexpected("no AWS credentials were found: neither AWS_ACCESS_KEY_ID with AWS_SECRET_ACCESS_KEY "
                           "nor keys for profile `" +
                           profile + "` in `" + credentials_file + "` or `" + config_file + "`");
}

// Only the names are gathered here. The token file is opened by web_identity_request on every
// call, so a token that the platform has replaced in the meantime is picked up.
std::optional<WebIdentity> web_identity_from_env() {
    auto file = env("AWS_WEB_IDENTITY_TOKEN_FILE");
    auto role = env("AWS_ROLE_ARN");
    if (!file || !role) return std::nullopt;
    return WebIdentity{*file, *role, env("AWS_ROLE_SESSION_NAME").value_or("tallowin-bedrock")};
}

std::expected<std::string, std::string> web_identity_request(const WebIdentity& identity) {
    std::ifstream in(identity.token_file, std::ios::binary);
    if (!in) return std::unexpected("the web identity token file `" + identity.token_file + "` cannot be read");
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A line break at the end of the file would otherwise be encoded as part of the token.
    // Trimming first also makes a file of nothing but white space count as empty.
    token = std::string(base::trim(token));
    if (token.empty()) return std::unexpected("the web identity token file `" + identity.token_file + "` is empty");
    return "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=" + uri_encode(identity.role_arn, false) +
           "&RoleSessionName=" + uri_encode(identity.session_name, false) + "&WebIdentityToken=" + uri_encode(token, false);
}

namespace {

std::optional<std::string> key(const Section& s, const char* name) {
    auto it = s.find(name);
    if (it == s.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::string login_again(const SsoProfile& sso) {
    return "run `aws sso login --profile " + sso.profile + "` and try again";
}

// The "message" of a JSON error answer, if it has one.
std::optional<std::string> json_message(std::string_view body) {
    // A body that is not JSON becomes a null value here and gives nullopt, so a plain-text or HTML
    // error page leaves the caller with just the status to report.
    auto j = detail::read_json(body).value_or(nlohmann::json());
    if (!j.is_object()) return std::nullopt;
    for (const char* name : {"message", "Message"})
        if (auto it = j.find(name); it != j.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

} // namespace

// "2026-03-01T12:00:00Z", with optional fractional seconds and "Z", "UTC" or
// a "+hh:mm" offset, as the AWS tools write expiry times.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text) {
    // `%n` stores how many characters were read and is not counted in the result, hence the
    // comparison with 6. For `2026-03-01T12:00:00Z` it stores 19, which leaves `Z` as the rest.
    std::tm tm{};
    int consumed = 0;
    const std::string s(text);
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    // The fraction is dropped, so the result is at most a second earlier than the text says and
    // not later, the careful side for an expiry time.
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    long offset = 0;
    // A zone is required: a time without one is refused rather than taken as local time or UTC.
    if (rest == "Z" || rest == "UTC") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int h = 0, m = 0;
        if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &h, &m) != 2) return std::nullopt;
        // The offset says how far the written time is ahead of UTC, so it is subtracted at the
        // end: `12:00:00+02:00` gives 7200 seconds and becomes 10:00:00 UTC.
        offset = (rest[0] == '+' ? 1 : -1) * (h * 3600L + m * 60L);
    } else {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-03 is stored as 126 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, where mktime would apply the machine's own time zone. Its
    // error value -1 is also the second before 1970, which is therefore refused too.
    const std::time_t t = ::timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t - offset);
}

std::string chosen_profile() { return env("AWS_PROFILE").value_or("default"); }

// Merges the two files key by key, the credentials file winning where both have a key. In the
// merged map an access key ID and its secret may stem from different files, so it serves for
// settings such as role_arn; key pairs are read with profile_file_keys.
std::optional<std::map<std::string, std::string>> profile_keys(std::string_view profile) {
    const std::string name(profile);
    auto keys = read_section(config_file_path(), name == "default" ? "default" : "profile " + name, "profile " + name);
    auto secrets = read_section(credentials_file_path(), name);
    if (!secrets) return keys;
    if (!keys) return secrets;
    for (auto& [k, v] : *secrets) (*keys)[k] = v;
    return keys;
}

std::expected<std::optional<SsoProfile>, std::string> sso_profile() { return sso_profile(chosen_profile()); }

std::expected<std::optional<SsoProfile>, std::string> sso_profile(std::string_view name) {
    const std::string profile(name);
    const std::string file = config_file_path();
    auto section = read_section(file, profile == "default" ? "default" : "profile " + profile, "profile " + profile);
    if (!section) return std::nullopt;
    const auto session = key(*section, "sso_session");
    // sso_region on its own does not make this a sign-on profile. Any of the other four keys does,
    // and from there on whatever is lacking is an error instead of nullopt.
    if (!session && !key(*section, "sso_start_url") && !key(*section, "sso_account_id") &&
        !key(*section, "sso_role_name"))
        return std::nullopt;

    SsoProfile sso{profile, session, {}, {}, key(*section, "sso_account_id").value_or(""),
                   key(*section, "sso_role_name").value_or("")};
    // `where` points at the section that supplies the start URL and region: the profile's own or
    // the session's. `session_section` is declared outside the branch so that the pointer stays
    // valid after it. Account and role come from the profile in both forms.
    const Section* where = &*section;
    std::optional<Section> session_section;
    if (session) {
        session_section = read_section(file, "sso-session " + *session);
        if (!session_section)
            return std::unexpected("profile `" + profile + "` uses sso_session `" + *session + "`, but `" + file +
                                   "` has no [sso-session " + *session + "] section");
        // A profile may repeat the session's URL and region, but not differ from them.
        for (const char* name : {"sso_start_url", "sso_region"}) {
            auto mine = key(*section, name), theirs = key(*session_section, name);
            if (mine && theirs && *mine != *theirs)
                return std::unexpected("profile `" + profile + "` and sso-session `" + *session + "` in `" + file +
                                       "` give different values for " + name);
        }
        where = &*session_section;
    }
    sso.start_url = key(*where, "sso_start_url").value_or("");
    sso.region = key(*where, "sso_region").value_or("");
    // All gaps are collected before failing, so one message names them together, for example
    // `sso_region, sso_role_name`.
    std::string missing;
    for (auto [name, value] : {std::pair{"sso_start_url", &sso.start_url}, {"sso_region", &sso.region},
                               {"sso_account_id", &sso.account_id}, {"sso_role_name", &sso.role_name}})
        if (value->empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (!missing.empty())
        return std::unexpected("profile `" + profile + "` in `" + file + "` is set up for single sign-on but lacks " +
                               missing);
    return sso;
}

// The hash covers the exact text, as the login is found by file name alone. A start URL with an
// added `/` leads to a different file.
std::string sso_token_file(const SsoProfile& sso) {
    return env("HOME").value_or("") + "/.aws/sso/cache/" + base::sha1_hex(sso.session ? *sso.session : sso.start_url) +
           ".json";
}

std::expected<std::string, std::string> read_sso_token(const SsoProfile& sso,
                                                       std::chrono::system_clock::time_point now) {
    const std::string file = sso_token_file(sso);
    auto text = base::read_file(file, 1 << 20);
    if (!text) {
        if (text.error().code == base::kNotFound)
            return std::unexpected("no single sign-on login is cached for profile `" + sso.profile + "` (`" + file +
                                   "` does not exist): " + login_again(sso));
        return std::unexpected("the single sign-on login of profile `" + sso.profile + "` cannot be read (" +
                               text.error().message + "): " + login_again(sso));
    }
    // Text that is not JSON becomes null, for which `field` finds nothing, so a broken file and
    // one lacking a field end in the same message below.
    auto j = detail::read_json(*text).value_or(nlohmann::json());
    const auto field = [&](const char* name) -> std::optional<std::string> {
        if (!j.is_object()) return std::nullopt;
        auto it = j.find(name);
        if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    auto token = field("accessToken");
    auto expires_text = field("expiresAt");
    auto expires = expires_text ? parse_utc_time(*expires_text) : std::nullopt;
    if (!token || !expires)
        return std::unexpected("the single sign-on login cached in `" + file + "` for profile `" + sso.profile +
                               "` is damaged (no access token or expiry time): " + login_again(sso));
    // A login that ends exactly at `now` counts as expired.
    if (*expires <= now)
        return std::unexpected("the single sign-on login of profile `" + sso.profile + "` expired at " +
                               *expires_text + ": " + login_again(sso));
    return *token;
}

// The region matters only when neither variable is set. Trailing slashes go because the path from
// sso_role_credentials_path starts with one, and joining the two would double it.
std::string sso_portal_endpoint(std::string_view region) {
    std::string url = env("AWS_ENDPOINT_URL_SSO")
                          .value_or(env("AWS_ENDPOINT_URL").value_or("https://portal.sso." + std::string(region) +
                                                                     ".amazonaws.com"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string sso_role_credentials_path(const SsoProfile& sso) {
    return "/federation/credentials?account_id=" + uri_encode(sso.account_id, false) +
           "&role_name=" + uri_encode(sso.role_name, false);
}

std::expected<ExpiringCredentials, std::string> read_sso_role_credentials(const SsoProfile& sso, std::uint16_t status,
                                                                          std::string_view json) {
    const std::string said = json_message(json).value_or("");
    // Handled apart from other failures because the remedy is a new login, not a different role or
    // account.
    if (status == 401)
        return std::unexpected("the single sign-on portal did not accept the cached login of profile `" + sso.profile +
                               "` (it has expired or was signed out): " + login_again(sso));
    const std::string failed = "the single sign-on portal gave no credentials for role `" + sso.role_name +
                               "` in account " + sso.account_id + " (profile `" + sso.profile + "`)";
    if (status != 200)
        return std::unexpected(failed + (said.empty() ? "" : ": " + said) + " (status " + std::to_string(status) + ")");
    auto j = detail::read_json(json).value_or(nlohmann::json());
    // Points into `j`, so it must not be used beyond the lifetime of that document.
    const nlohmann::json* role = nullptr;
    if (j.is_object())
        if (auto it = j.find("roleCredentials"); it != j.end() && it->is_object()) role = &*it;
    const auto text = [&](const char* name) -> std::optional<std::string> {
        if (!role) return std::nullopt;
        auto it = role->find(name);
        if (it == role->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    auto key_id = text("accessKeyId"), secret = text("secretAccessKey");
    if (!key_id || !secret) return std::unexpected(failed + ": its answer holds no keys");
    // `role` is not null from here on, since without it `text` finds no keys and the function has
    // returned. Starting `expires` at the present makes the keys count as expired at once unless
    // the answer has a time: 1772366400000 stands for 2026-03-01T12:00:00Z.
    ExpiringCredentials out{{*key_id, *secret, text("sessionToken")}, std::chrono::system_clock::now()};
    // Milliseconds since 1970; without it the keys are used once and fetched again.
    if (auto it = role->find("expiration"); it != role->end() && it->is_number())
        out.expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(it->get<std::int64_t>()));
    return out;
}

// The variable for this one service wins over the general one, so STS can be pointed elsewhere
// while other services keep AWS_ENDPOINT_URL.
std::string sts_endpoint(std::string_view region) {
    std::string url = env("AWS_ENDPOINT_URL_STS")
                          .value_or(env("AWS_ENDPOINT_URL").value_or("https://sts." + std::string(region) + ".amazonaws.com"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string bedrock_runtime_endpoint(std::string_view region) {
    std::string url = env("AWS_ENDPOINT_URL_BEDROCK_RUNTIME")
                          .value_or(env("AWS_ENDPOINT_URL")
                                        .value_or("https://bedrock-runtime." + std::string(region) + ".amazonaws.com"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

} // namespace halvane::aws
