/*
 * Checks the built-in faces and the way they reach the disk. The first tests parse each embedded
 * drawing and compare it with its canonical text; the rest install into temporary folders and read
 * the file back. Upgrade cases use a plain 24x24 owl made here, together with a digest computed
 * from it, and captured log lines confirm which branch ran.
 */
#include "daemon/face/presets.hpp"

#include "daemon/face/zeln_anims.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include "mosaikon/reply.hpp"
#include "mosaikon/views.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using tallowin::daemon::test_support::LogCapture;
using testing_support::TempDir;

namespace {

// Sorted because directory order is unspecified. Listing the whole folder also shows leftover
// temporary files.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// An owl drawn at 24×24, as an earlier edition would have been.
std::string earlier_owl(char key = 'N') {
    std::string text = "mosaikon 1\nsize 24x24\npalette aurora\nsprite owl 24x24\n";
    // Row 5 alone takes the given key, so another key changes 24 pixels and with them the digest,
    // while name and size stay the same.
    for (int row = 0; row < 24; ++row) text += std::string(24, row == 5 ? key : 'N') + "\n";
    return text + "anim idle loop\nstep owl\n";
}

} // namespace

// A different case, a trailing space and an empty name must all miss.
TEST(AvatarPresets, FindMatchesNamesExactly) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"glyph", true}, {"owl", true},    {"fox", true}, {"wisp", true}, {"crab", true},
        {"core", true},  {"Owl", false},   {"glyph ", false}, {"", false},
    };
    for (const auto& [name, found] : cases) {
        const auto* p = presets::find(name);
        EXPECT_EQ(p != nullptr, found) << name;
        if (p) {
            EXPECT_EQ(p->name, name);
        }
    }
    ASSERT_EQ(presets::all().size(), 6u);
    EXPECT_EQ(presets::default_preset().name, "glyph");
}

TEST(AvatarPresets, EachFaceIsA32By32DrawingWithFourExpressionsAndItsOwnIdle) {
    for (const auto& preset : presets::all()) {
        LogCapture log;
        auto parsed = mosaikon::zeln::parse_reply(preset.source());
        // The talk, look and joy sprites have no step in the source, so W302 is expected; any
        // other code would also be logged as a warning by `canonical_text`.
        for (const auto& issue : parsed.issues)
            EXPECT_EQ(issue.code, mosaikon::LintCode::W302) << preset.name << ": " << mosaikon::to_string(issue);
        const auto& d = parsed.document;
        EXPECT_EQ(d.width, 32);
        EXPECT_EQ(d.height, 32);
        ASSERT_FALSE(d.sprites.empty());
        EXPECT_EQ(d.sprites.front().name, preset.name);
        // The mood animations are built from these four expression sprites, so a face lacking one
        // would fail here.
        auto e = zeln_anims::expressions_for(d.sprites, preset.name);
        EXPECT_TRUE(e.blink && e.talk && e.look && e.joy) << preset.name;

        auto text = preset.canonical_text();
        ASSERT_TRUE(text) << text.error().message;
        // A second build must give identical text, because an installed face is recognised by
        // comparing it.
        EXPECT_EQ(*text, *preset.canonical_text());
        EXPECT_TRUE(log.starting_with("avatar preset").empty()) << preset.name;
        auto canonical = mosaikon::zeln::parse_reply(*text).document;
        for (auto mood : zeln_anims::kMoodAnims) {
            auto it = std::ranges::find(canonical.anims, mood, &mosaikon::Anim::name);
            EXPECT_NE(it, canonical.anims.end()) << preset.name << " " << mood;
        }
        // Adding the mood animations must keep an `idle` the face already has. The lengths and
        // first sprites of its five steps are compared between the source and the canonical text.
        const auto& own_idle = *std::ranges::find(d.anims, "idle", &mosaikon::Anim::name);
        const auto& idle = *std::ranges::find(canonical.anims, "idle", &mosaikon::Anim::name);
        // Asserted, not expected, since the loop below indexes five items.
        ASSERT_EQ(idle.items.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            const auto& a = std::get<mosaikon::Step>(own_idle.items[i]);
            const auto& b = std::get<mosaikon::Step>(idle.items[i]);
            EXPECT_EQ(a.ms, b.ms);
            EXPECT_EQ(a.placements.at(0).sprite, b.placements.at(0).sprite);
        }
        auto avatar = preset.to_avatar();
        ASSERT_TRUE(avatar) << preset.name;
        EXPECT_EQ(avatar->current(), "idle");
    }
}

// Odd positions are the short steps between long rests. For `glyph` the cycle is 5200 + 110 + 3400
// + 90 + 4800 = 13600 ms.
TEST(AvatarPresets, TheIdleStepsBlinkAtEachFacesPace) {
    const std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> cases = {
        {"glyph", {5200, 110, 3400, 90, 4800}}, {"owl", {5200, 110, 3400, 90, 4800}},
        {"fox", {4700, 110, 5600, 90, 3100}},   {"wisp", {6100, 120, 2900, 90, 4400}},
        {"crab", {5600, 110, 4100, 90, 3700}},  {"core", {6400, 120, 3800, 90, 5200}},
    };
    for (const auto& [name, lengths] : cases) {
        auto d = mosaikon::zeln::parse_reply(presets::find(name)->source()).document;
        // The source has `idle` alone; the other mood animations come from `canonical_text`.
        ASSERT_EQ(d.anims.size(), 1u);
        std::vector<std::uint32_t> got;
        // A step without its own length becomes 0, which matches no expected value and so shows up
        // in the comparison.
        for (const auto& item : d.anims[0].items) got.push_back(std::get<mosaikon::Step>(item).ms.value_or(0));
        EXPECT_EQ(got, lengths) << name;
        const auto& steps = d.anims[0].items;
        EXPECT_EQ(std::get<mosaikon::Step>(steps[1]).placements.at(0).sprite, std::string(name) + "_blink");
    }
}

// Neither level of the folder exists yet, so both must be created. The second install must replace
// the first file without error.
TEST(AvatarPresets, InstallingWritesTheCanonicalTextIntoANewFolder) {
    TempDir dir("presets");
    const auto folder = dir / "daemon/deep";
    const auto& fox = *presets::find("fox");
    auto first = presets::install(fox, folder);
    ASSERT_TRUE(first) << first.error().message;
    auto second = presets::install(fox, folder);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "avatar.zeln");
    // One entry after two writes: the atomic write leaves no temporary file behind.
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"avatar.zeln"});
    EXPECT_EQ(dir.read("daemon/deep/avatar.zeln"), *fox.canonical_text());
}

TEST(AvatarPresets, InstallingIntoAFolderThatCannotBeMadeFails) {
    TempDir dir("presets");
    (void)dir.write("file", "");
    // A regular file stands where the parent folder would have to be, so the folder cannot be
    // created and the error comes back as a result.
    EXPECT_FALSE(presets::install(presets::default_preset(), dir / "file/daemon"));
}

TEST(AvatarPresets, StartWithoutAFaceInstallsTheDefault) {
    LogCapture log;
    TempDir dir("presets");
    // Uses the overload with the recorded digests; they play no part here, as the missing file is
    // handled first.
    presets::ensure_avatar(dir.path());
    EXPECT_EQ(dir.read("avatar.zeln"), *presets::default_preset().canonical_text());
    EXPECT_TRUE(log.has("daemon :: no avatar yet — installed the `glyph` preset (⌘K → “Choose the Daemon's face…” to "
                        "change it)"));
}

TEST(AvatarPresets, OnlyAnUntouchedEarlierEditionIsUpgraded) {
    auto owl_doc = mosaikon::zeln::parse_reply(earlier_owl()).document;
    // The digest is taken from the fixture itself, because the recorded ones match no drawing.
    // SHA-256 has 32 bytes, hence 64 hex digits.
    const auto digest = presets::grid_digest(owl_doc.sprites.front().grid, owl_doc.palette);
    EXPECT_EQ(digest.size(), 64u);
    const auto owl_text = *presets::find("owl")->canonical_text();
    const std::string drawn_32 = "mosaikon 1\nsize 32x32\npalette aurora\nsprite owl 32x32\n" +
                                 [] {
                                     std::string rows;
                                     for (int i = 0; i < 32; ++i) rows += std::string(32, 'N') + "\n";
                                     return rows;
                                 }() +
                                 "anim idle loop\nstep owl\n";
    std::string hawk = earlier_owl();
    // The sprite and the step that uses it are renamed together, so the document still plays. The
    // pixels are the same, so the owl's digest fits the hawk as well.
    hawk.replace(hawk.find("sprite owl"), 10, "sprite hawk");
    hawk.replace(hawk.find("step owl"), 8, "step hawk");
    struct Case {
        std::string_view what;
        std::string stored;
        presets::EarlierDigests digests;
        bool upgraded;
    };
    // Each refused row fails a different check: the pixels, the size, the recorded digest, and the
    // preset name. The hawk comes with a matching digest under its own name, so only the lack of
    // such a preset stops it.
    const std::vector<Case> cases = {
        {"untouched", earlier_owl(), {{"owl", digest}}, true},
        {"one pixel changed", earlier_owl('W'), {{"owl", digest}}, false},
        {"a 32x32 drawing", drawn_32, {{"owl", digest}}, false},
        {"the shipped digests", earlier_owl(), presets::recorded_digests(), false},
        {"named after no preset", hawk, {{"hawk", digest}}, false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TempDir dir("presets");
        (void)dir.write("avatar.zeln", c.stored);
        presets::ensure_avatar(dir.path(), c.digests);
        // A refused file must stay byte for byte as stored, not be parsed and written again.
        EXPECT_EQ(dir.read("avatar.zeln"), c.upgraded ? owl_text : c.stored) << c.what;
        EXPECT_EQ(log.has("avatar :: `owl` is now the 32×32 drawing with poses"), c.upgraded) << c.what;
    }
}
