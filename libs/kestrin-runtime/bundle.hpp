#pragma once
// A kestrin as the engine receives it: its validated manifest, the bytes of its
// core module with their "sha256:" digest, where it came from and where its
// assets are. Built from a folder on disk or from pieces pulled from the
// registry; every refusal is one sentence for the user.

#include "base/error.hpp"
#include "kestrin-runtime/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace kestrin_runtime {

// Every limit is inclusive.
inline constexpr std::size_t kMaxManifestBytes = 256 * 1024;
inline constexpr std::size_t kMaxModuleBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxAssets = 256;
inline constexpr std::size_t kMaxAssetBytes = 32 * 1024 * 1024; // all assets handed over in memory, together

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
using AssetMap = std::map<std::string, SharedBytes>;

struct BundleSource {
    struct Folder {
        std::filesystem::path path; // canonical, or as passed when it has none
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    struct Registry {
        std::string reference;
        friend bool operator==(const Registry&, const Registry&) = default;
    };
    std::variant<Folder, Registry> where;
    friend bool operator==(const BundleSource&, const BundleSource&) = default;
};

struct BundleAssets {
    // The `assets` sub-folder, not resolved and not walked: a kestrin loads a
    // plain file name directly inside it.
    struct Folder {
        std::filesystem::path path;
    };
    // Assets handed over in memory, by their exact names.
    struct Files {
        std::shared_ptr<const AssetMap> files;
    };
    std::variant<Folder, Files> where;
};

struct BundleError {
    struct DigestMismatch {
        std::string expected; // as passed in
        std::string got;
    };
    struct Refused {
        std::string sentence;
    };
    std::variant<DigestMismatch, Refused> what;

    [[nodiscard]] std::string text() const;
};

// Immutable once built; copies share the module and asset bytes.
struct Bundle {
    Manifest manifest;
    std::string module_digest;
    BundleSource source;
    std::optional<BundleAssets> assets;
    SharedBytes module;

    // A kestrin folder, its `kestrin.json`, or a `.wasm` file beside one.
    [[nodiscard]] static base::Result<Bundle> open(const std::filesystem::path& path);
    // With `module_path`, that file is the module instead of the one found.
    [[nodiscard]] static base::Result<Bundle> from_folder(const std::filesystem::path& folder,
                                                          const std::optional<std::filesystem::path>& module_path = {});
    // A pulled kestrin: the module must have the expected digest (any letter case).
    [[nodiscard]] static std::expected<Bundle, BundleError>
    from_parts(std::span<const std::uint8_t> manifest, Bytes module, std::map<std::string, Bytes> assets,
               std::string_view expected_digest, BundleSource source);
};

namespace bundle {

// `<slug>.wasm`, then `dist/<slug>.wasm`, then the one `.wasm` file directly
// in the folder. Only files that resolve inside the folder count.
[[nodiscard]] base::Result<std::filesystem::path> find_module(const std::filesystem::path& folder,
                                                              std::string_view slug);
// The `assets` sub-folder; nothing when there is none; a refusal when it is a link.
[[nodiscard]] base::Result<std::optional<std::filesystem::path>> assets_folder(const std::filesystem::path& folder);
// A regular file of at most `cap` bytes; never reads more than cap + 1 bytes.
// `what` names the file in the size refusal ("the manifest").
[[nodiscard]] base::Result<Bytes> read_capped(const std::filesystem::path& path, std::size_t cap,
                                              std::string_view what);
// A core module (version 1), not a component or anything else.
[[nodiscard]] base::Result<void> check_core_module(std::string_view name, std::span<const std::uint8_t> bytes);
// "it isn't there", "permission denied", or the system's description.
[[nodiscard]] std::string io_reason(std::error_code error);
// "sha256:" and 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_digest(std::span<const std::uint8_t> bytes);
// The digest without "sha256:" (only in that letter case); other texts unchanged.
[[nodiscard]] std::string_view digest_hex(std::string_view digest);
// Digest texts compare ignoring ASCII letter case.
[[nodiscard]] bool same_digest(std::string_view a, std::string_view b);

} // namespace bundle

} // namespace kestrin_runtime
