#pragma once
// A kestrin's `kestrin.json`: the record, its reader, and the "kestrin-abi/1"
// rules that judge it. The reader checks form only; `validate` judges values.

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_runtime {

// The contract this host speaks.
inline constexpr std::string_view kHostAbi = "kestrin-abi/1";
inline constexpr std::int32_t kHostAbiMajor = 1;
inline constexpr std::string_view kRuntimeCoreWasm = "core-wasm";
inline constexpr std::string_view kRuntimeAuthority = "core-wasm+zemlar-authority";

inline constexpr std::uint32_t kDefaultCanvasSide = 480;
inline constexpr std::uint32_t kMaxCanvasSide = 4096;

struct Storage {
    std::optional<std::string> kv;
    std::optional<std::string> fs;
    friend bool operator==(const Storage&, const Storage&) = default;
};

struct CanvasSpec {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::string> aspect;
    // True: the kestrin lays itself out again at the size of its tile (`oa_resize`).
    std::optional<bool> resizable;
    friend bool operator==(const CanvasSpec&, const CanvasSpec&) = default;
};

struct Brand {
    std::optional<std::string> icon;
    std::optional<std::vector<std::string>> assets;
    friend bool operator==(const Brand&, const Brand&) = default;
};

struct Limits {
    std::optional<std::int64_t> max_memory_mb;
    std::optional<std::int64_t> max_fuel;
    friend bool operator==(const Limits&, const Limits&) = default;
};

struct Mount {
    std::string kind;
    std::optional<std::string> label;
    std::optional<std::string> icon;
    std::optional<std::string> title;
    std::optional<std::string> command;
    std::optional<std::string> args;
    std::optional<std::string> desc;
    std::optional<std::int64_t> order;
    friend bool operator==(const Mount&, const Mount&) = default;
};

// Ascending in this order inside every capability set.
enum class Capability : std::uint8_t {
    Canvas,
    Image,
    InputKeyboard,
    InputPointer,
    InputGamepad,
    Audio,
    Randomness,
    Wallclock,
    StorageKv,
    StorageFs,
    HostCall,
    ServerLogic,
    Realtime,
    Ai,
    PostMessage,
    Notify,
    OpenUrl,
    SetEmbed,
};
inline constexpr std::size_t kCapabilityCount = 18;

// "CANVAS", "HOST_CALL", ...
[[nodiscard]] std::string_view capability_name(Capability c);
// Trims Unicode white space, upper-cases with the full Unicode mapping and
// matches a name exactly: " canvas " and "host_call" read, "HOST-CALL" does not.
[[nodiscard]] std::optional<Capability> parse_capability(std::string_view name);

enum class MountKind : std::uint8_t { Embed, Nav, Route, Settings, Slash, Pin };
enum class StorageScope : std::uint8_t { Install, User, Room };
// Trimmed and lower-cased before matching: " ROOM " and "Install" read.
[[nodiscard]] std::optional<MountKind> parse_mount_kind(std::string_view word);
[[nodiscard]] std::optional<StorageScope> parse_storage_scope(std::string_view word);

// What the rules read out of a manifest's raw `serverModule`.
struct ServerModule {
    std::string entry = "oa_server_init";
    std::vector<std::string> verbs;
    std::string state_scope = "install";
};

struct CanvasSize {
    std::uint32_t width = kDefaultCanvasSide;
    std::uint32_t height = kDefaultCanvasSide;
    friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

struct Manifest {
    std::string slug;
    std::string version;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::string abi_version{kHostAbi};
    std::optional<std::string> runtime_kind;
    std::vector<std::string> capabilities;
    std::optional<std::vector<std::string>> host_calls;
    std::optional<std::vector<std::string>> image_hosts;
    std::optional<Storage> storage;
    std::optional<CanvasSpec> canvas;
    std::optional<Brand> brand;
    std::optional<Limits> limits;
    std::optional<std::vector<Mount>> mounts;
    std::optional<base::json::Value> server_module; // any JSON value but null, unread

    // Reads one manifest: strict JSON, listed keys in their own kinds, no key
    // twice, only white space after it. The error is the JSON reader's fault
    // with " at line L column C". The bytes form also insists on UTF-8 (the
    // text form does too: both go through one reader).
    [[nodiscard]] static base::Result<Manifest> from_json(std::string_view text);
    [[nodiscard]] static base::Result<Manifest> from_json(std::span<const std::uint8_t> bytes);

    // The declared capabilities that name one, sorted, each once.
    [[nodiscard]] std::vector<Capability> capability_set() const;
    // Every rule's problem sentence, in rule order; empty when valid.
    [[nodiscard]] std::vector<std::string> validate() const;
    [[nodiscard]] CanvasSize canvas_size() const;
    // The canvas may take its tile's size; without that its size is canvas_size().
    [[nodiscard]] bool canvas_resizable() const;
    [[nodiscard]] bool needs_server() const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Problems joined the way every caller shows them.
[[nodiscard]] std::string join_problems(const std::vector<std::string>& problems);

namespace abi {
// The number after the last slash ("kestrin-abi/1" → 1), blanks around it
// allowed; nothing when it is not a 32-bit decimal integer.
[[nodiscard]] std::optional<std::int32_t> major_version(std::string_view contract);
} // namespace abi

} // namespace kestrin_runtime
