#include "halvane/aws_config.hpp"

#include "base/text.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace halvane::aws {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

using Section = std::map<std::string, std::string>;

// The keys of section `name` of an INI-style AWS file; none when the file or
// the section is missing.
std::optional<Section> read_section(const std::string& path, std::string_view name) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::optional<Section> found;
    bool inside = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = base::trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            inside = base::trim(line.substr(1, line.size() - 2)) == name;
            if (inside && !found) found.emplace();
            continue;
        }
        if (!inside) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        (*found)[std::string(base::trim(line.substr(0, eq)))] = std::string(base::trim(line.substr(eq + 1)));
    }
    return found;
}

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

std::expected<Credentials, std::string> default_credentials() {
    auto key = env("AWS_ACCESS_KEY_ID");
    auto secret = env("AWS_SECRET_ACCESS_KEY");
    if (key && secret) return Credentials{*key, *secret, env("AWS_SESSION_TOKEN")};

    std::string profile = env("AWS_PROFILE").value_or("default");
    std::string home = env("HOME").value_or("");
    std::string credentials_file = env("AWS_SHARED_CREDENTIALS_FILE").value_or(home + "/.aws/credentials");
    std::string config_file = env("AWS_CONFIG_FILE").value_or(home + "/.aws/config");
    if (auto c = from_section(read_section(credentials_file, profile))) return *c;
    if (auto c = from_section(read_section(config_file, profile == "default" ? "default" : "profile " + profile)))
        return *c;
    return std::unexpected("no AWS credentials were found: neither AWS_ACCESS_KEY_ID with AWS_SECRET_ACCESS_KEY "
                           "nor keys for profile `" +
                           profile + "` in `" + credentials_file + "` or `" + config_file + "`");
}

std::optional<WebIdentity> web_identity_from_env() {
    auto file = env("AWS_WEB_IDENTITY_TOKEN_FILE");
    auto role = env("AWS_ROLE_ARN");
    if (!file || !role) return std::nullopt;
    return WebIdentity{*file, *role, env("AWS_ROLE_SESSION_NAME").value_or("tallowin-bedrock")};
}

namespace {
std::string form_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The text of the first <tag>…</tag> in `xml`.
std::optional<std::string> xml_text(std::string_view xml, std::string_view tag) {
    std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    auto a = xml.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    auto b = xml.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(base::trim(xml.substr(a, b - a)));
}
} // namespace

std::expected<std::string, std::string> web_identity_request(const WebIdentity& identity) {
    std::ifstream in(identity.token_file, std::ios::binary);
    if (!in) return std::unexpected("the web identity token file `" + identity.token_file + "` cannot be read");
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    token = std::string(base::trim(token));
    if (token.empty()) return std::unexpected("the web identity token file `" + identity.token_file + "` is empty");
    return "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=" + form_encode(identity.role_arn) +
           "&RoleSessionName=" + form_encode(identity.session_name) + "&WebIdentityToken=" + form_encode(token);
}

std::expected<Credentials, std::string> read_sts_credentials(std::string_view xml) {
    auto key = xml_text(xml, "AccessKeyId");
    auto secret = xml_text(xml, "SecretAccessKey");
    if (!key || !secret) {
        auto message = xml_text(xml, "Message");
        return std::unexpected("STS gave no credentials for the web identity" +
                               (message ? ": " + *message : std::string()));
    }
    return Credentials{*key, *secret, xml_text(xml, "SessionToken")};
}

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
