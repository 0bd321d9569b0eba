/*
 * Follows a persona through its whole life on disk: loaded or created, set aside when unreadable,
 * saved under kill, nudged by small deltas and replaced by adoption. load_persona and save_persona
 * deal with persona.json, while adoption changes the state in memory, that file and the identity
 * card daemon.md together, after backing up the old card. Diary lines go to the same card, so the
 * last test runs both at once. Tests that must kill a process or give up its rights do so in a
 * child.
 */
#include "daemon/persona.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "daemon/memory/recall.hpp"
#include "daemon/tests/child_process.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

using namespace tallowin::daemon;
using tallowin::daemon::test_support::LogCapture;
using testing_support::TempDir;

namespace {

// Compared byte for byte, so the order of members, the two-space indent, the short decimals and
// the missing final line end all belong to the form.
constexpr std::string_view kDefaultPersona = R"({
  "name": "Daemon",
  "version": 1,
  "traits": {
    "helpful": 0.8,
    "blunt": 0.65,
    "curious": 0.7,
    "perfectionist": 0.85,
    "playful": 0.55,
    "focus": 0.65,
    "confidence": 0.7,
    "urgency": 0.3,
    "frustration": 0.15
  },
  "user_model": {
    "patience": 0.65,
    "detail_preference": 0.8,
    "exploration_vs_goal": 0.6,
    "energy": 0.75,
    "urgency": 0.3
  },
  "revision": 0
})";

// Holds the five traits a file must have and leaves out the other four and user_model. Its helpful
// of 1 lies above the 0.95 that deltas and adoption stop at.
constexpr std::string_view kFiveTraits =
    R"({"name":"Ada","version":1,"revision":4,"traits":{"helpful":1,"blunt":0.5,"curious":0.5,"perfectionist":0.5,"playful":0.5}})";

// The local "YYYYmmdd-HHMMSS" of a backup's name, worked out independently.
std::string local_stamp(std::chrono::system_clock::time_point now) {
    // Cut to whole seconds, so two moments within one second give the same stamp. The result has
    // 15 characters, and the buffer has ample room for them and the closing null.
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

} // namespace

TEST(PersonaFile, TheDefaultPersonaIsWrittenInItsExactForm) {
    TempDir dir("persona");
    auto file = dir / "persona.json";
    // With no file there, loading returns the default and also writes it, which the next lines
    // rely on.
    EXPECT_EQ(load_persona(file), PersonaSnapshot{});
    EXPECT_EQ(dir.read("persona.json"), kDefaultPersona);
    // The whole permission set is compared, so a bit for group or others fails the test just as a
    // missing owner bit does.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PersonaFile, AbsentMembersTakeTheirDefaultsAndAChangedPersonaIsNotRewritten) {
    TempDir dir("persona");
    auto file = dir.write("persona.json", kFiveTraits);
    PersonaSnapshot persona = load_persona(file);
    EXPECT_EQ(persona.name, "Ada");
    EXPECT_EQ(persona.traits.helpful, 1.0f) << "values are not clamped when read";
    EXPECT_EQ(persona.traits.focus, 0.65f);
    EXPECT_EQ(persona.traits.frustration, 0.15f);
    EXPECT_EQ(persona.user_model, UserModel{});
    // The defaults are filled in only in memory; the user's file keeps its exact bytes.
    EXPECT_EQ(dir.read("persona.json"), kFiveTraits);
}

TEST(PersonaFile, AnInvalidFileIsSetAsideAndTheDefaultSaved) {
    // One fault each, in order: a missing required trait, a byte order mark, text after the end, a
    // fractional revision, a negative one, no version, a trait given as text, a null user_model
    // and a repeated name. Traits as a plain array are not a fault, as the positional file below
    // shows.
    const std::string cases[] = {
        R"({"name":"Ada","version":1,"revision":4,"traits":{"helpful":1,"blunt":0.5,"curious":0.5,"perfectionist":0.5}})",
        "\xEF\xBB\xBF" + std::string(kFiveTraits),
        std::string(kFiveTraits) + " x",
        R"({"name":"Ada","version":1,"revision":1.5,"traits":[1,1,1,1,1]})",
        R"({"name":"Ada","version":1,"revision":-1,"traits":[1,1,1,1,1]})",
        R"({"name":"Ada","revision":1,"traits":[1,1,1,1,1]})",
        R"({"name":"Ada","version":1,"revision":1,"traits":[1,1,1,1,"1"]})",
        R"({"name":"Ada","version":1,"revision":1,"traits":[1,1,1,1,1],"user_model":null})",
        R"({"name":"Ada","name":"Bea","version":1,"revision":1,"traits":[1,1,1,1,1]})",
    };
    for (const std::string& text : cases) {
        // A new folder for each text, so exactly one set-aside copy can be expected.
        TempDir dir("persona");
        auto file = dir.write("persona.json", text);
        EXPECT_EQ(load_persona(file), PersonaSnapshot{}) << text;
        EXPECT_EQ(dir.read("persona.json"), kDefaultPersona) << text;
        // Set-aside copies carry a time stamp so a second failure keeps the first.
        std::vector<std::string> aside;
        // The time stamp in the name isn't known here, so the copy is found by its prefix.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("persona.json.unreadable-"))
                aside.push_back(entry.path().filename().string());
        ASSERT_EQ(aside.size(), 1u) << text;
        // The copy keeps the unreadable text unchanged, so nothing the user wrote is lost.
        EXPECT_EQ(dir.read(aside.front()), text);
    }
    TempDir positional("persona");
    // The whole persona may be an array too, in the order name, version, traits, user model,
    // revision. An empty user model is accepted where null was not.
    auto file = positional.write("persona.json", R"(["Ada",1,[0.5,0.5,0.5,0.5,0.5],{},3])");
    EXPECT_EQ(load_persona(file).revision, 3u);
}

TEST(PersonaFile, ASaveKilledHalfwayLeavesTheOldOrTheNewFile) {
    TempDir dir("persona");
    auto file = dir / "persona.json";
    PersonaSnapshot first, second;
    second.name = std::string(200'000, 'n'); // a long write widens the window
    second.revision = 7;
    // Puts a whole file in place first, so there is something to read even if a child dies before
    // its first save is done.
    ASSERT_TRUE(save_persona(first, file));
    // The delay grows from 2 ms in the first round to 11.5 ms in the last, so the kill falls at
    // different points of the save.
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Never ends by itself, so the forked copy can't go on into the rest of the test. It
            // starts with the long persona, as i is 0.
            for (int i = 0;; ++i) (void)save_persona(i % 2 ? first : second, file);
        }
        ::usleep(static_cast<useconds_t>(2'000 + round * 500));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto read = read_persona_text(dir.read("persona.json"));
        ASSERT_TRUE(read) << "round " << round << ": " << read.error().message;
        // The two differ in name and in revision, so a mixture would equal neither.
        EXPECT_TRUE(*read == first || *read == second);
    }
}

TEST(PersonaDelta, StepsAreCutAndTraitsKeptInRange) {
    PersonalityVector traits;
    traits.helpful = 0.9f;
    traits.blunt = 0.05f;
    traits.curious = 0.5f;
    PersonalityDelta delta;
    delta.helpful = 0.5f;
    delta.blunt = -0.01f;
    delta.curious = 0.5f;
    delta.reason = "why";
    // Changes traits in place and returns the steps after cutting them to 0.08 either way. Helpful
    // asks for 0.5, gets 0.08, and 0.9 + 0.08 stops at 0.95.
    PersonalityDelta applied = apply_delta(traits, delta);
    EXPECT_EQ(traits.helpful, 0.95f);
    EXPECT_EQ(traits.blunt, 0.05f);
    EXPECT_FLOAT_EQ(traits.curious, 0.58f);
    EXPECT_EQ(applied.helpful, 0.08f);
    // The returned step is the one cut for size, not the distance moved: blunt reports -0.01
    // although the lower bound of 0.05 kept it where it was.
    EXPECT_EQ(applied.blunt, -0.01f);
    EXPECT_EQ(applied.reason, "why");

    UserModel model;
    UserModelDelta user{-1.0f, 0, 0, 0, 0, ""};
    // The user model follows the same rule: -1 is cut to -0.08, which takes the default patience
    // from 0.65 to 0.57.
    EXPECT_EQ(apply_delta(model, user).patience, -0.08f);
    EXPECT_FLOAT_EQ(model.patience, 0.57f);
}

TEST(PersonaAdoption, ReplacesCardNameAndTraits) {
    TempDir dir("persona");
    PersonaState state;
    state.persona_json = dir / "persona.json";
    state.daemon_md = dir / "daemon.md";
    state.snapshot.traits.blunt = 1.0f; // as a hand-edited file may hold it
    dir.write("daemon.md", "old card\n");
    std::vector<std::string> lines;
    auto record = [&](Speaker speaker, std::string line) {
        EXPECT_EQ(speaker, Speaker::System);
        lines.push_back(std::move(line));
    };
    LogCapture log;
    auto now = std::chrono::system_clock::now();
    // Trait names must match in case, so "Curious" is logged and skipped while the rest of the
    // adoption goes on. The time is passed in, which lets the test work out the backup's name.
    adopt_persona(state, {"Ada", {{"Curious", 0.2f}, {"helpful", 1.2f}, {"focus", 0.01f}}, "new card"}, record, now);

    EXPECT_TRUE(log.has("daemon :: persona adopt: unknown trait `Curious`"));
    EXPECT_EQ(state.snapshot.name, "Ada");
    EXPECT_EQ(state.snapshot.traits.curious, 0.7f);
    EXPECT_EQ(state.snapshot.traits.helpful, 0.95f);
    EXPECT_EQ(state.snapshot.traits.focus, 0.05f);
    // The adoption did not name this trait, yet it came down from 1: the limits apply to the whole
    // set, not just to the values given.
    EXPECT_EQ(state.snapshot.traits.blunt, 0.95f);
    EXPECT_EQ(state.snapshot.revision, 1u);
    // The file was written after the new name, traits and revision were all set, so disk and
    // memory agree.
    EXPECT_EQ(*read_persona_text(dir.read("persona.json")), state.snapshot);
    EXPECT_EQ(dir.read("daemon.md"), "new card");
    EXPECT_EQ(dir.read("daemon.md.bak-" + local_stamp(now)), "old card\n");
    EXPECT_EQ(lines, std::vector<std::string>{"persona adopted: Ada — identity card replaced (old card backed up)"});
}

TEST(PersonaAdoption, WithoutAnEarlierCardNothingIsBackedUp) {
    TempDir dir("persona");
    PersonaState state;
    state.persona_json = dir / "persona.json";
    state.daemon_md = dir / "daemon.md";
    // A card of nothing but blanks counts as no card, so it is overwritten without a backup.
    dir.write("daemon.md", " \n\t");
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::uint64_t>> shown;
    // Runs the adoption on a thread of its own, and both callbacks refer to local vectors. The
    // join must come before those are read or go out of scope.
    auto thread = start_adoption(
        state, {"Bo", {}, "card"}, [&](Speaker, std::string line) { lines.push_back(line); },
        [&](const std::string& name, std::uint64_t revision) {
            EXPECT_TRUE(lines.empty()) << "the views have the name before the chat says it";
            shown.emplace_back(name, revision);
        });
    thread.join();
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::uint64_t>>{{"Bo", 1}}));
    EXPECT_EQ(dir.read("daemon.md"), "card");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // A backup of the blank card would make it three.
    EXPECT_EQ(files, 2u) << "daemon.md and persona.json only";
    EXPECT_EQ(lines, std::vector<std::string>{"persona adopted: Bo — identity card replaced (no earlier card to back up)"});
}

TEST(PersonaAdoption, AFailedBackupChangesNothing) {
    TempDir dir("persona");
    dir.write("daemon.md", "old");
    // Exit code: bit 0 the abort was said, bit 1 nothing in memory changed.
    test_support::Child child([&] {
        // Root may write to a folder whatever its permission bits say, so the failure needs an
        // ordinary user. The child gives up its rights so that the test process keeps its own; 64
        // can't be confused with the result codes 0 to 3.
        if (!test_support::become_plain_user(dir.path())) return 64;
        PersonaState state;
        state.persona_json = dir / "persona.json";
        state.daemon_md = dir / "daemon.md";
        // A folder that takes no new file: the backup cannot be written.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        std::vector<std::string> lines;
        adopt_persona(state, {"Cy", {}, "new"}, [&](Speaker, std::string line) { lines.push_back(line); },
                      std::chrono::system_clock::now());
        // Opens the folder again for the checks and the clean-up that follow in the parent.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        int code = lines.size() == 1 && lines[0].starts_with("✗ persona adopt aborted — couldn't back up daemon.md: ");
        if (state.snapshot == PersonaSnapshot{}) code |= 2;
        return code;
    });
    // Both bits, 1 + 2: the chat got its one line about the abort, and the snapshot still equals
    // the default.
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(dir.read("daemon.md"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "persona.json"));
}

// A persona in a folder of its own, with an identity card.
struct CardFolder {
    // dir and state stand further down but are already built when this body runs, so the paths can
    // be taken from dir.
    explicit CardFolder(std::string_view card) {
        state.persona_json = dir / "persona.json";
        state.daemon_md = dir / "daemon.md";
        dir.write("daemon.md", card);
    }
    TempDir dir{"persona"};
    PersonaState state;
};

TEST(PersonaAdoption, TwoAdoptionsInOneSecondKeepBothOldCards) {
    CardFolder folder("first card");
    TempDir& dir = folder.dir;
    PersonaState& state = folder.state;
    const auto now = std::chrono::system_clock::now();
    const auto ignore = [](Speaker, std::string) {};
    // Both calls get the same moment and so the same stamp; the second backup must take another
    // name, or it would overwrite the first card.
    adopt_persona(state, {"A", {}, "second card"}, ignore, now);
    adopt_persona(state, {"B", {}, "third card"}, ignore, now);
    const std::string stem = "daemon.md.bak-" + local_stamp(now);
    EXPECT_EQ(dir.read(stem), "first card");
    EXPECT_EQ(dir.read(stem + "-2"), "second card");
    EXPECT_EQ(dir.read("daemon.md"), "third card");
}

TEST(PersonaAdoption, DiaryLinesAddedDuringAnAdoptionNeitherRestoreTheOldCardNorGetLost) {
    CardFolder folder("# old card\n");
    TempDir& dir = folder.dir;
    PersonaState& state = folder.state;
    constexpr int kLines = 200;
    std::atomic<bool> go{false};
    // Both threads wait for go, so neither gets a head start from being created first.
    std::thread diarist([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kLines; ++i)
            ASSERT_TRUE(daemon_md::append_line(state, "diary " + std::to_string(i)));
    });
    std::thread adopter([&] {
        while (!go) std::this_thread::yield();
        // Some lines go in before the adoption, some after.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Replaces the card while lines are being appended to it through the same state. An append
        // that read the old card before this and wrote it back afterwards would undo the adoption.
        adopt_persona(state, {"Ada", {}, "# new card\n"}, [](Speaker, std::string) {},
                      std::chrono::system_clock::now());
    });
    go = true;
    diarist.join();
    adopter.join();
    const std::string card = dir.read("daemon.md");
    ASSERT_TRUE(card.starts_with("# new card\n")) << card.substr(0, 200);
    // Finding the old heading here would mean that an append had carried the old text over into
    // the new card.
    EXPECT_EQ(card.find("# old card"), std::string::npos);
    // Every line: in the backup of the old card (written before the
    // adoption) or in the new card, never in neither.
    std::string backups;
    // Picks up backups by prefix, since the stamp was taken on the other thread.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("daemon.md.bak-"))
            backups += dir.read(entry.path().filename().string());
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "] diary " + std::to_string(i) + "\n";
        EXPECT_NE((card + backups).find(line), std::string::npos) << "line " << i << " was lost";
    }
}
