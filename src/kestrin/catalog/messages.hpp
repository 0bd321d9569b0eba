#pragma once
// The kestrin registry's messages as the client keeps them, and their
// Protocol Buffers encoding. A reply that does not decode says which message
// and field it broke at ("PullKestrinResponse.wasm_digest: invalid UTF-8").

#include "kestrin/catalog/access.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::kestrin::catalog {

struct AvailableKestrin {
    std::string repository;
    std::string name;
    std::string registry_slug;
    std::string version;
    std::vector<std::string> versions;
    std::string manifest_json;
    std::string published_at;
    friend bool operator==(const AvailableKestrin&, const AvailableKestrin&) = default;
};

struct KestrinList {
    std::vector<AvailableKestrin> kestrins;
    std::string catalog_label;
    bool configured = false;
    friend bool operator==(const KestrinList&, const KestrinList&) = default;
};

struct PulledKestrin {
    std::string repository;
    std::string reference;
    std::string manifest_digest;
    std::vector<std::uint8_t> config; // kestrin.json
    std::string config_digest;
    std::vector<std::uint8_t> wasm;
    std::string wasm_digest;
    std::vector<std::uint8_t> server_wasm;
    std::string server_wasm_digest;
    friend bool operator==(const PulledKestrin&, const PulledKestrin&) = default;
};

// The scope as the wire carries it: 1 the Meridel's catalog, 2 the public one.
[[nodiscard]] constexpr std::uint32_t wire_scope(CatalogScope scope) { return static_cast<std::uint32_t>(scope) + 1; }

[[nodiscard]] std::string encode_list_request(CatalogScope scope);
[[nodiscard]] std::string encode_pull_request(CatalogScope scope, std::string_view repository);

[[nodiscard]] std::expected<KestrinList, std::string> decode_list(std::string_view bytes);
[[nodiscard]] std::expected<PulledKestrin, std::string> decode_pull(std::string_view bytes);

} // namespace tallowin::kestrin::catalog
