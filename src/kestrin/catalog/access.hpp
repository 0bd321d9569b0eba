#pragma once
// What the store thread and the catalog share: which catalog, whether it can
// be reached, and what a listing of it came to.

#include "kestrin-runtime/manifest.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::kestrin {

enum class CatalogScope : std::uint8_t { Workspace = 0, Public = 1 };

// "workspace" or "public": the folder prefix and the install record's scope.
[[nodiscard]] std::string_view scope_word(CatalogScope scope);

// Where the catalog is served and who asks.
struct RegistryTarget {
    std::string endpoint;
    std::string token;
    std::string meridel_id;
    friend bool operator==(const RegistryTarget&, const RegistryTarget&) = default;
};

struct NotSignedIn {
    std::uint8_t reason = 0; // the hub's sign-in phase
    friend bool operator==(const NotSignedIn&, const NotSignedIn&) = default;
};
struct Unreachable {
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct Ready {
    RegistryTarget target;
    friend bool operator==(const Ready&, const Ready&) = default;
};
using CatalogAccess = std::variant<NotSignedIn, Unreachable, Ready>;
using CatalogAccessFn = std::function<CatalogAccess()>;

struct CatalogEntry {
    // Read from manifest_json when it is small enough and is one.
    std::optional<kestrin_runtime::Manifest> manifest;
    std::string repository; // what an install asks for
    std::string version;
    std::string manifest_json; // as the catalog sent it
    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The public catalog said it is not set up.
struct NotOffered {
    friend bool operator==(const NotOffered&, const NotOffered&) = default;
};
struct ListFailed {
    std::string sentence;
    friend bool operator==(const ListFailed&, const ListFailed&) = default;
};
struct Listed {
    std::string label;
    std::vector<CatalogEntry> entries; // in the catalog's order
    friend bool operator==(const Listed&, const Listed&) = default;
};

struct CatalogListing {
    CatalogScope scope = CatalogScope::Public;
    std::variant<NotSignedIn, Unreachable, NotOffered, ListFailed, Listed> result;
};

} // namespace tallowin::kestrin
