// The onboarding state: what it finds on disk, the reconnect label, the
// interview's brief and when it is ready, and the window's size.

#include "onboarding/onboarding.hpp"

#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tallowin::onboarding {
namespace {

using daemon::test_support::LogCapture;

// The paths are only computed; neither file exists until a test writes it, which is how the
// missing-file cases are made.
struct Disk {
    testing_support::TempDir dir{"onboarding"};
    std::filesystem::path card() const { return dir / "daemon.md"; }
    std::filesystem::path folder() const { return dir / "daemon"; }
};

TEST(Onboarding, FindsTheDaemonLeftOnDisk) {
    struct Case {
        const char* what;
        // An empty optional means the file is not written at all, which differs from a file with
        // blank text.
        std::optional<std::string> card, persona;
        std::optional<std::string> name;
    };
    const std::string forty(40, 'x');
    // The first two rows hold a good persona name beside a missing or blank card, proving that the
    // card decides. The later rows keep a valid card and vary only persona.json, so a failure
    // there points at the name lookup.
    const Case cases[] = {
        {"no daemon.md", std::nullopt, R"({"name":"Pim"})", std::nullopt},
        {"only blank lines", "\n  \n\t\n", R"({"name":"Pim"})", std::nullopt},
        {"name at the root", "# card", R"({"name":"Ada"})", "Ada"},
        {"name in the snapshot", "# card", R"({"revision":3,"snapshot":{"name":"Pim"}})", "Pim"},
        {"root name not text", "# card", R"({"name":7,"snapshot":{"name":"Pim"}})", "Pim"},
        {"kept untrimmed", "# card", R"({"name":" Nyx "})", " Nyx "},
        {"blank name", "# card", R"({"name":"   "})", "your previous Daemon"},
        {"not JSON", "# card", "{name", "your previous Daemon"},
        {"no persona.json", "# card", std::nullopt, "your previous Daemon"},
        {"a list", "# card", R"(["Pim"])", "your previous Daemon"},
    };
    for (const Case& c : cases) {
        // A new folder for each row: with a shared one, the "no persona.json" row would find the
        // file written by the row before it.
        Disk disk;
        if (c.card) (void)disk.dir.write("daemon.md", *c.card);
        if (c.persona) (void)disk.dir.write("daemon/persona.json", *c.persona);
        // Compares optionals, so a missing name and an empty name would count as different
        // results.
        EXPECT_EQ(previous_daemon(disk.card(), disk.folder()), c.name) << c.what;
    }
}

TEST(Onboarding, OpeningStartsAfreshAndSaysWhatItFound) {
    // Created before open() is called, so that the line it logs can be captured.
    LogCapture log;
    Disk disk;
    OnboardingState state;
    // These fields are set away from their defaults first; otherwise the checks below would pass
    // even if open() reset nothing.
    state.interview = true;
    state.callsign = "Nyx";
    state.ambient = false;
    state.character = Preset{2};
    open(state, disk.card(), disk.folder());
    EXPECT_TRUE(state.open);
    EXPECT_FALSE(state.interview);
    EXPECT_TRUE(state.callsign.empty());
    EXPECT_TRUE(state.ambient);
    EXPECT_EQ(state.character, CharacterChoice{NoCharacter{}});
    EXPECT_EQ(state.previous_name, std::nullopt);
    EXPECT_TRUE(log.has("onboarding :: opened (existing assistant on disk: none)"));

    (void)disk.dir.write("daemon.md", "# Pim\n");
    (void)disk.dir.write("daemon/persona.json", R"({"snapshot":{"name":"Pim"}})");
    // The second call reuses the same state, showing that a none from the first lookup does not
    // stick once the files appear.
    open(state, disk.card(), disk.folder());
    EXPECT_EQ(state.previous_name, "Pim");
    // The two log lines differ in their ending, so the line from the first call cannot satisfy
    // this check.
    EXPECT_TRUE(log.has("onboarding :: opened (existing assistant on disk: Pim)"));
}

TEST(Onboarding, ReconnectLabelCutsLongNames) {
    EXPECT_EQ(reconnect_label("Pim"), "▸ reconnect Pim");
    // 26 letters, 10 digits and 4 capitals make 40 characters, eight over the limit.
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    EXPECT_EQ(reconnect_label(forty), "▸ reconnect " + forty.substr(0, 32) + "…");
    // Exactly 32 characters is the boundary: nothing is cut, so no ellipsis may appear. In the
    // case after it, 16 letters and 16 accented ones make 32 characters but 48 bytes, so a cut by
    // bytes would fail.
    EXPECT_EQ(reconnect_label(forty.substr(0, 32)), "▸ reconnect " + forty.substr(0, 32));
    // Characters, not bytes.
    EXPECT_EQ(reconnect_label(std::string(16, 'a') + "ééééééééééééééééé"),
              "▸ reconnect " + std::string(16, 'a') + "éééééééééééééééé…");
}

TEST(Onboarding, ReadyOnlyWithACharacter) {
    struct Case {
        CharacterChoice character;
        const char* description;
        bool ready;
    };
    // The first row has a description but no character, the second a character but no description:
    // only "something else" depends on the text. Blank text made of spaces and a newline counts as
    // none, while a single letter is enough.
    for (const Case& c : {Case{NoCharacter{}, "anything", false}, Case{Preset{0}, "", true},
                          Case{SomethingElse{}, "", false}, Case{SomethingElse{}, "  \n ", false},
                          Case{SomethingElse{}, "a", true}}) {
        OnboardingState state;
        // Callsign and about are filled in for each row, so the rows expecting false also show
        // that these answers cannot make the state ready.
        state.callsign = "Nyx";
        state.about = "rust";
        state.character = c.character;
        state.character_description = c.description;
        EXPECT_EQ(ready(state), c.ready) << c.description;
    }
}

TEST(Onboarding, TheBriefJoinsWhatApplies) {
    // The sentence is written out instead of built from preset(2), so a change to the preset's
    // text or its position in the table fails here.
    const std::string archivist = "A terminal companion: a calm, meticulous archivist: measured tone, explains its "
                                  "reasoning, cites what it actually observed, never rushes.";
    const std::string copilot = "It is an active copilot — engaged and proactive, offering commentary and next steps "
                                "without being asked.";
    const std::string observer = "It is a quiet observer — mostly silent, speaking up only when something genuinely "
                                 "matters (a risk, a failure, a much better way).";
    struct Case {
        CharacterChoice character;
        std::string description, callsign, about;
        bool ambient;
        std::string brief;
    };
    // Padding around the callsign, description and about text must vanish, and a blank answer must
    // drop its whole sentence without leaving a double space. The last two rows leave only the
    // presence sentence, one for each setting.
    const Case cases[] = {
        {Preset{2}, "", " Nyx ", "", true, archivist + " " + copilot + " It addresses its operator as \"Nyx\"."},
        {Preset{2}, "", "  ", " \n", false, archivist + " " + observer},
        {SomethingElse{}, "  a weary noir detective ", "", " nights, rust ", true,
         "A terminal companion: a weary noir detective. " + copilot + " About the operator: nights, rust"},
        {SomethingElse{}, "  ", "", "", true, copilot},
        {NoCharacter{}, "", "", "", false, observer},
    };
    for (const Case& c : cases) {
        OnboardingState state;
        state.character = c.character;
        state.character_description = c.description;
        state.callsign = c.callsign;
        state.about = c.about;
        state.ambient = c.ambient;
        EXPECT_EQ(brief(state), c.brief);
    }
}

TEST(Onboarding, PresenceNotes) {
    EXPECT_EQ(presence_note(false), "// no background model calls — it wakes when you type.");
    EXPECT_EQ(presence_note(true), "// background check-ins ~every 20 min, capped at 20 brain calls/hr and $5/day. "
                                   "adjust in settings → daemon.");
}

TEST(Onboarding, WindowSizeFollowsTheAppWindowWithinItsLimits) {
    struct Case {
        float w, h, want_w, want_h;
    };
    // The rows cover no limit, both upper limits and both lower ones: 2000 × 1200 less 24 is 1976
    // × 1176, held to 560 × 480.
    for (const Case c : {Case{500, 300, 476, 276}, Case{2000, 1200, 560, 480}, Case{100, 100, 240, 160}}) {
        const Size size = window_size(c.w, c.h);
        // Exact comparison is fine for these floats, since whole numbers this small are
        // represented exactly.
        EXPECT_EQ(size.w, c.want_w) << c.w;
        EXPECT_EQ(size.h, c.want_h) << c.h;
    }
}

} // namespace
} // namespace tallowin::onboarding
