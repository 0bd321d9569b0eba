/*
 * Checks how grant and install records are read from JSON, and how the installed folder is turned
 * into a sorted list. The first cases pass text straight to the parsers to settle which fields may
 * be missing and which shapes are refused. The InstalledListing cases write small folders to disk
 * and compare the folder names that list_installed gives back, in order. The size limit is tried
 * both on a single file and through the listing.
 */
#include "kestrin/host/records.hpp"
#include "kestrin/host/tests/support.hpp"

#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowin::kestrin {
namespace {

namespace fs = std::filesystem;

// The same for every folder written below, so the cases can tell kestrins apart only by folder
// name and record, not by slug.
constexpr std::string_view kManifest = R"({"slug": "x", "version": "1.0.0", "title": "X"})";

// Doubled braces are literal ones to fmt. The title goes in unescaped, so it mustn't hold quotes
// or backslashes. Without the time, the key is left out entirely instead of being written empty.
std::string record_json(std::string_view scope, std::string_view title, bool with_time = true) {
    return fmt::format(R"({{"scope": "{}", "repository": "r", "reference": "sha256:01", "manifestDigest": "sha256:02",
"configDigest": "sha256:03", "wasmDigest": "sha256:04", "slug": "x", "title": "{}"{}}})",
                       scope, title, with_time ? R"(, "installedAt": "2026-01-02T03:04:05Z")" : "");
}

TEST(KestrinRecords, GrantRecordReadingRules) {
    // These four fields are the least a grant may have. An empty capabilities list is fine, while
    // leaving the list out is refused further down; the other fields default to empty.
    const auto minimal = parse_grants(
        R"({"version": 1, "grants": [{"source": "host:h", "slug": "s", "digest": "sha256:ab", "capabilities": []}]})");
    ASSERT_TRUE(minimal) << minimal.error().message;
    ASSERT_EQ(minimal->grants.size(), 1U);
    EXPECT_TRUE(minimal->grants[0].host_calls.empty());
    EXPECT_TRUE(minimal->grants[0].granted_at.empty());
    EXPECT_TRUE(minimal->grants[0].title.empty());

    // Records may also be arrays, with values in field order. This grant ends after its host
    // calls, and the fields after that keep their defaults.
    const auto array_form = parse_grants(R"([1, [["host:h", "s", "sha256:ab", ["CANVAS"], ["tallowin:shell.type"]]]])");
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(array_form->grants[0].host_calls, std::vector<std::string>{"tallowin:shell.type"});

    // In turn: a repeated key, a grant without capabilities, a number where text belongs, a
    // negative version and an array with one element too many.
    const char* unreadable[] = {
        R"({"version": 1, "version": 1})",
        R"({"version": 1, "grants": [{"source": "host:h", "slug": "s", "digest": "d"}]})",
        R"({"version": 1, "grants": [{"source": 5, "slug": "s", "digest": "d", "capabilities": []}]})",
        R"({"version": -1})",
        R"([1, [], "extra"])",
    };
    for (const char* text : unreadable) EXPECT_FALSE(parse_grants(text)) << text;
    // Unknown keys are skipped whatever they hold, so a file with additional fields can still be
    // read.
    EXPECT_TRUE(parse_grants(R"({"version": 1, "other": {"x": [1]}})"));
}

TEST(KestrinRecords, InstallRecordReadingRules) {
    const auto full = parse_install_record(record_json("public", "T"));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->installed_at, "2026-01-02T03:04:05Z");
    const auto no_time = parse_install_record(record_json("public", "T", false));
    ASSERT_TRUE(no_time);
    EXPECT_EQ(no_time->installed_at, "");
    // Unlike the install time, the title is required.
    EXPECT_FALSE(parse_install_record(R"({"scope": "public", "repository": "r", "reference": "a", "manifestDigest": "b",
        "configDigest": "c", "wasmDigest": "d", "slug": "x"})"));
    // Eight values reach as far as the title. A ninth would be the install time, and a tenth has
    // no field to go to, so it is refused, not ignored.
    EXPECT_TRUE(parse_install_record(R"(["public", "r", "a", "b", "c", "d", "x", "T"])"));
    EXPECT_FALSE(parse_install_record(R"(["public", "r", "a", "b", "c", "d", "x", "T", "", "more"])"));
    // The writer's form reads back the same.
    EXPECT_EQ(parse_install_record(install_record_text(*full)), full);
    EXPECT_FALSE(install_record_text(*full).ends_with('\n'));
}

TEST(KestrinRecords, ReadCappedAtTheLimit) {
    testing_support::TempDir dir("kestrin-capped");
    // The cap is 256 * 1024 = 262'144 bytes, itself included. One byte more gives nothing at all,
    // not a shortened text.
    EXPECT_TRUE(read_capped(dir.write("a", std::string(262'144, ' '))));
    EXPECT_FALSE(read_capped(dir.write("b", std::string(262'145, ' '))));
    EXPECT_FALSE(read_capped(dir.path() / "missing"));
}

class InstalledListing : public ::testing::Test {
protected:
    testing_support::TempDir dir{"kestrin-installed"};
    fs::path installed() const { return dir.path() / "installed"; }
    // The record is written as given, so a case can pass a broken one. With `manifest` false, no
    // kestrin.json is written, or the case writes its own.
    void kestrin(const std::string& name, const std::string& record, bool manifest = true) const {
        dir.write("installed/" + name + "/install.json", record);
        if (manifest) dir.write("installed/" + name + "/kestrin.json", std::string(kManifest));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& k : list_installed(installed())) out.push_back(k.folder.filename().string());
        return out;
    }
};

// A folder that fails any check is left out without spoiling the rest. Scopes are matched by case,
// so "Public" is unknown, and the link is passed over although it leads to a good kestrin.
TEST_F(InstalledListing, OnlyKnownScopesWithRecordAndManifest) {
    kestrin("good", record_json("workspace", "Good"));
    kestrin("capital", record_json("Public", "Capital"));
    kestrin("empty-scope", record_json("", "Empty"));
    kestrin("no-title", R"({"scope": "public", "repository": "r", "reference": "a", "manifestDigest": "b",
        "configDigest": "c", "wasmDigest": "d", "slug": "x"})");
    kestrin("no-manifest", record_json("public", "Lost"), false);
    kestrin("bad-manifest", record_json("public", "Bad"), false);
    dir.write("installed/bad-manifest/kestrin.json", "{");
    kestrin("no-time", record_json("public", "Timeless", false));
    dir.write("installed/file.txt", "x");
    fs::create_directory_symlink(installed() / "good", installed() / "linked");
    // "Good" comes before "Timeless" by title, which the indexes below rely on.
    EXPECT_EQ(names(), (std::vector<std::string>{"good", "no-time"}));
    const auto list = list_installed(installed());
    EXPECT_EQ(list[1].record.installed_at, "");
    EXPECT_EQ(list[0].manifest.slug, "x");
    EXPECT_TRUE(list_installed(dir.path() / "none").empty());
}

TEST_F(InstalledListing, SortedByLowerCasedTitleThenFolder) {
    kestrin("b", record_json("public", "beta"));
    kestrin("a", record_json("public", "Alpha"));
    kestrin("d", record_json("public", "Same"));
    kestrin("c", record_json("public", "same"));
    kestrin("e", record_json("public", "Äpfel"));
    kestrin("f", record_json("public", "Alp"));
    // Titles compare in lower case: "alp" is before "alpha", and "Same" and "same" tie, so folder
    // c goes before d. "äpfel" comes last because ä sorts after every ASCII letter; no language's
    // own order is applied.
    EXPECT_EQ(names(), (std::vector<std::string>{"f", "a", "b", "c", "d", "e"}));
    EXPECT_EQ(lower_title("ÄÖÜ ĀĹŸ ΑΩ ДЁ"), "äöü āĺÿ αω дё");
}

TEST_F(InstalledListing, RecordSizeLimit) {
    std::string at_limit = record_json("public", "Big");
    // Padded with spaces to exactly the limit, so the record is still valid JSON and the single
    // extra space in "over" is the only difference.
    at_limit.append(262'144 - at_limit.size(), ' ');
    kestrin("at", at_limit);
    kestrin("over", at_limit + " ");
    EXPECT_EQ(names(), std::vector<std::string>{"at"});
}

} // namespace
} // namespace tallowin::kestrin
