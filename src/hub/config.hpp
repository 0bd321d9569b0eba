#pragma once
// The hub's settings ([hub]) and the agent service's endpoints ([torvane]),
// read from config.toml and the environment, and the two address rules the
// hub client files things by: a typed address made into a hub URL, and a hub
// URL made into a hub key.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::hub {

// Trimmed, without trailing "/", "https://" in front unless it already begins
// with "http://" or "https://". Plain http stays: refusing to send a token
// over it is the request layer's job, where the host is known.
[[nodiscard]] std::string normalize_hub_url(std::string_view text);

// The lower-cased host with its port: "https://Hub.Example:8443/p" and
// "hub.example:8443" both give "hub.example:8443".
[[nodiscard]] std::string hub_key(std::string_view text);
// hub_key(a) == hub_key(b), without building either.
[[nodiscard]] bool same_hub_key(std::string_view a, std::string_view b);

// The text without any "/" at its end.
[[nodiscard]] constexpr std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// The build's default hub, normalised.
[[nodiscard]] std::string default_hub_url();

struct HubConfig {
    std::string url = default_hub_url();
    std::optional<std::string> meridel;
    std::optional<std::string> grpc_url;

    // What a TALLOWIN_HUB_* variable replaced for this run, as (from the
    // variable, from the file): a save writes the file's value back while the
    // setting still holds the variable's.
    struct EnvShadow {
        std::optional<std::pair<std::string, std::string>> url;
        std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> meridel;
        std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> grpc_url;
        friend bool operator==(const EnvShadow&, const EnvShadow&) = default;
    } env_shadow;

    // Reading never fails and never logs: what cannot be read keeps its default.
    [[nodiscard]] static HubConfig load();
    [[nodiscard]] static HubConfig load_from(const std::optional<std::filesystem::path>& file);

    // Replaces the whole [hub] section; a failure is logged, not returned.
    void save() const;
    void save_to(const std::filesystem::path& file) const;

    // The settings in force; where they came from does not count.
    friend bool operator==(const HubConfig& a, const HubConfig& b) {
        return a.url == b.url && a.meridel == b.meridel && a.grpc_url == b.grpc_url;
    }
};

struct TorvaneSettings {
    std::string rest = "http://localhost:8091";
    std::string grpc = "http://localhost:9091";
    std::optional<std::string> token;
    // The user set the service up; the hub session then does not replace it.
    bool configured = false;

    [[nodiscard]] static TorvaneSettings load();
    [[nodiscard]] static TorvaneSettings load_from(const std::optional<std::filesystem::path>& file);

    friend bool operator==(const TorvaneSettings&, const TorvaneSettings&) = default;
};

} // namespace tallowin::hub
