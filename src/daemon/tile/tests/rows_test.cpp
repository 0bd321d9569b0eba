/*
 * Checks the texts and decisions of the panel and transcript rows at their limits, mostly as
 * tables of input and expected result. Messages and trait vectors are built by small helpers, and
 * the current time is passed in as a fixed point so that ages and idle lines come out the same on
 * each run. Only the snippet test touches the disk, inside a temporary folder. Within the
 * pending-choice test the steps build on one transcript, so their order matters.
 */
#include "daemon/tile/rows.hpp"

#include "platform/tests/support.hpp"

#include "testing/text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tallowin::daemon;
using namespace tallowin::daemon::tile;
using namespace std::chrono_literals;

namespace {

using testing_support::repeat;

// Each line is two characters, "x" and its newline, so lines(13) holds the 26 characters that the
// mixed case below subtracts from 800.
std::string lines(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "x\n";
    return out;
}

// Binary mode keeps newline bytes as they are on disk, so the comparison covers exactly what was
// written.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets nine traits to one level. At 0.5 no mood rule applies, which makes it the neutral base for
// changing single traits.
PersonalityVector all(float v) { return {v, v, v, v, v, v, v, v, v}; }

// Each label becomes an action with its own new id. An empty list gives a message without actions,
// which the pending-choice test uses as a message to be passed over.
ChatMessage daemon_message(std::chrono::system_clock::time_point at, std::vector<std::string> labels) {
    ChatMessage m;
    m.speaker = Speaker::Daemon;
    m.at = at;
    for (auto& label : labels)
        m.actions.push_back(ProposedAction{.id = new_uuid_v4(), .label = std::move(label)});
    return m;
}

// Both limits are inclusive: 14 lines or 800 characters are still short, and one more of either
// makes the body long.
TEST(DaemonTileRows, LongBodiesArePastFourteenLinesOrEightHundredChars) {
    struct Case {
        std::string body;
        bool is_long;
    };
    const Case cases[] = {
        {lines(14), false},
        {lines(15), true},
        {repeat("a", 800), false},
        {repeat("a", 801), true},
        {lines(13) + repeat("a", 800 - 26), false}, // 14 lines, 800 chars
        {repeat("é", 800), false},                  // 1600 bytes, still short
        {"a\nb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_long_body(c.body), c.is_long) << c.body.size() << " bytes";
    EXPECT_EQ(line_count("a\nb"), 2u);
    EXPECT_EQ(line_count("a\n"), 1u);
    EXPECT_EQ(line_count(""), 0u);
    EXPECT_EQ(char_count(repeat("é", 800)), 800u);
    EXPECT_EQ(tools_label(false, 801, 3), "⤓ 801 chars · 3 lines");
    // The label keeps the plural even for a single line.
    EXPECT_EQ(tools_label(true, 5, 1), "⤒ 5 chars · 1 lines");
}

TEST(DaemonTileRows, TabTitlesNameTheSpeakerAndTheFirstLine) {
    struct Case {
        Speaker speaker;
        std::string body;
        std::string title;
    };
    // The last two rows fit a cut at 40 characters that comes before trimming. 39 letters and a
    // space lose the space and leave 39; two leading spaces use up two of the 40 places and leave
    // 38 of the 41 accented letters. A blank first line gives the "output" form even when later
    // lines have text.
    const Case cases[] = {
        {Speaker::Tool, "\nls output", "tool output"},
        {Speaker::Tool, "   \nrest", "tool output"},
        {Speaker::System, "started", "system · started"},
        {Speaker::User, "hi there", "you · hi there"},
        {Speaker::Daemon, repeat("a", 39) + " bcd", "Axo · " + repeat("a", 39)},
        {Speaker::Daemon, "  " + repeat("é", 41), "Axo · " + repeat("é", 38)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tab_title(c.speaker, "Axo", c.body), c.title);
}

TEST(DaemonTileRows, ActionButtonsShowResolutionAndKind) {
    const ProposedAction action{.label = "run it", .kind = ActionKind::Affirm};
    EXPECT_EQ(action_button_text(action, false), "run it");
    EXPECT_EQ(action_button_text(action, true), "· run it");
    // Affirm and Dismiss put the display name into the hover text, while Custom leaves it out.
    EXPECT_EQ(action_hover(ActionKind::Affirm, "Axo"), "click to run · Axo carries this out");
    EXPECT_EQ(action_hover(ActionKind::Dismiss, "Axo"), "click to decline — Axo remembers");
    EXPECT_EQ(action_hover(ActionKind::Custom, "Axo"), "click to follow up");
}

TEST(DaemonTileRows, ComposerSendsTrimmedLinesOnly) {
    EXPECT_EQ(submitted_line("  hello\n"), "hello");
    // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
    // the ASCII kind.
    EXPECT_EQ(submitted_line(" \n\t\u3000"), std::nullopt);
    EXPECT_EQ(submitted_line(""), std::nullopt);
}

TEST(DaemonTileRows, PendingChoiceIsTheNewestOpenDaemonOfferUnderNinetySeconds) {
    const std::chrono::system_clock::time_point now{1'800'000'000s};
    const std::string a_or_b = "waiting for your click on the card below: “a” or “b”";
    // The offer is 89 s old at first and still counts. One second later it is exactly 90 s old and
    // no longer does.
    std::vector<ChatMessage> transcript{daemon_message(now - 89s, {"a", "b"})};
    EXPECT_EQ(pending_choice(transcript, now), a_or_b);
    EXPECT_EQ(pending_choice(transcript, now + 1s), std::nullopt);

    // The newer offer wins while it is open. Once it is resolved, or belongs to the user, the
    // search goes on to the older one instead of giving up.
    transcript.push_back(daemon_message(now - 10s, {"c"}));
    EXPECT_EQ(pending_choice(transcript, now), "waiting for your click on the card below: “c”");
    transcript.back().resolved = true;
    EXPECT_EQ(pending_choice(transcript, now), a_or_b);
    transcript.back().resolved = false;
    transcript.back().speaker = Speaker::User;
    EXPECT_EQ(pending_choice(transcript, now), a_or_b);
    // The newest message now has no actions, and it must not hide the open offer two places before
    // it.
    transcript.push_back(daemon_message(now, {}));
    EXPECT_EQ(pending_choice(transcript, now), a_or_b);
}

// The line under the face speaks of the card's buttons in a sentence; set
// side by side as bare labels they would read as buttons themselves.
TEST(DaemonTileRows, PendingChoiceNamesTheButtonsInASentence) {
    const std::chrono::system_clock::time_point now{1'800'000'000s};
    const std::vector<ChatMessage> held{daemon_message(now, {"Run", "Don't run"})};
    EXPECT_EQ(pending_choice(held, now), "waiting for your click on the card below: “Run” or “Don't run”");
    // With three labels a comma separates the first two, and "or" stands before the last without a
    // comma.
    const std::vector<ChatMessage> three{daemon_message(now, {"type it", "explain", "skip"})};
    EXPECT_EQ(pending_choice(three, now), "waiting for your click on the card below: “type it”, “explain” or “skip”");
}

TEST(DaemonTileRows, StatusLinePrefersAPendingChoiceThenTheActivity) {
    const std::chrono::system_clock::time_point now{1'800'000'000s};
    struct Case {
        std::uint8_t activity;
        std::string glyph;
        StatusTone tone;
        bool idle;
    };
    const Case cases[] = {
        {0, "◦", StatusTone::Muted, true},
        {1, "◌", StatusTone::Amber, false},
        {2, "●", StatusTone::Cyan, false},
        {3, "◦", StatusTone::Bright, true},
    };
    // With no transcript the activity alone decides. Activities 0 and 3 both show an idle line and
    // differ just in tone.
    for (const auto& c : cases) {
        const StatusLine line = status_line({}, c.activity, 0, now);
        EXPECT_EQ(line.glyph, c.glyph);
        EXPECT_EQ(line.tone, c.tone);
        EXPECT_EQ(line.idle, c.idle);
    }
    EXPECT_EQ(status_line({}, 2, 0, now).text, "listening");
    // Activity 2 would read "listening", but an open offer takes the row over, with its own glyph
    // and tone.
    const std::vector<ChatMessage> offered{daemon_message(now - 89s, {"a", "b"})};
    const StatusLine choice = status_line(offered, 2, 0, now);
    EXPECT_EQ(choice.glyph, "◆");
    EXPECT_EQ(choice.text, "waiting for your click on the card below: “a” or “b”");
    EXPECT_EQ(choice.tone, StatusTone::Amber);
    // The extra second brings the offer to 90 s, so the row falls back to the idle line. Revision
    // and message count add up to 19, as in idle_quip(4, 15, …) below, and both give the same
    // line.
    const StatusLine later = status_line(offered, 0, 18, now + 1s);
    EXPECT_EQ(later.text, "the gills go pink when we ship"); // revision 18 + 1 message
    EXPECT_EQ(caption_word(0), "STANDBY");
    EXPECT_EQ(caption_word(3), "TRANSMIT");
}

TEST(DaemonTileRows, IdleLineFollowsRevisionMessagesAndEighteenSecondSlots) {
    // 1,800,000,000 is a multiple of 18, so the clock starts exactly on a slot boundary and 17 s
    // later is still the same slot.
    const std::chrono::system_clock::time_point clock{1'800'000'000s};
    EXPECT_EQ(idle_quip(4, 15, clock), "the gills go pink when we ship");
    EXPECT_EQ(idle_quip(4, 15, clock + 17s), "the gills go pink when we ship");
    EXPECT_EQ(idle_quip(4, 16, clock), "gills humming, idle threads warm");
    EXPECT_EQ(idle_quip(0, 0, std::chrono::system_clock::time_point{}), "gills humming, idle threads warm");
}

TEST(DaemonTileRows, MoodWordTakesTheFirstRuleThatApplies) {
    struct Case {
        PersonalityVector traits;
        std::string word;
    };
    // Takes a pointer to a member, so each case moves one trait while the others stay at 0.5.
    auto with = [](auto field, float v) {
        PersonalityVector t = all(0.5f);
        t.*field = v;
        return t;
    };
    // Frustration stays just under 0.7 while urgency reaches it. This separates the urgent word
    // from the "frayed" one, which all(0.7f) gets because both traits are at the limit.
    PersonalityVector frustrated_urgent = all(0.5f);
    frustrated_urgent.frustration = 0.69f;
    frustrated_urgent.urgency = 0.7f;
    PersonalityVector deep = all(0.5f);
    deep.focus = 0.9f;
    deep.perfectionist = 0.9f;
    PersonalityVector exacting = all(0.5f);
    exacting.perfectionist = 0.9f;
    PersonalityVector terse = exacting;
    terse.playful = 0.2f;
    // Several vectors satisfy more than one rule, so the order of the rules is under test. Focus
    // and perfectionist at 0.9 must give "deep, exacting" before "heads-down", and perfectionism
    // with low playfulness must give "no-nonsense" before "perfectionist". Confidence counts as
    // low at 0.35 but not at 0.36.
    const Case cases[] = {
        {all(0.5f), "even-keeled"},
        {all(0.7f), "frayed, ready to flag"},
        {frustrated_urgent, "flag-this-now"},
        {with(&PersonalityVector::confidence, 0.35f), "uncertain"},
        {with(&PersonalityVector::confidence, 0.36f), "even-keeled"},
        {with(&PersonalityVector::frustration, 0.7f), "going-in-circles tired"},
        {deep, "deep, exacting"},
        {with(&PersonalityVector::focus, 0.8f), "heads-down"},
        {with(&PersonalityVector::curious, 0.8f), "curious"},
        {with(&PersonalityVector::helpful, 0.8f), "helpful"},
        {with(&PersonalityVector::helpful, 0.2f), "withdrawn"},
        {with(&PersonalityVector::playful, 0.8f), "playful"},
        {with(&PersonalityVector::blunt, 0.8f), "blunt"},
        {exacting, "perfectionist"},
        {terse, "no-nonsense"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mood_word(c.traits), c.word);
}

TEST(DaemonTileRows, SpendingTexts) {
    // Smaller amounts get an extra decimal: 0.012 shows four places and 0.0042 five, while zero
    // shows two.
    EXPECT_EQ(cost_text(0.012), "$0.0120");
    EXPECT_EQ(cost_text(0.0042), "$0.00420");
    EXPECT_EQ(cost_text(0.0), "$0.00");
    EXPECT_EQ(cache_text(50, 30, 20), " · cache 30%");
    EXPECT_EQ(cache_text(0, 0, 0), "");
    const auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(cache_text(max, 1, 0), " · cache 0%"); // the sum saturates instead of wrapping to 0
    // Either share is enough alone: 8 of 10 calls with nothing spent, or 0.80 of 1.00 dollars with
    // no calls. At 7 calls and 0.79 dollars both stay under 80%.
    EXPECT_TRUE(budget_is_near(8, 10, 0.0, 1.0));
    EXPECT_TRUE(budget_is_near(0, 10, 0.80, 1.0));
    EXPECT_FALSE(budget_is_near(7, 10, 0.79, 1.0));
}

TEST(DaemonTileRows, DownloadsFolderComesFromUserDirs) {
    const std::filesystem::path home = "/home/ana";
    // The comment line before the setting is skipped. Below, another key gives nothing, and so
    // does a path that is neither absolute nor based on $HOME.
    EXPECT_EQ(download_dir_from_user_dirs("# x\nXDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n", home), home / "Stuff");
    EXPECT_EQ(download_dir_from_user_dirs("XDG_DOWNLOAD_DIR=\"/data/dl\"", home), std::filesystem::path("/data/dl"));
    EXPECT_EQ(download_dir_from_user_dirs("XDG_MUSIC_DIR=\"$HOME/M\"", home), std::nullopt);
    EXPECT_EQ(download_dir_from_user_dirs("XDG_DOWNLOAD_DIR=\"rel\"", home), std::nullopt);
}

TEST(DaemonTileRows, SavingTwiceInOneSecondKeepsBothSnippets) {
    tallowin::platform::testing::TempDir dir;
    // Two levels of the folder don't exist yet, so saving has to create the parents too.
    const auto folder = dir.path() / "missing" / "Downloads";
    const std::string first = "# one\n\xC3\xA9";
    const std::string second = "two";
    auto a = save_snippet(folder, "20270115-080000", first);
    // The same stamp forces a name clash, and the second file must get "-1" while the first keeps
    // its content.
    auto b = save_snippet(folder, "20270115-080000", second);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(*a, folder / "daemon-snippet-20270115-080000.md");
    EXPECT_EQ(*b, folder / "daemon-snippet-20270115-080000-1.md");
    EXPECT_EQ(read(*a), first);
    EXPECT_EQ(read(*b), second);

    // A regular file stands where a parent folder would be needed, so creating the folder fails
    // and the error comes back in the result.
    const auto blocked = dir.write("file", "x");
    auto failed = save_snippet(blocked / "Downloads", "20270115-080000", first);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("could not be created"), std::string::npos);
    // Eight date digits, a hyphen and six time digits make 15.
    EXPECT_EQ(snippet_stamp(std::chrono::system_clock::now()).size(), 15u);
}

} // namespace
