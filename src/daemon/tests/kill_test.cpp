// The Daemon's files under kill -9: a child saves one kind of file over and
// over and says which saves returned; it is killed mid-save; the next start
// finds every file whole, every acknowledged save in it, and no temporary.

#include "base/files.hpp"
#include "daemon/budget.hpp"
#include "daemon/daemon.hpp"
#include "daemon/memory/chat_log.hpp"
#include "daemon/memory/recall.hpp"
#include "daemon/persona.hpp"
#include "daemon/tests/child_process.hpp"
#include "daemon/tools/schedule.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;
using test_support::Child;

// The kill comes after at most 240 acknowledged saves, so the child still has at least ten to make
// at that point.
constexpr int kSaves = 250;
constexpr int kRounds = 4;

// A Daemon start on the folder as the next launch makes it: no brain, no gate.
std::shared_ptr<Daemon> next_start(const fs::path& folder) {
    // The config lambda holds its own copy of the folder path, so it doesn't depend on the
    // caller's variable. The turn loop does nothing, which leaves the start itself as the thing
    // under test.
    StartOptions options;
    options.load_config = [folder] {
        DaemonConfig config;
        config.enabled = true;
        config.data_dir = folder;
        config.daemon_md_path = folder / "daemon.md";
        return config;
    };
    options.load_ai = [] {
        ai::AiSettings ai;
        ai.provider.provider = "anthropic";
        ai.role(ai::AiRole::Gate) = {"none", {}, {}};
        return ai;
    };
    options.turn_loop = [](TurnLoopInputs) {};
    return Daemon::start([] {}, std::move(options));
}

// The child's side (a fresh process each round, so the savers' statics
// belong to that round's folder): `save(i)` for i = 1…250, each acknowledged on the pipe
// once it returned success.
struct Saver {
    // Does nothing unless a test sets it, so it can be called without a check. The other two have
    // no default, and calling an empty std::function throws.
    std::function<void(const fs::path& folder)> prepare = [](const fs::path&) {};
    std::function<bool(const fs::path& folder, int i)> save;
    // The parent's check after the next start, given the last acknowledged save.
    std::function<void(const fs::path& folder, int acknowledged)> check;
};

ChatMessage numbered(int i) {
    ChatMessage m = new_line(Speaker::User, "line " + std::to_string(i) + " " + std::string(200, 'x'));
    return m;
}

// Each round uses a new folder and a new child. The child saves and reports each number through a
// pipe, the parent reads up to a random number and kills it, then starts a Daemon on the folder
// and hands the last reported number to the check.
void kill_during_saves(std::string_view kind, const Saver& saver) {
    // Seeded from the kind, so each file has its own series of kill points, and that series does
    // not change from run to run with the same standard library.
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string_view>{}(kind)));
    for (int round = 0; round < kRounds; ++round) {
        testing_support::TempDir home("kill-saves");
        const fs::path folder = home / "daemon";
        ASSERT_TRUE(base::create_private_folders(folder));
        saver.prepare(folder);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        Child child([&] {
            ::close(fds[0]);
            for (int i = 1; i <= kSaves; ++i) {
                // A failed save ends the child, which closes its end of the pipe; the parent's
                // reads then stop early and the files are still checked up to the last reported
                // number.
                if (!saver.save(folder, i)) return 1;
                // Sent only after the save has returned, so number i on the pipe means that saves
                // 1 to i succeeded. A write this small goes into a pipe in one piece, and it stays
                // readable after the child is dead.
                if (::write(fds[1], &i, sizeof i) != sizeof i) return 2;
            }
            return 0;
        });
        ::close(fds[1]);
        ASSERT_TRUE(child.started());
        // Killed after a random number of acknowledged saves, mostly in the middle of the next.
        const int kill_after = std::uniform_int_distribution<int>(1, kSaves - 10)(random);
        int acknowledged = 0;
        // A number counts only once it was read in full: a short read leaves the loop before got
        // is copied. With kill_after 3, the reads give 1, 2 and 3, and the loop ends with
        // acknowledged at 3.
        for (int got = 0; acknowledged < kill_after; acknowledged = got)
            if (::read(fds[0], &got, sizeof got) != sizeof got) break;
        // The kill comes before the second read loop. The other way round, that loop would follow
        // the child through all its saves and nothing would be interrupted.
        child.kill_now();
        // Picks up numbers sent between the last read and the kill, since those saves must survive
        // as well. It ends because the parent closed its own write end earlier; with that still
        // open, read would wait forever.
        for (int got = 0; ::read(fds[0], &got, sizeof got) == sizeof got;) acknowledged = got;
        ::close(fds[0]);
        ASSERT_GT(acknowledged, 0) << kind << " round " << round;

        // The next start: the Daemon on that folder, its sweep included.
        ASSERT_TRUE(next_start(folder)) << kind;
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(base::temporary_writer(entry.path().filename().string()))
                << kind << " round " << round << ": " << entry.path();
        // A fatal assertion inside the check returns from the check alone, so the remaining rounds
        // still run.
        saver.check(folder, acknowledged);
    }
}

TEST(KillDuringSaves, ChatLog) {
    Saver saver;
    saver.save = [](const fs::path& folder, int i) {
        // Opened on the first save and kept for the later ones, so the kill lands in appends to an
        // open log.
        static std::shared_ptr<ChatLog> log = *ChatLog::open(folder);
        // Acknowledged once on disk: an append by itself only queues the line.
        log->append(numbered(i));
        log->flush();
        return true;
    };
    saver.check = [](const fs::path& folder, int acknowledged) {
        std::ifstream in(folder / "chat.jsonl");
        std::vector<std::string> bodies;
        for (std::string line; std::getline(in, line);) {
            auto message = read_chat_line(line);
            // Stops at the first line that can't be read, because message is dereferenced right
            // after.
            ASSERT_TRUE(message) << "torn line: " << line.substr(0, 80);
            bodies.push_back(message->body);
        }
        ASSERT_FALSE(bodies.empty());
        // Lines beyond the acknowledged one may be present too: a save can reach the disk just
        // before the kill without being reported.
        EXPECT_NE(std::ranges::find(bodies, numbered(acknowledged).body), bodies.end())
            << "acknowledged line " << acknowledged << " is missing";
    };
    kill_during_saves("chat.jsonl", saver);
}

TEST(KillDuringSaves, Persona) {
    Saver saver;
    saver.save = [](const fs::path& folder, int i) {
        PersonaSnapshot persona;
        // The name grows by 100 characters a save, 300 at save 3 and 24,000 at save 240, so
        // successive versions of the file differ in length.
        persona.name = "Daemon " + std::string(static_cast<std::size_t>(i) * 100, 'n');
        persona.revision = static_cast<std::uint64_t>(i);
        return save_persona(persona, folder / "persona.json").has_value();
    };
    saver.check = [](const fs::path& folder, int acknowledged) {
        auto text = base::read_file(folder / "persona.json");
        ASSERT_TRUE(text);
        auto persona = read_persona_text(*text);
        ASSERT_TRUE(persona) << "torn persona.json";
        // Each save replaces the whole persona, so the revision tells which one is on disk. It may
        // be ahead of the acknowledged number if the kill fell between a save and its report.
        EXPECT_GE(persona->revision, static_cast<std::uint64_t>(acknowledged));
    };
    kill_during_saves("persona.json", saver);
}

TEST(KillDuringSaves, IdentityCard) {
    Saver saver;
    // Written by the parent before the child exists, so each round starts with a card whose first
    // line the check can look for.
    saver.prepare = [](const fs::path& folder) { ASSERT_TRUE(base::write_file_atomic(folder / "daemon.md", "# me\n")); };
    saver.save = [](const fs::path& folder, int i) {
        return daemon_md::append_line(folder / "daemon.md", "diary " + std::to_string(i)).has_value();
    };
    saver.check = [](const fs::path& folder, int acknowledged) {
        auto text = base::read_file(folder / "daemon.md");
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("# me\n")) << "the card was lost";
        // Appended lines add up, so all of them are looked for, not just the last. The bracket
        // before and the line end after keep "diary 1" from matching within "diary 11".
        for (int i = 1; i <= acknowledged; ++i)
            EXPECT_NE(text->find("] diary " + std::to_string(i) + "\n"), std::string::npos) << "line " << i;
    };
    kill_during_saves("daemon.md", saver);
}

TEST(KillDuringSaves, Budget) {
    Saver saver;
    saver.save = [](const fs::path& folder, int) {
        static std::shared_ptr<Budget> budget = Budget::open(folder, 0, 0);
        budget->record_call();
        return true;
    };
    saver.check = [](const fs::path& folder, int acknowledged) {
        auto budget = Budget::open(folder, 0, 0);
        // Each save adds one call, so 40 acknowledged saves need a tally of at least 40. The
        // number is read through a newly opened Budget, not from the child's memory.
        const auto tally = budget->tally();
        EXPECT_FALSE(tally.unreadable) << "torn budget.json";
        EXPECT_GE(tally.calls, static_cast<std::uint32_t>(acknowledged));
    };
    kill_during_saves("budget.json", saver);
}

TEST(KillDuringSaves, Schedule) {
    Saver saver;
    saver.save = [](const fs::path& folder, int i) {
        static std::shared_ptr<Schedule> schedule = *Schedule::open(folder, [] { return utc_now(); });
        // Due an hour ahead, so no reminder falls due before the check counts the entries.
        return schedule
            ->add(utc_now() + std::chrono::hours(1), "n" + std::to_string(i), {ScheduleKind::Reminder{"r"}},
                  std::nullopt, true)
            .has_value();
    };
    saver.check = [](const fs::path& folder, int acknowledged) {
        auto schedule = Schedule::open(folder, [] { return utc_now(); });
        ASSERT_TRUE(schedule);
        EXPECT_GE((*schedule)->sorted_entries().size(), static_cast<std::size_t>(acknowledged));
        // The raw file is read as well, since the number of entries alone would not reveal a torn
        // line.
        std::ifstream in(folder / "schedule.jsonl");
        for (std::string line; std::getline(in, line);)
            EXPECT_TRUE(LogEntry::parse_line(line)) << "torn line: " << line.substr(0, 80);
    };
    kill_during_saves("schedule.jsonl", saver);
}

} // namespace
} // namespace tallowin::daemon
