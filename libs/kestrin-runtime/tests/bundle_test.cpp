/*
 * Tests how a bundle is read and refused on two roads that end in the same Bundle: open and
 * from_folder read a folder on disk, while from_parts takes bytes in memory and the digest they
 * should have. The folder tests lay out real files and links, and whole refusal sentences are
 * compared, so their wording is pinned too. Where an input breaks two rules, the test pins which
 * check comes first. The lower-level functions are also called directly for their edge cases.
 */
#include "kestrin-runtime/bundle.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace bundle = kestrin_runtime::bundle;
using kestrin_runtime::Bundle;
using kestrin_runtime::BundleAssets;
using kestrin_runtime::BundleError;
using kestrin_runtime::BundleSource;
using kestrin_runtime::Bytes;
using kestrin_test::kCoreModule;
using kestrin_test::KestrinFolder;

constexpr std::string_view kEmptyDigest = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Success gives a text of its own, so a bundle that should have been refused shows as a plain
// mismatch and error() is never called on a value.
std::string refusal(const base::Result<Bundle>& b) { return b ? std::string("(opened)") : b.error().message; }

// A file of `size` bytes that starts with `head`; the rest is a hole.
void sparse_file(const fs::path& path, std::string_view head, std::uintmax_t size) {
    // The stream is a temporary that closes at the end of this statement, so the head is written
    // out before resize_file extends the file.
    std::ofstream(path, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    fs::resize_file(path, size);
}

// Linux counts rchar for the whole process: the bytes its read calls have returned, from cache or
// disk. Only the difference between two readings is useful. If the file can't be opened the result
// is 0, and the lower bound in the huge-file test then fails.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(BundleOpen, OpensAFolderItsManifestOrAModuleBesideIt) {
    KestrinFolder dir;
    const fs::path folder = dir.kestrin("clock", "clock", "clock.wasm");
    dir.write("clock/other.wasm", kCoreModule);

    for (const fs::path& p : {folder, folder / "kestrin.json", folder / "other.wasm"}) {
        auto b = Bundle::open(p);
        ASSERT_TRUE(b) << p << ": " << b.error().message;
        EXPECT_EQ(b->manifest.slug, "clock");
        EXPECT_EQ(b->module_digest, bundle::sha256_digest(bytes_of(kCoreModule)));
        EXPECT_EQ(*b->module, bytes_of(kCoreModule));
        EXPECT_EQ(std::get<BundleSource::Folder>(b->source.where).path, fs::canonical(folder));
        EXPECT_FALSE(b->assets);
    }

    // This needs a file system that tells case apart, or it would overwrite the real manifest. The
    // manifest's name is matched exactly but the module's extension isn't: app.WASM gets as far as
    // being told that no manifest is beside it.
    dir.write("clock/KESTRIN.JSON", "{}");
    dir.write("clock/notes.txt", "");
    dir.write("lone/app.WASM", kCoreModule);
    EXPECT_EQ(refusal(Bundle::open(folder / "KESTRIN.JSON")),
              "KESTRIN.JSON isn't a kestrin: drop a kestrin.json, a folder holding one, or a .wasm beside one");
    EXPECT_EQ(refusal(Bundle::open(folder / "notes.txt")),
              "notes.txt isn't a kestrin: drop a kestrin.json, a folder holding one, or a .wasm beside one");
    EXPECT_EQ(refusal(Bundle::open(dir / "lone/app.WASM")),
              "app.WASM needs a kestrin.json beside it to open as a kestrin");
    EXPECT_EQ(refusal(Bundle::open(dir / "missing")), (dir / "missing").string() + " can't be read: it isn't there");
}

// A bare file name has an empty parent path, which must be taken as the current folder.
TEST(BundleOpen, BareManifestNameOpensTheCurrentFolder) {
    KestrinFolder dir;
    const fs::path folder = dir.kestrin("here", "here", "here.wasm");
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    auto b = Bundle::open("kestrin.json");
    // Restored before the assertion, since a failed ASSERT_TRUE returns at once and would leave
    // the whole process in this folder.
    fs::current_path(before);
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(std::get<BundleSource::Folder>(b->source.where).path, fs::canonical(folder));
}

// from_folder stops at the first step that fails: the path is a folder, it holds a manifest file,
// the manifest parses, its rules are met, a module is found, and that module is a core one. A
// folder named kestrin.json doesn't count as a manifest.
TEST(BundleFromFolder, RefusalsInStepOrder) {
    KestrinFolder dir;
    dir.write("empty/readme", "");
    // The 1 is the tenth character of this text, hence column 10 in the refusal.
    dir.write("bad/kestrin.json", "{\"slug\": 1}");
    // An empty object parses, with the absent fields left empty, so the manifest's rules refuse it
    // and list all three problems in one sentence.
    dir.write("invalid/kestrin.json", "{}");
    dir.write("nomodule/kestrin.json", kestrin_test::manifest_json("nomodule"));
    dir.kestrin("component", "component", "");
    dir.write("component/component.wasm", kestrin_test::kComponent);
    dir.kestrin("junk", "junk", "");
    dir.write("junk/junk.wasm", "\0asm\x01\0\0");
    fs::create_directories(dir / "dirmanifest/kestrin.json");
    struct Case {
        std::string folder;
        std::string refusal;
    } cases[] = {
        {"empty/readme", (dir / "empty/readme").string() + " isn't a folder"},
        {"empty", (dir / "empty").string() + " has no kestrin.json"},
        {"dirmanifest", (dir / "dirmanifest").string() + " has no kestrin.json"},
        {"bad", "kestrin.json isn't a valid manifest: invalid type: integer `1`, expected a string in `slug` at line 1 "
                "column 10"},
        {"invalid", "kestrin.json has problems: slug '' must match ^[a-z][a-z0-9-]{0,63}$; version '' is not semver; "
                    "title is required"},
        {"nomodule", "no module found: build nomodule.wasm (or dist/nomodule.wasm) beside kestrin.json"},
        {"component", "component.wasm is a WebAssembly component; a kestrin is a core module (kestrin-abi/1)"},
        {"junk", "junk.wasm isn't a WebAssembly module"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(Bundle::from_folder(dir / c.folder)), c.refusal) << c.folder;
}

// The lookup tries k.wasm, then dist/k.wasm, then a single .wasm file directly in the folder. That
// last step ignores the extension's case, doesn't look into subfolders and won't choose between
// two: a.wasm and b.Wasm count as 2, and dist/c.wasm isn't counted. A file named just ".wasm" has
// no extension, and folders named like modules are passed over.
TEST(BundleFindModule, LookupOrder) {
    KestrinFolder dir;
    struct Case {
        std::vector<std::string> files; // relative to the kestrin folder; a trailing '/' makes a folder
        std::string found;              // or the refusal
    } cases[] = {
        {{"k.wasm", "dist/k.wasm", "other.wasm"}, "k.wasm"},
        {{"dist/k.wasm", "other.wasm"}, "dist/k.wasm"},
        {{"other.wasm", "dist/more.wasm", "sub/x.wasm"}, "other.wasm"},
        {{"APP.WASM", ".wasm", "x.wasm/"}, "APP.WASM"},
        {{"a.wasm", "b.Wasm", "dist/c.wasm"}, "2 .wasm files sit beside kestrin.json; name the kestrin's k.wasm"},
        {{".wasm", "x.wasm/", "k.wasm/", "dist/other.wasm", "k.wasm.txt"},
         "no module found: build k.wasm (or dist/k.wasm) beside kestrin.json"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "case" + std::to_string(n++);
        for (const std::string& f : c.files) {
            if (f.ends_with('/'))
                fs::create_directories(dir / (name + "/" + f));
            else
                dir.write(name + "/" + f, kCoreModule);
        }
        auto found = bundle::find_module(dir / name, "k");
        EXPECT_EQ(found ? fs::relative(*found, dir / name).string() : found.error().message, c.found) << name;
    }
    // A folder that can't be listed is a read error, not a missing module.
    EXPECT_EQ(bundle::find_module(dir / "nowhere", "k").error().message,
              (dir / "nowhere").string() + " can't be read: it isn't there");
}

// Each of the three lookup steps meets a link that leads outside. Such links are passed over as if
// absent, so the answer is the ordinary refusal for a missing module.
TEST(BundleFindModule, ModulesResolvingOutsideTheFolderAreNotUsed) {
    KestrinFolder dir;
    dir.write("elsewhere/k.wasm", kCoreModule);
    dir.write("elsewhere/dist/k.wasm", kCoreModule);
    const fs::path folder = dir.kestrin("k", "k", "");
    fs::create_symlink(dir / "elsewhere/k.wasm", folder / "k.wasm");
    fs::create_directory_symlink(dir / "elsewhere/dist", folder / "dist");
    fs::create_symlink(dir / "elsewhere/k.wasm", folder / "stray.wasm");
    EXPECT_EQ(refusal(Bundle::from_folder(folder)),
              "no module found: build k.wasm (or dist/k.wasm) beside kestrin.json");

    // A link that stays inside the folder is followed.
    dir.write("k/build/out.bin", kCoreModule);
    fs::create_symlink(folder / "build/out.bin", folder / "inside.wasm");
    auto found = bundle::find_module(folder, "k");
    ASSERT_TRUE(found) << found.error().message;
    // The path returned is the link's own, not that of out.bin. stray.wasm is still in the folder
    // and must not count, or there would be two candidates.
    EXPECT_EQ(found->filename(), "inside.wasm");
    // A slug is one plain name: this one reaches no file outside and falls back to the listing.
    EXPECT_EQ(bundle::find_module(folder, "../elsewhere/k")->filename(), "inside.wasm");
}

// Assets are optional: a plain file of that name is ignored and the bundle opens without them. A
// link that leads out of the folder is refused outright, unlike a module link, which is passed
// over.
TEST(BundleAssetsFolder, FolderFileMissingOrLink) {
    KestrinFolder dir;
    const fs::path with_folder = dir.kestrin("a", "a", "a.wasm");
    dir.write("a/assets/logo.png", "png");
    const fs::path with_file = dir.kestrin("b", "b", "b.wasm");
    dir.write("b/assets", "not a folder");
    const fs::path linked = dir.kestrin("c", "c", "c.wasm");
    fs::create_directory_symlink(with_folder / "assets", linked / "assets");

    auto a = Bundle::from_folder(with_folder);
    ASSERT_TRUE(a && a->assets) << refusal(a);
    EXPECT_EQ(std::get<BundleAssets::Folder>(a->assets->where).path, with_folder / "assets");
    auto b = Bundle::from_folder(with_file);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->assets);
    EXPECT_EQ(refusal(Bundle::from_folder(linked)),
              (linked / "assets").string() +
                  " is a link to another folder; a kestrin's assets must be in its own folder");
}

TEST(BundleReadCapped, SizeLimitsAreInclusive) {
    KestrinFolder dir;
    const fs::path at_cap = dir.kestrin("at", "at", "");
    std::string manifest = kestrin_test::manifest_json("at");
    // Trailing spaces are valid JSON whitespace, so the padding changes only the size.
    manifest.resize(kestrin_runtime::kMaxManifestBytes, ' ');
    dir.write("at/kestrin.json", manifest);
    // Past its head this module is all zeros and it still opens, so opening a folder doesn't prove
    // that the module compiles.
    sparse_file(at_cap / "at.wasm", kCoreModule, kestrin_runtime::kMaxModuleBytes);
    auto b = Bundle::from_folder(at_cap);
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(b->module->size(), kestrin_runtime::kMaxModuleBytes);

    manifest += ' ';
    dir.write("at/kestrin.json", manifest);
    EXPECT_EQ(refusal(Bundle::from_folder(at_cap)), "the manifest is larger than 256 KiB — too big to be a kestrin");

    const fs::path over = dir.kestrin("over", "over", "");
    sparse_file(over / "over.wasm", kCoreModule, kestrin_runtime::kMaxModuleBytes + 1);
    EXPECT_EQ(refusal(Bundle::from_folder(over)), "the module is larger than 32 MiB — too big to be a kestrin");

    EXPECT_EQ(bundle::read_capped(dir.path(), 10, "the module").error().message, dir.path().string() + " isn't a file");
    EXPECT_EQ(bundle::read_capped(dir / "none", 10, "the module").error().message,
              (dir / "none").string() + " can't be read: it isn't there");
    // The sentence gives the cap in whole KiB, rounded down: 2047 / 1024 is 1.
    EXPECT_EQ(bundle::read_capped(dir / "at/kestrin.json", 2047, "the thing").error().message,
              "the thing is larger than 1 KiB — too big to be a kestrin");
}

// One byte past the cap is enough to know that a file is too big, so 4 GiB must cost little more
// than 33554433 bytes of reading.
TEST(BundleReadCapped, AHugeFileIsReadOnlyToItsCapPlusOne) {
    KestrinFolder dir;
    const fs::path huge = dir / "huge.wasm";
    sparse_file(huge, kCoreModule, std::uintmax_t{4} << 30);
    const std::uint64_t before = bytes_read_so_far();
    auto read = bundle::read_capped(huge, kestrin_runtime::kMaxModuleBytes, "the module");
    const std::uint64_t read_bytes = bytes_read_so_far() - before;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "the module is larger than 32 MiB — too big to be a kestrin");
    // The counter also holds the few bytes of its own first reading.
    EXPECT_GE(read_bytes, kestrin_runtime::kMaxModuleBytes + 1);
    // The 4096 bytes of slack cover the counter's own reading. A reader that ran a larger chunk
    // past the cap would fail here.
    EXPECT_LT(read_bytes, kestrin_runtime::kMaxModuleBytes + 1 + 4096);
}

TEST(BundleCoreModule, MagicAndVersion) {
    using namespace std::string_view_literals;
    // The first four bytes must be the magic, in exact case, and the next four the version.
    // Version 1 is a core module and version 2 is reported as a component; seven bytes are too
    // short to hold both. The sv literals keep their NUL bytes, where a conversion from const
    // char* would stop at the first.
    struct Case {
        std::string_view bytes;
        std::string refusal;
    } cases[] = {
        {kCoreModule, ""},
        {"\0asm\x01\0\0\0\x01\x04"sv, ""},
        {kestrin_test::kComponent, "m.wasm is a WebAssembly component; a kestrin is a core module (kestrin-abi/1)"},
        {"\0asm\x02\0\0\0"sv, "m.wasm is a WebAssembly component; a kestrin is a core module (kestrin-abi/1)"},
        {"\0asm\x01\0\0"sv, "m.wasm isn't a WebAssembly module"},
        {"", "m.wasm isn't a WebAssembly module"},
        {"\0ASM\x01\0\0\0"sv, "m.wasm isn't a WebAssembly module"},
    };
    for (const auto& c : cases) {
        auto r = bundle::check_core_module("m.wasm", bytes_of(c.bytes));
        EXPECT_EQ(r ? "" : r.error().message, c.refusal);
    }
}

TEST(BundleDigest, TextFormAndComparison) {
    EXPECT_EQ(bundle::sha256_digest({}), kEmptyDigest);
    EXPECT_EQ(bundle::sha256_digest(bytes_of("abc")),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Only the exact lower-case prefix is taken off. Other text comes back whole, so "SHA256:abcd"
    // stays as it is, whereas same_digest ignores case.
    EXPECT_EQ(bundle::digest_hex("sha256:"), "");
    EXPECT_EQ(bundle::digest_hex(kEmptyDigest), kEmptyDigest.substr(7));
    EXPECT_EQ(bundle::digest_hex("SHA256:abcd"), "SHA256:abcd");
    EXPECT_EQ(bundle::digest_hex("abc"), "abc");
    EXPECT_TRUE(bundle::same_digest("SHA256:ABC", "sha256:abc"));
    EXPECT_FALSE(bundle::same_digest("sha256:abc", "sha256:abcd"));
}

TEST(BundleIoReason, Sentences) {
    // The first two errors have wording of their own. The third shows the fallback, the system's
    // message for the code.
    EXPECT_EQ(bundle::io_reason(std::make_error_code(std::errc::no_such_file_or_directory)), "it isn't there");
    EXPECT_EQ(bundle::io_reason(std::make_error_code(std::errc::permission_denied)), "permission denied");
    EXPECT_EQ(bundle::io_reason(std::make_error_code(std::errc::is_a_directory)), "Is a directory");
}

class BundleFromParts : public ::testing::Test {
  protected:
    const std::string manifest = kestrin_test::manifest_json("pulled");
    const Bytes module = bytes_of(kCoreModule);
    // Computed from module, so it must be declared after it: members are initialised in the order
    // of their declaration.
    const std::string digest = bundle::sha256_digest(module);
    const BundleSource source{BundleSource::Registry{"pulled@1.0.0"}};

    // An argument left out takes a valid default. The expected digest is computed from the bytes
    // in use, so a test that swaps the module meets the refusal it is after and not a digest
    // mismatch.
    std::expected<Bundle, BundleError> build(std::map<std::string, Bytes> assets = {},
                                             std::optional<Bytes> module_bytes = {},
                                             std::optional<std::string> expected = {},
                                             std::optional<std::string> manifest_text = {}) const {
        const std::string& m = manifest_text ? *manifest_text : manifest;
        Bytes mod = module_bytes ? *module_bytes : module;
        // This has to come before the call below, which moves mod away.
        std::string want = expected ? *expected : bundle::sha256_digest(mod);
        return Bundle::from_parts(bytes_of(m), std::move(mod), std::move(assets), want, source);
    }
    static std::string sentence(const std::expected<Bundle, BundleError>& b) {
        return b ? std::string("(built)") : b.error().text();
    }
};

TEST_F(BundleFromParts, DigestComesFirstAndIgnoresCase) {
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto b = build({}, {}, upper);
    ASSERT_TRUE(b) << sentence(b);
    // The bundle keeps the lower-case digest, not the caller's spelling, so digest_hex can still
    // take its prefix off.
    EXPECT_EQ(b->module_digest, digest);
    EXPECT_EQ(b->source, source);
    EXPECT_FALSE(b->assets);

    Bytes oversized = module;
    oversized.resize(kestrin_runtime::kMaxModuleBytes + 1);
    // Size and digest are both wrong here, and the digest is reported. The mismatch carries the
    // digest worked out from the bytes; passing that back as the expected one lets the last build
    // get as far as the size check.
    auto wrong = build({}, oversized, "SHA256:00");
    ASSERT_FALSE(wrong);
    const auto& mismatch = std::get<BundleError::DigestMismatch>(wrong.error().what);
    EXPECT_EQ(mismatch.expected, "SHA256:00");
    EXPECT_EQ(sentence(wrong), "the module isn't the one it should be (expected SHA256:00, got " + mismatch.got + ")");
    EXPECT_EQ(sentence(build({}, oversized, mismatch.got)), "the module is larger than 32 MiB");
}

TEST_F(BundleFromParts, Refusals) {
    std::string big_manifest = manifest;
    big_manifest.resize(kestrin_runtime::kMaxManifestBytes + 1, ' ');
    EXPECT_EQ(sentence(build({}, {}, {}, big_manifest)), "the manifest is larger than 256 KiB");
    EXPECT_EQ(sentence(build({}, {}, {}, "{")),
              "kestrin.json isn't a valid manifest: EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(sentence(build({}, {}, {}, R"({"slug":"x","version":"1.0.0"})")),
              "kestrin.json has problems: title is required");
    EXPECT_EQ(sentence(build({}, bytes_of(kestrin_test::kComponent))),
              "the module is a WebAssembly component; a kestrin is a core module (kestrin-abi/1)");
}

// There are two separate limits, both inclusive: 256 assets, and 32 MiB for all of them together.
TEST_F(BundleFromParts, AssetLimits) {
    auto many = [](std::size_t n) {
        std::map<std::string, Bytes> assets;
        for (std::size_t i = 0; i < n; ++i)
            assets.emplace("a" + std::to_string(i), Bytes{1});
        return assets;
    };
    auto b = build(many(256));
    ASSERT_TRUE(b) << sentence(b);
    const auto& files = *std::get<BundleAssets::Files>(b->assets->where).files;
    EXPECT_EQ(files.size(), 256u);
    EXPECT_EQ(*files.at("a7"), Bytes{1});
    EXPECT_EQ(sentence(build(many(257))), "it carries 257 assets; a kestrin carries at most 256");

    // The sizes kMaxAssetBytes - 1 and 1 add up to exactly the cap. The one byte of z then goes
    // over it, though no single asset is too large.
    std::map<std::string, Bytes> exact{{"x", Bytes(kestrin_runtime::kMaxAssetBytes - 1)}, {"y", Bytes(1)}};
    EXPECT_TRUE(build(exact));
    exact["z"] = Bytes(1);
    EXPECT_EQ(sentence(build(exact)), "its assets are larger than 32 MiB");
}

// Copies of a Bundle point at the same module bytes, so copying one doesn't duplicate up to 32
// MiB.
TEST_F(BundleFromParts, CopiesShareTheModuleBytes) {
    auto b = build();
    ASSERT_TRUE(b);
    const Bundle copy = *b;
    EXPECT_EQ(copy.module.get(), b->module.get());
}

} // namespace
