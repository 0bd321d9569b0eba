/*
 * Builds a Bundle along two routes that end in the same fields: from a folder on disk, with capped
 * reads and a search for the module, or from bytes already in memory, where the digest is compared
 * first. Both routes parse and validate the manifest with one helper and check the module's header
 * with another. The disk route passes each failure up as a plain sentence, while the in-memory
 * route returns a BundleError, so its caller can tell a wrong digest from other refusals.
 */
#include "kestrin-runtime/bundle.hpp"

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "kestrin-runtime/folder_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace kestrin_runtime {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestFile = "kestrin.json";
constexpr std::string_view kDigestPrefix = "sha256:";

// The division drops any remainder, so a cap should be a whole number of units: 256 * 1024 reads
// "256 KiB", but one and a half MiB would read "1 MiB".
std::string size_text(std::size_t cap) {
    if (cap < 1024 * 1024) return fmt::format("{} KiB", cap / 1024);
    return fmt::format("{} MiB", cap / (1024 * 1024));
}

std::string cannot_read(const fs::path& path, std::error_code error) {
    return fmt::format("{} can't be read: {}", path.string(), bundle::io_reason(error));
}

// The file name as UTF-8 text; empty when there is none or it is not UTF-8.
std::string utf8_file_name(const fs::path& path) {
    const std::string name = path.filename().native();
    return base::valid_utf8(name) ? name : std::string();
}

std::string invalid_manifest(const base::Error& error) {
    return fmt::format("kestrin.json isn't a valid manifest: {}", error.message);
}

std::string manifest_problems(const std::vector<std::string>& problems) {
    return fmt::format("kestrin.json has problems: {}", join_problems(problems));
}

// Steps both builders share: read the manifest and insist it has no problems.
base::Result<Manifest> valid_manifest(std::span<const std::uint8_t> bytes) {
    // Text that can't be parsed and a parsed manifest that breaks rules are refused with different
    // sentences; the second lists the problems validate() found.
    auto manifest = Manifest::from_json(bytes);
    if (!manifest) return base::fail(invalid_manifest(manifest.error()));
    if (auto problems = manifest->validate(); !problems.empty()) return base::fail(manifest_problems(problems));
    return manifest;
}

} // namespace

std::string BundleError::text() const {
    // With two alternatives, whatever isn't a mismatch is a Refused. A third would need its own
    // branch here, or std::get throws.
    if (const auto* mismatch = std::get_if<DigestMismatch>(&what))
        return fmt::format("the module isn't the one it should be (expected {}, got {})", mismatch->expected,
                           mismatch->got);
    return std::get<Refused>(what).sentence;
}

base::Result<Bundle> Bundle::open(const fs::path& path) {
    // Asked first so that a missing path is reported as unreadable and doesn't fall through to
    // "isn't a kestrin" at the end.
    if (auto st = folder_io::metadata(path); !st) return base::fail(cannot_read(path, st.error()));
    if (folder_io::folder_at(path)) return from_folder(path);

    fs::path parent = path.parent_path();
    // A bare "kestrin.json" has an empty parent path; "." makes it mean the current folder.
    if (parent.empty()) parent = ".";
    const std::string name = utf8_file_name(path);
    if (name == kManifestFile) return from_folder(parent);
    if (folder_io::has_wasm_extension(name)) {
        // The chosen file is passed along as the module, so it is used even when the search by
        // slug would have picked another one.
        if (folder_io::regular_file_at(parent / kManifestFile)) return from_folder(parent, path);
        return base::fail(fmt::format("{} needs a kestrin.json beside it to open as a kestrin", name));
    }
    return base::fail(
        fmt::format("{} isn't a kestrin: drop a kestrin.json, a folder holding one, or a .wasm beside one", name));
}

base::Result<Bundle> Bundle::from_folder(const fs::path& folder, const std::optional<fs::path>& module_path) {
    if (!folder_io::folder_at(folder)) return base::fail(fmt::format("{} isn't a folder", folder.string()));
    const fs::path manifest_path = folder / kManifestFile;
    if (!folder_io::regular_file_at(manifest_path))
        return base::fail(fmt::format("{} has no kestrin.json", folder.string()));

    const Bytes manifest_bytes = TALLOWIN_TRY(bundle::read_capped(manifest_path, kMaxManifestBytes, "the manifest"));
    Manifest manifest = TALLOWIN_TRY(valid_manifest(manifest_bytes));

    // The search needs the slug, which is why the manifest is read and validated before the module
    // is looked for.
    const fs::path module_file = module_path ? *module_path : TALLOWIN_TRY(bundle::find_module(folder, manifest.slug));
    Bytes module = TALLOWIN_TRY(bundle::read_capped(module_file, kMaxModuleBytes, "the module"));
    std::string module_name = utf8_file_name(module_file);
    if (module_name.empty()) module_name = "the module";
    TALLOWIN_TRY(bundle::check_core_module(module_name, module));

    // Taken from the bytes in memory, before they are moved into the bundle, so a later change to
    // the file on disk can't part the digest from the module.
    std::string digest = bundle::sha256_digest(module);
    std::optional<BundleAssets> assets;
    if (auto assets_path = TALLOWIN_TRY(bundle::assets_folder(folder)))
        assets = BundleAssets{BundleAssets::Folder{std::move(*assets_path)}};

    std::error_code ec;
    // The canonical path lets two spellings of one folder compare equal as sources. It is a
    // nicety: when it can't be worked out, the path as passed is kept and opening goes on.
    fs::path source = fs::canonical(folder, ec);
    if (ec) source = folder;

    return Bundle{
        .manifest = std::move(manifest),
        .module_digest = std::move(digest),
        .source = BundleSource{BundleSource::Folder{std::move(source)}},
        .assets = std::move(assets),
        .module = std::make_shared<const Bytes>(std::move(module)),
    };
}

std::expected<Bundle, BundleError> Bundle::from_parts(std::span<const std::uint8_t> manifest_bytes, Bytes module,
                                                      std::map<std::string, Bytes> assets,
                                                      std::string_view expected_digest, BundleSource source) {
    auto refuse = [](std::string sentence) {
        return std::unexpected(BundleError{BundleError::Refused{std::move(sentence)}});
    };
    // The digest comes first: bytes that are not the expected ones say nothing
    // else worth reporting.
    std::string got = bundle::sha256_digest(module);
    // The expected text needs its "sha256:" prefix: bare hexadecimal digits are 64 characters
    // against 71 and count as a mismatch. Letter case doesn't matter, and the error repeats the
    // text as it was passed.
    if (!bundle::same_digest(expected_digest, got))
        return std::unexpected(BundleError{BundleError::DigestMismatch{std::string(expected_digest), std::move(got)}});
    if (manifest_bytes.size() > kMaxManifestBytes)
        return refuse(fmt::format("the manifest is larger than {}", size_text(kMaxManifestBytes)));
    if (module.size() > kMaxModuleBytes)
        return refuse(fmt::format("the module is larger than {}", size_text(kMaxModuleBytes)));
    auto manifest = valid_manifest(manifest_bytes);
    if (!manifest) return refuse(std::move(manifest.error().message));
    if (auto core = bundle::check_core_module("the module", module); !core)
        return refuse(std::move(core.error().message));
    // The count and the total size are limited, but not the size of a single asset: one may take
    // up the whole 32 MiB. from_folder keeps just a path and counts nothing.
    if (assets.size() > kMaxAssets)
        return refuse(fmt::format("it carries {} assets; a kestrin carries at most {}", assets.size(), kMaxAssets));
    std::size_t asset_bytes = 0;
    for (const auto& [name, bytes] : assets)
        asset_bytes += bytes.size();
    if (asset_bytes > kMaxAssetBytes)
        return refuse(fmt::format("its assets are larger than {}", size_text(kMaxAssetBytes)));

    std::optional<BundleAssets> files;
    // An empty map becomes no assets at all, the same as a folder without an `assets` sub-folder.
    if (!assets.empty()) {
        AssetMap shared;
        for (auto& [name, bytes] : assets)
            shared.emplace(name, std::make_shared<const Bytes>(std::move(bytes)));
        files = BundleAssets{BundleAssets::Files{std::make_shared<const AssetMap>(std::move(shared))}};
    }
    return Bundle{
        .manifest = std::move(*manifest),
        .module_digest = std::move(got),
        .source = std::move(source),
        .assets = std::move(files),
        .module = std::make_shared<const Bytes>(std::move(module)),
    };
}

namespace bundle {

base::Result<fs::path> find_module(const fs::path& folder, std::string_view slug) {
    if (auto named = folder_io::named_module(folder, slug)) return *named;
    // The search has no limit because the number of files found goes into the last refusal below.
    auto found = folder_io::wasm_files(folder, std::numeric_limits<std::size_t>::max());
    if (!found) return base::fail(cannot_read(folder, found.error()));
    // A lone file is accepted under any name; with two or more there is no telling which is meant,
    // so the choice is refused.
    if (found->size() == 1) return found->front();
    if (found->empty())
        return base::fail(fmt::format("no module found: build {0}.wasm (or dist/{0}.wasm) beside kestrin.json", slug));
    return base::fail(
        fmt::format("{} .wasm files sit beside kestrin.json; name the kestrin's {}.wasm", found->size(), slug));
}

base::Result<std::optional<fs::path>> assets_folder(const fs::path& folder) {
    fs::path assets = folder / "assets";
    auto st = folder_io::link_metadata(assets);
    if (!st) return std::optional<fs::path>{};
    // The lookup doesn't follow links, so a link never passes the folder test below. Without this
    // branch it would be taken for no assets, and the user wouldn't learn why they are missing.
    if (S_ISLNK(st->st_mode))
        return base::fail(fmt::format("{} is a link to another folder; a kestrin's assets must be in its own folder",
                                      assets.string()));
    if (S_ISDIR(st->st_mode)) return std::optional<fs::path>{std::move(assets)};
    return std::optional<fs::path>{};
}

base::Result<Bytes> read_capped(const fs::path& path, std::size_t cap, std::string_view what) {
    auto bytes = folder_io::read_at_most(path, cap);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().fault) {
    case folder_io::ReadFault::NotFile:
        return base::fail(fmt::format("{} isn't a file", path.string()));
    case folder_io::ReadFault::TooBig:
        return base::fail(fmt::format("{} is larger than {} — too big to be a kestrin", what, size_text(cap)));
    default:
        return base::fail(cannot_read(path, bytes.error().error));
    }
}

base::Result<void> check_core_module(std::string_view name, std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 4> kMagic{0x00, 0x61, 0x73, 0x6D};
    if (bytes.size() >= 8 && std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        // The version is stored lowest byte first, so 01 00 00 00 reads as 1. The last byte is
        // widened before its shift, because a value of 0x80 or more shifted by 24 would not fit a
        // signed int. Nothing after these eight bytes is looked at here.
        const std::uint32_t version = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::uint32_t{bytes[7]} << 24);
        if (version == 1) return {};
        return base::fail(
            fmt::format("{} is a WebAssembly component; a kestrin is a core module (kestrin-abi/1)", name));
    }
    return base::fail(fmt::format("{} isn't a WebAssembly module", name));
}

std::string io_reason(std::error_code error) {
    if (error == std::errc::no_such_file_or_directory) return "it isn't there";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "permission denied";
    return error.message();
}

std::string sha256_digest(std::span<const std::uint8_t> bytes) {
    return std::string(kDigestPrefix) + base::hex(base::sha256(bytes));
}

// The result is a view into the caller's text and must not outlive it.
std::string_view digest_hex(std::string_view digest) {
    if (digest.starts_with(kDigestPrefix)) digest.remove_prefix(kDigestPrefix.size());
    return digest;
}

bool same_digest(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The lengths are compared first because this form of std::equal takes no end for `b` and
    // would read past a shorter one. "SHA256:AB" and "sha256:ab" are equal.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace bundle
} // namespace kestrin_runtime
