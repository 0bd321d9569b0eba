/*
 * Tests the stores from the file text up to tiles that share them, and the live rooms beside them.
 * The first tests work on encoding, names and loading alone; one forks savers and kills them in
 * the middle of a write; the rest send bridge messages through tiles built on a temporary state
 * folder. Timing is steered by the flush delay: zero to save at once, an hour to keep the flusher
 * out, so that a save seen there must come from closing or from saving all.
 */
#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"
#include "kestrin/tile_services.hpp"

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "kestrin-runtime/instance/link.hpp"
#include "kestrin/host/tests/support.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>

namespace tallowin::kestrin {
namespace {

using kestrin_host_test::LogCapture;
using kestrin_runtime::KvEntries;
using kestrin_runtime::ServiceChannel;
using kestrin_runtime::StorageScope;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
namespace message = kestrin_runtime::bridge_message;

using testing_support::eventually;

std::vector<std::string> unreadable_copies(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".unreadable-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

TEST(KvStoreFile, IsOneCompactLineInKeyOrder) {
    EXPECT_EQ(store::encode_store({{"b", "2"}, {"a", "1"}}), R"({"v":1,"kv":{"a":"1","b":"2"}})");
    EXPECT_EQ(store::encode_store({}), R"({"v":1,"kv":{}})");
    // Quotes, a line break, a backslash, a tab, a two-byte character and a control byte go out and
    // must come back unchanged, with the text still on one line.
    const KvEntries awkward{{"say \"hi\"\n", "back\\slash\ttab"}, {"é", "\x01"}};
    const std::string text = store::encode_store(awkward);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto back = store::decode_store(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->entries, awkward);
    EXPECT_EQ(back->format, 1U);

    // The array form is read too: first `v`, then `kv`, told apart by place alone.
    auto array = store::decode_store(R"([1, {"k": "v"}])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->entries, (KvEntries{{"k", "v"}}));
}

TEST(KvStoreFile, RoomsNameTheirFilesSafely) {
    const fs::path state = "/s/notes-00";
    const auto hashed = [](std::string_view room) { return "h-" + base::hex(base::sha256(room)) + ".json"; };
    const struct {
        std::string room;
        std::string file;
    } cases[] = {
        {"team-7", "team-7.json"},
        {"a_b", "a_b.json"},
        {"Team 7", hashed("Team 7")},
        {"h-x", hashed("h-x")},
        {".hidden", hashed(".hidden")},
        {"", hashed("")},
        {std::string(101, 'a'), hashed(std::string(101, 'a'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store::store_path(state, c.room, StorageScope::Room), state / "rooms" / c.file) << c.room;
    // Install and user scope ignore the room and share one file.
    EXPECT_EQ(store::store_path(state, "team-7", StorageScope::Install), state / "kv.json");
    EXPECT_EQ(store::store_path(state, "team-7", StorageScope::User), state / "kv.json");
    EXPECT_EQ(store::state_folder("/k", "notes", "/src/notes"),
              fs::path("/k/state") / ("notes-" + base::hex(base::sha256(std::string_view("/src/notes")), 16)));
}

TEST(KvStoreLoad, AFileItCannotUseIsSetAsideAndTheStoreStartsEmpty) {
    // The text around the x's takes 21 bytes, 18 before and 3 after, so the file is exactly as
    // large as loading allows. One space more, in a later case, tips it over.
    const std::string sixteen_mib = R"({"v":1,"kv":{"k":")" + std::string(16'777'216 - 21, 'x') + R"("}})";
    ASSERT_EQ(sixteen_mib.size(), 16'777'216U);
    const struct {
        const char* what;
        std::string text;
        std::size_t keys;   // after loading
        const char* reason; // none: the file stays
    } cases[] = {
        {"format 2", R"({"v":2,"kv":{"a":"1"}})", 0, "it is format 2 and this tallowin reads format 1"},
        {"16 MiB", sixteen_mib, 1, nullptr},
        {"one byte more", sixteen_mib + " ", 0, "it is larger than any store tallowin writes"},
        {"v without kv", R"({"v":1})", 0, "it isn't a store (missing field `kv`)"},
        {"v given twice", R"({"v":1,"v":1,"kv":{}})", 0, "it isn't a store (duplicate field `v`)"},
        {"a value that isn't text", R"({"v":1,"kv":{"a":1}})", 0, "it isn't a store (the value of `a` isn't text)"},
        {"not JSON", "{", 0, "it isn't a store ("},
        {"an unknown field", R"({"v":1,"kv":{"a":"1"},"later":[1]})", 1, nullptr},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir("kv-load");
        // Each case gets a folder of its own, so the copies found below come from this load alone.
        const fs::path file = dir.write("state/kv.json", c.text);
        LogCapture log;
        store::KvStores stores;
        auto kv = stores.open(file);
        EXPECT_EQ(kv->snapshot().size(), c.keys) << c.what;
        const auto copies = unreadable_copies(dir / "state");
        if (!c.reason) {
            EXPECT_THAT(copies, IsEmpty()) << c.what;
            EXPECT_EQ(fs::file_size(file), c.text.size()) << c.what;
            continue;
        }
        ASSERT_EQ(copies.size(), 1U) << c.what;
        EXPECT_TRUE(copies[0].starts_with("kv.json.unreadable-")) << copies[0];
        EXPECT_FALSE(fs::exists(file)) << c.what;
        const std::string said = "kestrin: set " + file.string() + " aside as " + (dir / "state" / copies[0]).string() +
                                 " because " + c.reason;
        EXPECT_THAT(log.lines(), testing::Contains(HasSubstr(said))) << c.what;
        EXPECT_EQ(dir.read("state/" + copies[0]), c.text) << "the unusable file is kept whole";
    }
}

// Searches every level, because the stores of the kill test live in three different folders.
std::vector<fs::path> temporaries_below(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (base::temporary_writer(e.path().filename().string())) found.push_back(e.path());
    return found;
}

// Whether `saver` has a temporary beside `file`, which it has only inside a save.
bool inside_a_save(const fs::path& file, pid_t saver) {
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (base::temporary_writer(e.path().filename().string()) == static_cast<std::uint32_t>(saver)) return true;
    return false;
}

// Saves killed by the system leave their temporaries beside the stores; the
// sweep the program runs at its start takes every one of them away, in every
// folder the stores live in, and leaves each store whole.
TEST(KvStoreKill, TemporariesOfKilledSavesAreSweptAtTheNextStart) {
    testing_support::TempDir data("kv-kills");
    const fs::path state = data / "kestrins" / "state" / "notes-0123";
    // One store at each folder depth the sweep has to reach: the kestrins folder, a state folder
    // and its rooms.
    const fs::path files[] = {data / "kestrins" / "kv.json", state / "kv.json", state / "rooms" / "room-1.json"};
    for (const auto& file : files)
        fs::create_directories(file.parent_path());
    constexpr int kKills = 60;
    constexpr unsigned kNotes = 20; // 4 MB: the most a store holds is 4 MiB
    constexpr std::size_t kNoteBytes = 200'000;
    for (int kill = 0; kill < kKills; ++kill) {
        const fs::path& file = files[kill % std::size(files)];
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        // The child loops here until it is killed and never returns into the test.
        if (saver == 0) {
            // About 4 MB a save, one value new each time.
            store::KvStore kv(file);
            // Round 0 fills all 20 notes; round r then rewrites note r % 20 with letter r % 26.
            // Round 20 turns note-0 from a to u, so the value is new each time and save() can't
            // return early for lack of a change.
            for (unsigned round = 0;; ++round) {
                for (unsigned k = 0; k < (round == 0 ? kNotes : 1U); ++k)
                    (void)kv.set("note-" + std::to_string((round + k) % kNotes),
                                 std::string(kNoteBytes, static_cast<char>('a' + round % 26)));
                (void)kv.save();
            }
        }
        // However the saver is scheduled, it is killed only while stopped
        // inside a save: stopped elsewhere, it goes on and is stopped again.
        const bool caught = eventually([&] {
            int status = 0;
            // Waiting for the stop to take hold matters: a saver still running could finish its
            // write between the look at the folder and the kill.
            if (::kill(saver, SIGSTOP) != 0 || ::waitpid(saver, &status, WUNTRACED) != saver) return false;
            // Returns with the saver still stopped, so the temporary it has now can't go away
            // before the kill.
            if (inside_a_save(file, saver)) return true;
            ::kill(saver, SIGCONT);
            return false;
        });
        ASSERT_EQ(::kill(saver, SIGKILL), 0);
        // Reaped before the check on `caught`, so a saver that was never caught leaves no process
        // behind.
        ASSERT_EQ(::waitpid(saver, nullptr, 0), saver);
        ASSERT_TRUE(caught) << "saver " << kill << " was never stopped inside a save of " << file;
    }

    // Each saver died inside a save, so 60 temporaries must be there to sweep.
    EXPECT_EQ(base::remove_stale_temporaries_below(data.path()), std::size_t{kKills}) << "one temporary a kill";
    EXPECT_THAT(temporaries_below(data.path()), IsEmpty());
    for (const auto& file : files) {
        if (!fs::exists(file)) continue; // killed before its first save finished
        // 1 << 24 is 16777216 bytes, the same limit loading uses.
        const auto read = base::read_file(file, std::uintmax_t{1} << 24);
        ASSERT_TRUE(read) << file;
        const auto decoded = store::decode_store(*read);
        ASSERT_TRUE(decoded) << file << ": " << decoded.error().message;
        // All 20 notes are set before the first save, so a whole file can't hold fewer.
        EXPECT_EQ(decoded->entries.size(), kNotes);
    }
}

// The state folder of one kestrin, and tiles made on it.
struct StoreRig {
    // Declared first and so destroyed last: the closing saves of stores freed with the rig still
    // find their folder.
    testing_support::TempDir dir{"kv-rig"};
    fs::path state = dir / "kestrins" / "state" / "notes-0123";
    std::shared_ptr<store::KvStores> stores;
    std::shared_ptr<store::RoomRegistry> rooms = std::make_shared<store::RoomRegistry>();

    explicit StoreRig(std::chrono::milliseconds flush_after = std::chrono::milliseconds(400))
        : stores(std::make_shared<store::KvStores>(flush_after)) {}
    // Tiles made here share the rig's stores and rooms; another folder stands for another kestrin.
    std::shared_ptr<TileServices> tile(std::string room = "room-1", std::optional<fs::path> folder = {}) {
        return std::make_shared<TileServices>(folder.value_or(state), std::move(room), stores, rooms);
    }
    std::string file() const { return dir.read("kestrins/state/notes-0123/kv.json"); }
};

// Sends the change as a bridge message, so the tile, not the test, opens the store and asks for
// the flush. The channel is where a refusal gets told.
void set(TileServices& tile, std::string key, std::string value, const ServiceChannel& channel = {}) {
    tile.send(message::KvSet{std::move(key), std::move(value), StorageScope::Install}, channel);
}

TEST(KvStoreFlush, ABurstOfChangesIsSavedOnceAfterFourHundredMilliseconds) {
    StoreRig rig;
    auto tile = rig.tile();
    // Taken before the first change, so the time measured can't come out shorter than the
    // flusher's delay.
    const auto first = std::chrono::steady_clock::now();
    // Even n goes to a and odd n to b, so the last values are 8 and 9.
    for (int n = 0; n < 10; ++n)
        set(*tile, n % 2 ? "b" : "a", std::to_string(n));
    const auto kv = rig.stores->open(rig.state / "kv.json");
    ASSERT_TRUE(eventually([&] { return !kv->unsaved(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(400));
    EXPECT_EQ(rig.file(), R"({"v":1,"kv":{"a":"8","b":"9"}})");
    EXPECT_EQ(kv->writes(), 1U) << "ten changes, one save";
    EXPECT_EQ(kv->changes(), 10U);
}

TEST(KvStoreFlush, TheSameValueAgainChangesNothing) {
    StoreRig rig(std::chrono::milliseconds(0));
    auto tile = rig.tile();
    const auto kv = rig.stores->open(rig.state / "kv.json");
    set(*tile, "a", "1");
    set(*tile, "a", "1");
    EXPECT_EQ(kv->changes(), 1U);
    // The first save has to be over before the same value is sent again; otherwise its late write
    // could be taken for one the repeat caused.
    ASSERT_TRUE(eventually([&] { return kv->writes() == 1 && !kv->unsaved(); }));
    set(*tile, "a", "1");
    tile->send(message::KvDelete{"never there", StorageScope::Install}, {});
    EXPECT_EQ(kv->changes(), 1U);
    EXPECT_FALSE(kv->unsaved());
    // save() finds equal counts and returns success before it touches the disk.
    ASSERT_TRUE(kv->save());
    EXPECT_EQ(kv->writes(), 1U) << "a save with nothing new writes nothing";
}

TEST(KvStoreShare, TilesOfOneKestrinShareOneStore) {
    StoreRig rig(std::chrono::hours(1));
    auto one = rig.tile("room-1");
    auto two = rig.tile("room-2"); // the kestrin's own store does not depend on the room
    EXPECT_THAT(two->kv_snapshot(StorageScope::Install), IsEmpty());
    set(*one, "a", "1");
    // Written under install scope and read under user scope: both lead to one file.
    EXPECT_EQ(two->kv_snapshot(StorageScope::User), (KvEntries{{"a", "1"}}));
    // Room stores are per room.
    one->send(message::KvSet{"r", "1", StorageScope::Room}, {});
    EXPECT_THAT(two->kv_snapshot(StorageScope::Room), IsEmpty());
    // A third tile in room-1 sees the first one's change, so within one state folder the room text
    // decides which room store is shared.
    EXPECT_EQ(rig.tile("room-1")->kv_snapshot(StorageScope::Room), (KvEntries{{"r", "1"}}));
}

TEST(KvStoreShare, TheLastTileToCloseSavesAndAReopenReadsWhatWasSaved) {
    StoreRig rig(std::chrono::hours(1));
    for (int round = 0; round < 20; ++round) {
        auto tile = rig.tile();
        set(*tile, "round", std::to_string(round));
        // The closing save runs on another thread while the kestrin opens again here.
        std::thread closer([t = std::move(tile)]() mutable { t.reset(); });
        // Depending on timing, this finds the store still alive, waits for its closing save, or
        // loads the finished file. It must see this round's value in each case.
        const KvEntries seen = rig.tile()->kv_snapshot(StorageScope::Install);
        closer.join();
        EXPECT_EQ(seen, (KvEntries{{"round", std::to_string(round)}})) << round;
    }
    EXPECT_EQ(rig.file(), R"({"v":1,"kv":{"round":"19"}})");
}

TEST(KvStoreShare, ARefusedWriteIsToldToItsKestrinAndChangesNothing) {
    StoreRig rig(std::chrono::hours(1));
    auto tile = rig.tile();
    auto link = std::make_shared<kestrin_runtime::InstanceLink>();
    const ServiceChannel channel{std::weak_ptr<kestrin_runtime::ServiceInbox>(link)};
    set(*tile, "k", std::string(262'144, 'v'), channel);
    set(*tile, "k", std::string(262'145, 'v'), channel);
    set(*tile, "line\nfeed", "v", channel);
    // 262144 bytes is exactly 256 KiB and is accepted; one byte more is refused, and so is the key
    // with a line feed. That makes two refusals, in the order sent.
    EXPECT_THAT(link->take_refusals(),
                testing::ElementsAre("a value larger than 256 KiB", "a key with a line break in it"));
    EXPECT_EQ(tile->kv_snapshot(StorageScope::Install).at("k").size(), 262'144U);
}

TEST(KvStoreExit, SaveAllWritesWhatTheFlusherHasNotYet) {
    StoreRig rig(std::chrono::hours(1));
    auto tile = rig.tile();
    set(*tile, "a", "1");
    // With an hour's delay nothing is on disk yet, and the rig reads a missing file as empty text.
    EXPECT_EQ(rig.file(), "");
    rig.stores->save_all();
    EXPECT_EQ(rig.file(), R"({"v":1,"kv":{"a":"1"}})");

    // A folder that cannot be made: the warning names the store, and it stays unsaved.
    StoreRig blocked(std::chrono::hours(1));
    // A file in a parent folder's place makes creating the state folder fail, even for a user who
    // may write anywhere.
    blocked.dir.write("kestrins", "a file where the folder should be");
    LogCapture log;
    auto stuck = blocked.tile();
    set(*stuck, "a", "1");
    EXPECT_THAT(log.lines(), IsEmpty()) << "a store that cannot exist yet is new, not unreadable";
    blocked.stores->save_all();
    const std::string said = "kestrin: couldn't save " + (blocked.state / "kv.json").string() + ": ";
    EXPECT_THAT(log.lines(), testing::Contains(HasSubstr(said)));
    // The failed save left `m_saved` behind, and the tile still holds the store, so opening it
    // gives the same one.
    EXPECT_TRUE(blocked.stores->open(blocked.state / "kv.json")->unsaved());
}

// A tile together with the inbox its messages arrive in.
struct Listener {
    std::shared_ptr<kestrin_runtime::InstanceLink> link = std::make_shared<kestrin_runtime::InstanceLink>();
    // Built from `link`, which therefore has to be declared above it.
    ServiceChannel channel{std::weak_ptr<kestrin_runtime::ServiceInbox>(link)};
    std::shared_ptr<TileServices> tile;

    void listen(std::vector<std::string> topics) { tile->send(message::Subscriptions{std::move(topics)}, channel); }
    void publish(std::string topic, std::string payload) {
        tile->send(message::Publish{std::move(topic), std::move(payload)}, channel);
    }
    // Empties the inbox, so each call gives what came since the one before.
    std::vector<std::string> heard() {
        std::vector<std::string> out;
        while (auto m = link->take_realtime())
            out.push_back(*m->topic + "=" + *m->payload);
        return out;
    }
};

TEST(KestrinRooms, AMessageReachesTheListenersOfItsRoom) {
    StoreRig rig;
    Listener a{.tile = rig.tile("team-7")};
    Listener b{.tile = rig.tile("team-7")};
    Listener quiet{.tile = rig.tile("team-7")};
    Listener elsewhere{.tile = rig.tile("team-8")};
    // The same room text under another state folder makes another room key.
    Listener other_kestrin{.tile = rig.tile("team-7", rig.dir / "kestrins" / "state" / "todo-4567")};
    a.listen({"t"});
    b.listen({"t", "u"});
    // An empty list means it hears nothing, yet it can still publish.
    quiet.listen({});
    elsewhere.listen({"t"});
    other_kestrin.listen({"t"});

    quiet.publish("t", "1");
    a.publish("t", "2");
    EXPECT_THAT(a.heard(), testing::ElementsAre("t=1", "t=2")) << "a listener hears itself";
    EXPECT_THAT(b.heard(), testing::ElementsAre("t=1", "t=2"));
    EXPECT_THAT(quiet.heard(), IsEmpty());
    EXPECT_THAT(elsewhere.heard(), IsEmpty());
    EXPECT_THAT(other_kestrin.heard(), IsEmpty());

    // A second announcement replaces the topics.
    b.listen({"u"});
    quiet.publish("t", "3");
    EXPECT_THAT(b.heard(), IsEmpty());
    EXPECT_THAT(a.heard(), testing::ElementsAre("t=3"));

    // A tile that has gone drops out by itself.
    a.tile.reset();
    a.link.reset();
    // Sent on u, the topic b has now; the member of a has expired and is passed over.
    quiet.publish("u", "4");
    EXPECT_THAT(b.heard(), testing::ElementsAre("u=4"));
}

} // namespace
} // namespace tallowin::kestrin
