#pragma once
// Import and export names: their syntax, strong uniqueness, and the matching of
// versioned interface names (a guest's `wasi:cli/environment@0.2.0` is served by
// a host's 0.2.12).

#include <optional>
#include <string>
#include <string_view>

namespace wasm::component {

struct Semver {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    bool operator==(const Semver&) const = default;
};
[[nodiscard]] std::optional<Semver> parse_semver(std::string_view text);

// `ns:pkg/iface@1.2.3` split into its parts; nullopt for a plain name.
struct InterfaceName {
    std::string ns, package, interface;
    std::optional<Semver> version;
    std::string version_text;
};
[[nodiscard]] std::optional<InterfaceName> parse_interface_name(std::string_view name);

// Whether `label` is kebab case as component names require.
[[nodiscard]] bool valid_label(std::string_view label);

// The error sentence for a malformed import or export name, or empty when it is fine.
[[nodiscard]] std::string check_extern_name(std::string_view name);

// The key under which names must be strongly unique within one scope.
[[nodiscard]] std::string uniqueness_key(std::string_view name);

// The resource a `[constructor]r`, `[method]r.f` or `[static]r.f` name refers to.
[[nodiscard]] std::optional<std::string_view> annotated_resource(std::string_view name);

// The name with its version reduced to the part semver-compatible versions share:
// `wasi:cli/environment@0.2.12` -> `wasi:cli/environment@0.2`; other names unchanged.
[[nodiscard]] std::string canonical_interface_name(std::string_view name);

// Whether an import named `wanted` is served by something offered as `offered`:
// equal names, or the same interface at semver-compatible versions.
[[nodiscard]] bool names_match(std::string_view wanted, std::string_view offered);

} // namespace wasm::component
