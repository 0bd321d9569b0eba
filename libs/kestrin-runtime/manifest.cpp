/*
 * Maps the JSON text of a manifest onto the Manifest record and turns its free-text words into
 * enum values. The Record specialisations tell base::json which key fills which member; both
 * from_json forms end in that one reader, which leaves words such as capability names as plain
 * strings. The parse functions read such words through name tables indexed by enum value, so an
 * unknown capability survives reading and is simply not matched afterwards.
 */
#include "kestrin-runtime/manifest.hpp"

#include "base/text.hpp"
#include "kestrin-runtime/text.hpp"

#include <array>

namespace json = base::json;
using kestrin_runtime::Brand;
using kestrin_runtime::CanvasSpec;
using kestrin_runtime::Limits;
using kestrin_runtime::Manifest;
using kestrin_runtime::Mount;
using kestrin_runtime::Storage;

// Every member that is not optional carries `Default`: the reader requires no
// key, and an absent one keeps the default manifest's value.
template <> struct base::json::Record<Storage> {
    static constexpr std::string_view name = "Storage";
    static constexpr auto fields = std::tuple{
        json::field("kv", &Storage::kv),
        json::field("fs", &Storage::fs),
    };
};

// A canvas object without "width" or "height" keeps 0 for it, and stays distinct from a manifest
// with no canvas at all, where the optional is unset.
template <> struct base::json::Record<CanvasSpec> {
    static constexpr std::string_view name = "CanvasSpec";
    static constexpr auto fields = std::tuple{
        json::field("width", &CanvasSpec::width, json::Default),
        json::field("height", &CanvasSpec::height, json::Default),
        json::field("aspect", &CanvasSpec::aspect),
        json::field("resizable", &CanvasSpec::resizable),
    };
};

template <> struct base::json::Record<Brand> {
    static constexpr std::string_view name = "Brand";
    static constexpr auto fields = std::tuple{
        json::field("icon", &Brand::icon),
        json::field("assets", &Brand::assets),
    };
};

template <> struct base::json::Record<Limits> {
    static constexpr std::string_view name = "Limits";
    static constexpr auto fields = std::tuple{
        json::field("maxMemoryMb", &Limits::max_memory_mb),
        json::field("maxFuel", &Limits::max_fuel),
    };
};

template <> struct base::json::Record<Mount> {
    static constexpr std::string_view name = "Mount";
    static constexpr auto fields = std::tuple{
        json::field("kind", &Mount::kind, json::Default),
        json::field("label", &Mount::label),
        json::field("icon", &Mount::icon),
        json::field("title", &Mount::title),
        json::field("command", &Mount::command),
        json::field("args", &Mount::args),
        json::field("desc", &Mount::desc),
        json::field("order", &Mount::order),
    };
};

template <> struct base::json::Record<Manifest> {
    static constexpr std::string_view name = "Manifest";
    // An absent "abiVersion" leaves kHostAbi in place, so such a manifest counts as written for
    // this host's contract, while an absent "slug" or "title" reads as empty text that callers
    // have to handle.
    static constexpr auto fields = std::tuple{
        json::field("slug", &Manifest::slug, json::Default),
        json::field("version", &Manifest::version, json::Default),
        json::field("title", &Manifest::title, json::Default),
        json::field("description", &Manifest::description),
        json::field("author", &Manifest::author),
        json::field("abiVersion", &Manifest::abi_version, json::Default),
        json::field("runtimeKind", &Manifest::runtime_kind),
        json::field("capabilities", &Manifest::capabilities, json::Default),
        json::field("hostCalls", &Manifest::host_calls),
        json::field("imageHosts", &Manifest::image_hosts),
        json::field("storage", &Manifest::storage),
        json::field("canvas", &Manifest::canvas),
        json::field("brand", &Manifest::brand),
        json::field("limits", &Manifest::limits),
        json::field("mounts", &Manifest::mounts),
        json::field("serverModule", &Manifest::server_module),
    };
};

namespace kestrin_runtime {

namespace {

// Entry i is the spelling of the Capability with value i: STORAGE_KV at index 8 is StorageKv. A
// new enumerator needs its name at the same position and kCapabilityCount raised, or lookups in
// both directions go wrong.
constexpr std::array<std::string_view, kCapabilityCount> kCapabilityNames{
    "CANVAS",     "IMAGE",     "INPUT_KEYBOARD", "INPUT_POINTER", "INPUT_GAMEPAD", "AUDIO",
    "RANDOMNESS", "WALLCLOCK", "STORAGE_KV",     "STORAGE_FS",    "HOST_CALL",     "SERVER_LOGIC",
    "REALTIME",   "AI",        "POST_MESSAGE",   "NOTIFY",        "OPEN_URL",      "SET_EMBED",
};
// Both word lists follow the order of their enums, and are lower case because parse_lower_word
// lowers its input before comparing.
constexpr std::array<std::string_view, 6> kMountKindNames{"embed", "nav", "route", "settings", "slash", "pin"};
constexpr std::array<std::string_view, 3> kStorageScopeNames{"install", "user", "room"};

template <class E, std::size_t N>
std::optional<E> find_word(const std::array<std::string_view, N>& names, std::string_view word) {
    // The index of the match becomes the enum value, so "room" at index 2 gives
    // StorageScope::Room.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == word) return static_cast<E>(i);
    return std::nullopt;
}

template <class E, std::size_t N>
std::optional<E> parse_lower_word(const std::array<std::string_view, N>& names, std::string_view word) {
    auto lower = text::ascii_lower(base::trim(word));
    if (!lower) return std::nullopt;
    return find_word<E>(names, *lower);
}

} // namespace

std::string_view capability_name(Capability c) { return kCapabilityNames[static_cast<std::size_t>(c)]; }

std::optional<Capability> parse_capability(std::string_view name) {
    // The table is upper case, hence the other direction from parse_lower_word; a text that
    // ascii_upper gives no result for names no capability.
    auto upper = text::ascii_upper(base::trim(name));
    if (!upper) return std::nullopt;
    return find_word<Capability>(kCapabilityNames, *upper);
}

std::optional<MountKind> parse_mount_kind(std::string_view word) {
    return parse_lower_word<MountKind>(kMountKindNames, word);
}

std::optional<StorageScope> parse_storage_scope(std::string_view word) {
    return parse_lower_word<StorageScope>(kStorageScopeNames, word);
}

base::Result<Manifest> Manifest::from_json(std::string_view text) { return json::from_text<Manifest>(text); }

base::Result<Manifest> Manifest::from_json(std::span<const std::uint8_t> bytes) {
    // The reader refuses invalid UTF-8 anywhere in the text, so the texts the
    // record keeps are valid as well.
    return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Marks each recognised name in a flag array and then walks the flags in enum order, which sorts
// and removes duplicates in one go. The names "host_call", " CANVAS " and "canvas" set flags 10
// and 0 and give Canvas, HostCall. Unknown names are skipped without a word.
std::vector<Capability> Manifest::capability_set() const {
    std::array<bool, kCapabilityCount> has{};
    for (const std::string& name : capabilities)
        if (auto c = parse_capability(name)) has[static_cast<std::size_t>(*c)] = true;
    std::vector<Capability> out;
    for (std::size_t i = 0; i < kCapabilityCount; ++i)
        if (has[i]) out.push_back(static_cast<Capability>(i));
    return out;
}

std::string join_problems(const std::vector<std::string>& problems) {
    std::string out;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        // The separator goes before every entry but the first, so one problem stands alone and
        // none gives empty text.
        if (i > 0) out += "; ";
        out += problems[i];
    }
    return out;
}

} // namespace kestrin_runtime
