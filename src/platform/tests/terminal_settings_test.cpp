/*
 * Tests the reading of Windows Terminal's files from the bottom up: strip_jsonc on raw text,
 * parse_jsonc and profiles_of on whole documents, then terminal_settings and fragment_profiles on
 * files. The file tests lay out temporary folders and point LOCALAPPDATA and ProgramData at them,
 * so no installed Terminal is needed. Throughout, unusable input gives an empty result or is
 * passed over.
 */
#include "platform/terminal_settings.hpp"

#include "platform/tests/support.hpp"

#include <nlohmann/json.hpp>

namespace tallowin::platform {
namespace {

using nlohmann::json;
using testing::EnvVar;
using testing::TempDir;

TEST(Jsonc, StripsCommentsAndTrailingCommasOutsideStrings) {
    struct Case {
        const char* text;
        const char* stripped;
    };
    const Case cases[] = {
        {"{\"a\": 1} // note\n", "{\"a\": 1} \n"},
        {"{/* x */\"a\": 1}", "{\"a\": 1}"},
        {"{\"url\": \"http://x//y\"}", "{\"url\": \"http://x//y\"}"},
        {"{\"s\": \"a\\\"//b\"} // c", "{\"s\": \"a\\\"//b\"} "},
        {"{\"s\": \"/* kept */\"}", "{\"s\": \"/* kept */\"}"},
        {"/*/ still a comment */1", "1"},
        {"[1, 2, ]", "[1, 2 ]"},
        {"{\"a\": [1,\n],\n}", "{\"a\": [1\n]\n}"},
        {"{\"a\": \",}\"}", "{\"a\": \",}\"}"},
        {"[1] ,  ", "[1] ,  "},
        {"1 /* unclosed", "1 "},
        {"a / b", "a / b"},
        {"[1, // gone\n]", "[1 \n]"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_jsonc(c.text), c.stripped) << c.text;
}

TEST(Jsonc, ParsesSettingsWithCommentsAndTrailingCommas) {
    auto parsed = parse_jsonc(R"({
        // the profile that opens first
        "defaultProfile": "{574e775e-4f2a-5b96-ac1e-a2962a402336}", /* guid */
        "link": "https://example.org//x",
        "profiles": { "list": [ { "name": "bash", }, ], },
    })");
    ASSERT_TRUE(parsed);
    // The // inside the string must not have been taken for a comment.
    EXPECT_EQ((*parsed)["link"], "https://example.org//x");
    EXPECT_EQ(profiles_of(*parsed).size(), 1u);

    // Leniency ends at comments and trailing commas: a missing value or an empty text is still an
    // error.
    EXPECT_FALSE(parse_jsonc("{\"a\": }"));
    EXPECT_FALSE(parse_jsonc(""));
}

TEST(Jsonc, ProfilesComeFromAnArrayOrItsListMember) {
    EXPECT_EQ(profiles_of(json::parse(R"({"profiles": [{"name": "a"}, {"name": "b"}]})")).size(), 2u);
    EXPECT_EQ(profiles_of(json::parse(R"({"profiles": {"list": [{"name": "a"}]}})")).size(), 1u);
    // An object without "list", a value of another type and a root that is no object all count as
    // no profiles.
    EXPECT_TRUE(profiles_of(json::parse(R"({"profiles": {"defaults": {}}})")).empty());
    EXPECT_TRUE(profiles_of(json::parse(R"({"profiles": "x"})")).empty());
    EXPECT_TRUE(profiles_of(json::parse(R"([1])")).empty());
}

TEST(TerminalSettings, FirstFileThatParsesWins) {
    TempDir local;
    EnvVar var("LOCALAPPDATA", local.path().string());
    EXPECT_FALSE(terminal_settings());

    local.write("Microsoft/Windows Terminal/settings.json", R"({"defaultProfile": "third"})");
    local.write("Packages/Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe/LocalState/settings.json",
                R"({"defaultProfile": "preview",})");
    // The broken file does not end the search. "preview" is expected although "third" was there
    // too, so the preview package ranks above the unpackaged folder.
    local.write("Packages/Microsoft.WindowsTerminal_8wekyb3d8bbwe/LocalState/settings.json", "{ broken");
    auto settings = terminal_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["defaultProfile"], "preview");

    // A file that is not UTF-8 is passed over like a broken one.
    local.write("Packages/Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe/LocalState/settings.json",
                "{\"defaultProfile\": \"\xff\"}");
    EXPECT_EQ((*terminal_settings())["defaultProfile"], "third");
}

TEST(TerminalSettings, NoneWithoutLocalAppData) {
    EnvVar var("LOCALAPPDATA", std::nullopt);
    EXPECT_FALSE(terminal_settings());
}

TEST(TerminalSettings, FragmentsFromProgramDataThenLocalAppData) {
    TempDir program_data, local;
    EnvVar a("ProgramData", program_data.path().string());
    EnvVar b("LOCALAPPDATA", local.path().string());
    const char* kFragments = "Microsoft/Windows Terminal/Fragments";
    // Written first but expected last: the order comes from the root folders, not from when the
    // files were made.
    local.write(std::filesystem::path(kFragments) / "git" / "git.json", R"({"profiles": [{"guid": "{L1}"}]})");
    program_data.write(std::filesystem::path(kFragments) / "ext" / "b.json",
                       "// comment\n{\"profiles\": {\"list\": [{\"guid\": \"{P2}\"},]}}");
    // Read although it ends in .txt, and expected before b.json, which was written earlier: files
    // of one folder go by name.
    program_data.write(std::filesystem::path(kFragments) / "ext" / "a.txt", R"({"profiles": [{"guid": "{P1}"}]})");
    program_data.write(std::filesystem::path(kFragments) / "ext" / "broken.json", "{");
    // Lies directly in Fragments instead of in a folder below it, so its profile must not show up.
    program_data.write(std::filesystem::path(kFragments) / "loose.json", R"({"profiles": [{"guid": "{NO}"}]})");

    std::vector<std::string> guids;
    for (const auto& p : fragment_profiles()) guids.push_back(p["guid"]);
    EXPECT_EQ(guids, (std::vector<std::string>{"{P1}", "{P2}", "{L1}"}));
}

} // namespace
} // namespace tallowin::platform
