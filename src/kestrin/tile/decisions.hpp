#pragma once
// What happens when a build of a kestrin reaches a tile: refuse it, run it
// under a grant the user gave before, or ask first. The consent sheet's
// contents and the grant kept when the user agrees are worked out here.
// Pure functions of their arguments.

#include "kestrin/host/origin.hpp"
#include "kestrin/host/records.hpp"

#include "kestrin-runtime/manifest.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::kestrin::tile {

using kestrin_runtime::Capability;

inline constexpr std::string_view kServerRefusal =
    "this kestrin keeps its rules on a server and only runs inside a workspace";

// Where a build came from.
struct FolderSource {
    std::filesystem::path path;
    KestrinOrigin origin = KestrinOrigin::Local;
};
struct WorkspaceSource {
    std::string name;
};
using KestrinSource = std::variant<FolderSource, WorkspaceSource>;

// "folder:<path as written>" or "host:<name>": what ties a build to its grants.
[[nodiscard]] std::string source_key(const KestrinSource& source);

// Everything a manifest asks for.
struct KestrinAsks {
    std::vector<Capability> capabilities; // capability order
    std::set<std::string> host_calls;     // as written
    std::set<std::string> image_hosts;    // lower-cased
};
[[nodiscard]] KestrinAsks asks_of(const kestrin_runtime::Manifest& manifest);

// What a running build may use.
struct GrantedAsks {
    std::vector<Capability> capabilities;
    std::set<std::string> host_calls;
    [[nodiscard]] bool has(Capability c) const;
    friend bool operator==(const GrantedAsks&, const GrantedAsks&) = default;
};
[[nodiscard]] GrantedAsks granted_of(const KestrinAsks& asks);

struct CapabilityRow {
    Capability capability{};
    std::string_view sentence;
    bool supported = false;
    std::optional<std::string_view> note;
    friend bool operator==(const CapabilityRow&, const CapabilityRow&) = default;
};
// The fixed row of a capability.
[[nodiscard]] const CapabilityRow& capability_row(Capability c);

struct HostCallRow {
    std::string call;
    std::string sentence;
    bool available = false;
    friend bool operator==(const HostCallRow&, const HostCallRow&) = default;
};

struct ConsentAsk {
    std::string title;
    std::string version;
    std::string origin;
    std::string from;
    std::optional<std::string> author;
    std::vector<CapabilityRow> capability_rows;
    std::vector<HostCallRow> host_call_rows;
    GrantedAsks asks;
    GrantRecord grant;
    friend bool operator==(const ConsentAsk&, const ConsentAsk&) = default;
};

// The text whose SHA-256 is a grant's digest.
[[nodiscard]] std::string consent_text(const KestrinAsks& asks);

struct Granted {
    GrantedAsks asks;
};
struct Ask {
    std::shared_ptr<const ConsentAsk> ask;
};
struct Refused {
    std::string reason;
};
using OpenOutcome = std::variant<Granted, Ask, Refused>;

// The decision for one build.
[[nodiscard]] OpenOutcome open(std::span<const GrantRecord> grants, const KestrinSource& source,
                               const kestrin_runtime::Manifest& manifest);

} // namespace tallowin::kestrin::tile
