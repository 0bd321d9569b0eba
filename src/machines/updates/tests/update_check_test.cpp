// The look for a newer vortel release against a release host on the loopback
// address, with real folders, the real engine for the trial and an injected
// clock; and the record it publishes to.

#include "machines/local_machine.hpp"
#include "machines/releases_records.hpp"
#include "machines/tests/console_machine.hpp"
#include "machines/tests/release_host.hpp"
#include "machines/updates/update_check.hpp"
#include "machines/updates/updates_state.hpp"

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include "zemlar-workload/tests/components.hpp"

#include "base/log.hpp"
#include "base/sha256.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

namespace tallowin::machines {
namespace {

using namespace std::chrono_literals;
using release_host_testing::release_v;

std::string digest_text(std::string_view bytes) { return base::hex(base::sha256(bytes)); }
std::string text_of_bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(VortelVersions, ParsingAndRangesFollowTheirRules) {
    // White space around a version is dropped. The last number is 2^64 - 1, the largest an
    // unsigned 64-bit part can hold; one more, in the list below, must be refused and not wrap to
    // 0.
    for (const char* good : {" 0.6.47 ", "0.0.0", "\t1.2.3\n", "0.0.18446744073709551615"})
        EXPECT_TRUE(releases::parse_version(good)) << good;
    EXPECT_EQ(releases::parse_version(" 0.6.47 "), release_v("0.6.47"));
    for (const char* bad : {"0.6", "0.6.", "v0.6.1", "0.06.48", "0.0.18446744073709551616", "0.6.1.2", "+0.6.1", ""})
        EXPECT_FALSE(releases::parse_version(bad)) << bad;

    struct Range {
        VersionRequirement req;
        std::vector<std::string> in, out;
    };
    // The flag asks for an exact match. Without it the leftmost part that is not zero must stay
    // the same and the version may not be lower: 0.6.47 takes 0.6.99 but not 0.7.0, 1.2.3 takes
    // 1.9.0 but not 2.0.0, and 0.0.3 takes nothing but itself.
    const std::vector<Range> ranges = {
        {{release_v("0.6.47"), false}, {"0.6.47", "0.6.99"}, {"0.7.0", "0.6.46"}},
        {{release_v("1.2.3"), false}, {"1.9.0", "1.2.3"}, {"2.0.0", "1.2.2"}},
        {{release_v("0.0.3"), false}, {"0.0.3"}, {"0.0.4", "0.1.3"}},
        {{release_v("0.6.47"), true}, {"0.6.47"}, {"0.6.48"}},
    };
    for (const auto& r : ranges) {
        for (const auto& v : r.in) EXPECT_TRUE(r.req.satisfied_by(release_v(v))) << v;
        for (const auto& v : r.out) EXPECT_FALSE(r.req.satisfied_by(release_v(v))) << v;
    }
}

TEST(VortelUpdateFiles, TheTrustKeepsFirstDigestsAndTheStateFileSaysWhenItDoesNotRead) {
    testing_support::TempDir dir{"vortel-files"};
    const auto images = dir / "images"; // made by the first store
    ASSERT_TRUE(UpdateTrust::accept(images, release_v("0.6.10"), "a"));
    ASSERT_TRUE(UpdateTrust::accept(images, release_v("0.6.9"), "b"));
    const std::string text = dir.read("images/vortel-trust.toml");
    // The whole text is compared, so a changed word in the header fails here. 0.6.10 stands before
    // 0.6.9, which shows that the order in the file is not version order.
    EXPECT_EQ(text, "# The vortel releases tallowin accepted for local machines on this computer, with\n"
                    "# the sha256 of the bytes it accepted the first time, and the releases it refused\n"
                    "# and why. Bytes for a release that ever differ from these are refused for good.\n"
                    "# Written by tallowin; deleting it makes it trust the next download afresh.\n"
                    "[accepted]\n\"0.6.10\" = \"a\"\n\"0.6.9\" = \"b\"\n\n[rejected]\n");
    // Quotes, the backslash, the line break, the tab and the control byte must survive the round
    // trip. The byte 0xff cannot occur in UTF-8, so it comes back as the replacement character.
    const std::string awkward = "it said \"no\" \\ then\nstopped\t\x01 \xff";
    ASSERT_TRUE(UpdateTrust::reject(images, release_v("0.6.11"), awkward));
    EXPECT_EQ(UpdateTrust::load(images)->rejected.at("0.6.11"), "it said \"no\" \\ then\nstopped\t\x01 \uFFFD");
    DiskRecord disk{"0.6.47", {release_v("0.6.48"), release_v("0.6.50")}};
    ASSERT_TRUE(releases::save_disk_record(dir / "machines", "lab", disk));
    EXPECT_EQ(dir.read("machines/lab.vortel.toml"),
              "# The vortel release this machine's disk last booted, and releases that would not\n"
              "# boot it. Written by tallowin.\nbooted = \"0.6.47\"\nrejected = [\"0.6.48\", \"0.6.50\"]\n");
    EXPECT_FALSE(std::filesystem::exists(images / "vortel-trust.toml.part"));

    ASSERT_TRUE(UpdateTrust::accept(images, release_v("0.6.48"), "A"));
    ASSERT_TRUE(UpdateTrust::reject(images, release_v("0.6.48"), "first"));
    // Accepting other bytes for a known release still succeeds, but the digest stays "A". Whoever
    // calls accept has to compare the digest it returns with the one it offered.
    auto trust = UpdateTrust::accept(images, release_v("0.6.48"), "B");
    ASSERT_TRUE(trust);
    EXPECT_EQ(trust->accepted_sha256(release_v("0.6.48")), "A");
    // A reason is replaced by the later one, unlike a digest, and a refusal leaves the accepted
    // digest in place.
    ASSERT_TRUE(UpdateTrust::reject(images, release_v("0.6.48"), "second"));
    EXPECT_EQ(UpdateTrust::load(images)->rejected.at("0.6.48"), "second");
    EXPECT_EQ(UpdateTrust::load(images)->accepted.at("0.6.48"), "A");

    // The state file: round trip, a missing note, and one that does not read.
    const UpdateState failed{1700000000, false, "the list of releases did not read as one"};
    ASSERT_TRUE(failed.save(images));
    EXPECT_EQ(UpdateState::load(images), failed);
    dir.write("images/vortel-updates.toml", "checked_at = 5\nok = true\n");
    EXPECT_EQ(UpdateState::load(images), (UpdateState{5, true, {}}));
    std::mutex m;
    std::vector<std::string> warned;
    // The listener sees lines from the whole process, so it keeps just warnings of the updates'
    // log that name this test's folder; the count of three below depends on that.
    const int listener = base::log::add_listener([&](base::log::Level level, std::string_view target,
                                                     std::string_view line) {
        const std::lock_guard held(m);
        if (level == base::log::Level::Warn && target == kUpdatesLog && line.find(dir.path().string()) != line.npos)
            warned.emplace_back(line);
    });
    // The three files lack a field, hold a negative time, and hold a number where a boolean
    // belongs. Each gives no state and one warning.
    for (const char* broken : {"checked_at = 5\n", "checked_at = -5\nok = true\n", "checked_at = 5\nok = 1\n"}) {
        dir.write("images/vortel-updates.toml", broken);
        EXPECT_FALSE(UpdateState::load(images)) << broken;
    }
    base::log::remove_listener(listener);
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_TRUE(warned[0].starts_with("vortel updates :: " + (images / "vortel-updates.toml").string() +
                                      " does not read ("))
        << warned[0];
    EXPECT_TRUE(warned[0].ends_with("); looking again")) << warned[0];

    // A store that cannot rename: the old file stays and no ".part" is left.
    std::filesystem::create_directories(images / "vortel-0.6.9.wasm" / "inside");
    // A directory with something in it has the target's name, so renaming a file over it fails
    // after the bytes went to the ".part" file. The store has to remove that file itself.
    auto stored = releases::store_file(images / "vortel-0.6.9.wasm", "bytes");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with((images / "vortel-0.6.9.wasm").string() + " could not be written: "))
        << stored.error();
    EXPECT_TRUE(std::filesystem::is_directory(images / "vortel-0.6.9.wasm" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(images / "vortel-0.6.9.wasm.part"));
}

// A release host with a list and modules, its own record of updates and a
// clock the test sets.
class VortelLookHost : public release_host_testing::ReleaseHostFixture {
  protected:
    // Guards files and list_gate, which the host's handler reads on another thread than the
    // test's.
    std::mutex served_mutex;
    std::map<std::string, testing_support::Response> files; // by target
    std::shared_future<void> list_gate;                      // the list waits on it while set
    // In seconds. It stands still until a test sets it, so a look that ends records exactly
    // 2'000'000. It is atomic because looks read it off the test's thread.
    std::atomic<std::uint64_t> clock{2'000'000};
    std::atomic<int> auto_update_reads{0};
    bool auto_update = true;
    // Built in SetUp, once the lock names its previous release and the host can give its CA file.
    std::optional<UpdatesState> updates;
    std::mutex lines_mutex;
    std::vector<std::string> lines; // of the updates' log
    int listener = -1;

    FolderPair dirs() const { return {images(), dir / "machines"}; }

    void SetUp() override {
        ReleaseHostFixture::SetUp();
        lock.previous.emplace(release_v("0.6.46"), std::string(64, '6'));
        serve("0.6.47", served);
        host.set_handler([this](const testing_support::RecordedRequest& r) {
            std::shared_future<void> gate;
            {
                // The gate is copied under the mutex and waited on without it. Waiting with the
                // mutex held would stop list() and serve(), and also the module requests that a
                // machine makes while the list is held back.
                const std::lock_guard held(served_mutex);
                gate = list_gate;
            }
            if (r.target == "/vortel/versions" && gate.valid()) gate.wait();
            const std::lock_guard held(served_mutex);
            // Looked up after the wait, so a list set while a request is held is the one that
            // request gets. A target that was never served answers 404.
            if (auto found = files.find(r.target); found != files.end()) return found->second;
            return testing_support::Response::text(404, "no such file");
        });
        updates.emplace(lock, UpdatesSources{[this] {
                                                 ++auto_update_reads;
                                                 return auto_update;
                                             },
                                             [this] { return clock.load(); }, host.ca_file()});
        listener = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view line) {
            if (target != kUpdatesLog) return;
            const std::lock_guard held(lines_mutex);
            lines.emplace_back(line);
        });
    }
    void TearDown() override {
        ReleaseHostFixture::TearDown(); // a machine's driver lets go of its lease on `updates` as it ends
        // Comes after the fixture's own teardown so that lines from a machine that is ending still
        // find a listener, and before the members go, because the listener captures this.
        base::log::remove_listener(listener);
    }

    void list(std::string body) {
        const std::lock_guard held(served_mutex);
        files.insert_or_assign("/vortel/versions", testing_support::Response::text(200, std::move(body)));
    }
    void serve(std::string_view version, std::string bytes) {
        const std::lock_guard held(served_mutex);
        files.insert_or_assign(fmt::format("/vortel/{}/module.wasm", version),
                               testing_support::Response::text(200, std::move(bytes), "application/wasm"));
    }
    std::vector<std::string> log_lines() {
        const std::lock_guard held(lines_mutex);
        return lines;
    }
    // Compares the whole line, so the expected text includes the "vortel updates :: " in front.
    bool logged(const std::string& line) {
        const auto seen = log_lines();
        return std::ranges::find(seen, line) != seen.end();
    }
    // Starts a look and waits for its end.
    void look() {
        // A failed ASSERT leaves this helper but not the test that called it. It fails when no
        // look is due, so callers first remove the state file or set things up so that one is.
        auto handle = updates->start_check(dirs());
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->wait_for(30s));
    }
    // Every list request waits until the promise is kept.
    std::promise<void> hold_list() {
        std::promise<void> open;
        const std::lock_guard held(served_mutex);
        // Shared, so that any number of requests can wait on one promise. The gate stays set after
        // the promise is kept, and later list requests then pass at once. A promise destroyed
        // unkept also ends the wait.
        list_gate = open.get_future().share();
        return open;
    }
    // Machine "lab" on the host's releases, updating itself.
    DriverConfig lab_config() {
        DriverConfig config;
        config.name = "lab";
        config.machines_dir = dir / "machines";
        // The source carries a plain pointer to the record, so a machine opened from this config
        // has to end before updates is destroyed.
        config.source = VortelSource{images(), std::make_shared<VortelLock>(lock), host.ca_file(), &*updates};
        config.auto_update = true;
        return config;
    }
    // Counts module requests for all releases together, the pinned one included.
    std::size_t module_requests() {
        std::size_t n = 0;
        for (const auto& r : host.requests()) n += r.target.ends_with("/module.wasm");
        return n;
    }
};

TEST_F(VortelLookHost, ALookIsDueByItsLastOutcomeAndRunsOneAtATime) {
    auto_update = false;
    // With automatic updates off no look starts and the host is not asked, though the setting
    // itself has been read once.
    EXPECT_FALSE(updates->start_check(dirs()));
    EXPECT_EQ(auto_update_reads, 1);
    EXPECT_FALSE(updates->snapshot().check);
    auto_update = true; // what the setting reads from now on
    EXPECT_TRUE(host.requests().empty());

    // A look held at its list: a second call gets the same look.
    std::promise<void> open = hold_list();
    list("{\"versions\": []}");
    // Changes the setting the record holds; the first call read it as false for these folders.
    updates->set_auto_update(true);
    auto first = updates->start_check(dirs());
    ASSERT_TRUE(first);
    auto second = updates->start_check(dirs());
    ASSERT_TRUE(second);
    EXPECT_FALSE(first->ended());
    // Automatic updates switched off while it runs: nothing is given.
    updates->set_auto_update(false);
    // Switching off withholds the running look from callers but does not stop it: the same look
    // ends normally once the list is let go.
    EXPECT_FALSE(updates->start_check(dirs()));
    updates->set_auto_update(true);
    open.set_value();
    ASSERT_TRUE(first->wait_for(30s));
    // The second handle has ended without a wait of its own, and the host saw one request, so both
    // handles stand for one look.
    EXPECT_TRUE(second->ended());
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_FALSE(updates->snapshot().check);
    EXPECT_EQ(UpdateState::load(images()), (UpdateState{2'000'000, true, {}}));

    struct Due {
        bool ok;
        std::int64_t ago;
        bool due;
    };
    // A success holds for 86,400 seconds, a day, and a failure for 3,600, an hour; the limit
    // itself is already due. With -1 the clock stands before the recorded look, as after a clock
    // set back, and that is due at once.
    const std::vector<Due> table = {{true, 86'399, false}, {true, 86'400, true}, {false, 3'599, false},
                                    {false, 3'600, true},  {true, -1, true}};
    for (const auto& d : table) {
        ASSERT_TRUE((UpdateState{2'000'000, d.ok, d.ok ? "" : "offline"}.save(images())));
        clock = static_cast<std::uint64_t>(2'000'000 + d.ago);
        // The record works from what it loaded earlier, so a state file written behind its back
        // counts after a reload.
        updates->reload(dirs());
        auto handle = updates->start_check(dirs());
        EXPECT_EQ(handle.has_value(), d.due) << d.ok << " " << d.ago;
        if (handle) {
            // A look still running would write its result over the state file the next row saves.
            ASSERT_TRUE(handle->wait_for(30s));
        }
    }

    // Another pair of folders: what is cached is read for them first.
    const FolderPair other{dir / "other-images", dir / "other-machines"};
    // This pair's last look was zero seconds ago, so nothing is due. A record that still used the
    // first pair's state, or read none, could start a look here.
    ASSERT_TRUE((UpdateState{clock.load(), true, {}}.save(other.images)));
    const int reads = auto_update_reads;
    EXPECT_FALSE(updates->start_check(other));
    // The setting is read once more for the new pair, although the pair before it had a value.
    EXPECT_EQ(auto_update_reads, reads + 1);
    EXPECT_EQ(updates->snapshot().dirs, other);
}

TEST_F(VortelLookHost, ListsThatGiveNothingNewerOrDoNotRead) {
    struct Listed {
        std::string body;
        std::optional<std::string> failure; // none: nothing newer
    };
    // In the first row 0.6.46 is older, 0.6.47 is the pinned release, 0.7.0 is out of range and
    // the rest do not parse; such names are passed over and the look still succeeds. A number
    // among the names, text after the JSON or a bare string fails the whole list.
    const std::vector<Listed> table = {
        {R"({"versions": ["0.6.46", "0.6.47", "0.7.0", "0.06.49", "0.6.49.1", "v0.6.50"]})", std::nullopt},
        {"{}", std::nullopt},
        {"[[\"0.6.47\"]]", std::nullopt},
        {R"({"versions": [5]})", "the list of releases did not read as one"},
        {R"({"versions": []} x)", "the list of releases did not read as one"},
        {"\"0.6.48\"", "the list of releases did not read as one"},
    };
    for (const auto& l : table) {
        list(l.body);
        // Without this a success in one row would leave no look due in the next, and look() would
        // fail.
        std::filesystem::remove(images() / "vortel-updates.toml");
        updates->reload(dirs());
        look();
        const auto state = UpdateState::load(images());
        ASSERT_TRUE(state) << l.body;
        EXPECT_EQ(state->ok, !l.failure) << l.body;
        EXPECT_EQ(state->note, l.failure.value_or("")) << l.body;
        if (l.failure) {
            EXPECT_TRUE(logged("vortel updates :: " + *l.failure)) << l.body;
        }
    }
    EXPECT_TRUE(logged("vortel updates :: nothing newer than 0.6.47 in ^0.6.47"));
    EXPECT_EQ(module_requests(), 0u);

    // A list that cannot be had at all.
    {
        const std::lock_guard held(served_mutex);
        // The handler now answers 404, so the failure is one of fetching and not of reading.
        files.erase("/vortel/versions");
    }
    std::filesystem::remove(images() / "vortel-updates.toml");
    updates->reload(dirs());
    look();
    EXPECT_TRUE(UpdateState::load(images())->note.starts_with("the list of releases could not be read ("))
        << UpdateState::load(images())->note;

    // A releases address that is not https is never asked.
    VortelLock plain = lock;
    // Replaces the five letters of "https" and keeps the host and port, so the address still
    // points at the running host.
    plain.release_base = host.base_url().replace(0, 5, "http");
    UpdatesState plain_updates(plain, UpdatesSources{[] { return true; }, [] { return std::uint64_t(5); }, {}});
    const FolderPair plain_dirs{dir / "plain-images", dir / "plain-machines"};
    // Taken before the look, because the host has already answered the rows above; an equal count
    // afterwards shows that no request arrived.
    const std::size_t asked = host.requests().size();
    auto handle = plain_updates.start_check(plain_dirs);
    ASSERT_TRUE(handle && handle->wait_for(30s));
    EXPECT_EQ(UpdateState::load(plain_dirs.images)->note,
              fmt::format("the list of releases could not be read (network: {}/vortel/versions is not an https "
                          "address)",
                          plain.release_base));
    EXPECT_EQ(host.requests().size(), asked);
}

TEST_F(VortelLookHost, WhatArrivesIsCheckedTriedAndRefusedForGoodWhenItIsNotTheRelease) {
    list(R"({"versions": ["0.6.49", "0.6.48", "0.6.50"]})");
    // With 0.6.50 refused, the newest release left is 0.6.49. The list is not in version order, so
    // taking the first or last name by position would not be enough of a rule.
    ASSERT_TRUE(UpdateTrust::reject(images(), release_v("0.6.50"), "it does not start as a machine here: no"));
    // The length is given because the literal starts with a zero byte, where a string made without
    // it would end. Eight bytes before the text and nine of text make 17.
    const std::string core_module("\0asm\x01\0\0\0 and more", 17);
    const std::string service = text_of_bytes(zemlar_workload::testing::service());
    const std::string machine = text_of_bytes(console_machine::paced_machine());
    struct Arrival {
        std::string bytes;
        std::string note;
        bool refused;
    };
    // Bytes that are no system image count as a bad delivery: the release is not refused and a
    // later look may fetch it again. The service is a real image that fails its trial as a
    // machine, and that refusal is recorded for good.
    const std::vector<Arrival> table = {
        {std::string("\0asm\x0d\0\x01", 7), "vortel 0.6.49: did not arrive as a system image; it is tried again later", false},
        {core_module, "vortel 0.6.49: did not arrive as a system image; it is tried again later", false},
        {service,
         "vortel 0.6.49 was refused: it does not start as a machine here: that image is a service, not a machine — "
         "it has no console",
         true},
    };
    for (const auto& a : table) {
        std::filesystem::remove(images() / "vortel-updates.toml");
        // Drops what the row before recorded about 0.6.49, since a refused release is not fetched
        // again. The refusal of 0.6.50 goes with it and has to be written anew.
        std::filesystem::remove(images() / "vortel-trust.toml");
        ASSERT_TRUE(UpdateTrust::reject(images(), release_v("0.6.50"), "no"));
        serve("0.6.49", a.bytes);
        updates->reload(dirs());
        look();
        EXPECT_EQ(UpdateState::load(images())->note, a.note);
        EXPECT_EQ(UpdateTrust::load(images())->is_rejected(release_v("0.6.49")), a.refused) << a.note;
        EXPECT_FALSE(std::filesystem::exists(images() / "vortel-0.6.49.wasm")) << a.note;
    }
    EXPECT_TRUE(logged("vortel updates :: fetching vortel 0.6.49 (this build pins 0.6.47, its executor boots ^0.6.47)"));

    // Bytes that differ from the ones first accepted.
    std::filesystem::remove(images() / "vortel-trust.toml");
    ASSERT_TRUE(UpdateTrust::reject(images(), release_v("0.6.50"), "no"));
    const std::string first = digest_text("the first bytes");
    // The host serves a module that would pass the trial, so the digest is the one reason left to
    // refuse it.
    ASSERT_TRUE(UpdateTrust::accept(images(), release_v("0.6.49"), first));
    serve("0.6.49", machine);
    std::filesystem::remove(images() / "vortel-updates.toml");
    updates->reload(dirs());
    look();
    EXPECT_EQ(UpdateState::load(images())->note,
              fmt::format("vortel 0.6.49 was refused: its bytes changed after this computer first accepted it "
                          "(sha256 {}, now {})",
                          first, digest_text(machine)));
    // The earlier acceptance does not shield the release: from now on it is refused, and the
    // changed bytes are not kept.
    EXPECT_TRUE(UpdateTrust::load(images())->is_rejected(release_v("0.6.49")));
    EXPECT_FALSE(std::filesystem::exists(images() / "vortel-0.6.49.wasm"));
}

TEST_F(VortelLookHost, AReleaseMadeReadyIsKeptAcceptedAndOldModulesNothingNeedsGo) {
    const std::string machine = text_of_bytes(console_machine::paced_machine());
    list(R"({"versions": ["0.6.49"]})");
    serve("0.6.49", machine);
    // Accepted and kept: an older one nothing needs, the pinned, the previous,
    // one a disk last booted and a newer one.
    for (const char* v : {"0.6.46", "0.6.47", "0.6.48", "0.6.45", "0.6.51"}) {
        // The content is just the version's text. It counts as intact because the digest accepted
        // on the next line is that of the same text.
        dir.write(fmt::format("images/vortel-{}.wasm", v), v);
        ASSERT_TRUE(UpdateTrust::accept(images(), release_v(v), digest_text(v)));
    }
    DiskRecord booted;
    booted.booted = "0.6.45";
    ASSERT_TRUE(releases::save_disk_record(dir / "machines", "lab", booted));
    // Only a machine counts: a valid name with a disk.
    ASSERT_TRUE(releases::save_disk_record(dir / "machines", "-bad", DiskRecord{"0.6.48", {}}));
    // Both records name 0.6.48, yet neither may save it: "-bad" has a disk but no valid name, and
    // "gone" has a valid name but gets no disk below.
    ASSERT_TRUE(releases::save_disk_record(dir / "machines", "gone", DiskRecord{"0.6.48", {}}));
    dir.write("machines/lab.disk", "");
    dir.write("machines/-bad.disk", "");
    updates->reload(dirs());
    look();

    EXPECT_EQ(UpdateState::load(images()), (UpdateState{2'000'000, true, {}}));
    EXPECT_EQ(dir.read("images/vortel-0.6.49.wasm"), machine);
    EXPECT_EQ(UpdateTrust::load(images())->accepted_sha256(release_v("0.6.49")), digest_text(machine));
    EXPECT_TRUE(logged(fmt::format("vortel updates :: vortel 0.6.49 is ready (sha256 {}); machines start on it from "
                                   "their next start",
                                   digest_text(machine))));
    EXPECT_TRUE(logged("vortel updates :: removed vortel 0.6.48, which no machine uses"));
    EXPECT_FALSE(std::filesystem::exists(images() / "vortel-0.6.48.wasm"));
    for (const char* v : {"0.6.46", "0.6.47", "0.6.45", "0.6.51"})
        EXPECT_TRUE(std::filesystem::exists(images() / fmt::format("vortel-{}.wasm", v))) << v;
    EXPECT_TRUE(UpdateTrust::load(images())->accepted.contains("0.6.48")); // it may be fetched again
    const auto fields = updates->snapshot();
    // In ascending order and from the pinned release up: 0.6.45 and 0.6.46 stay on disk but are
    // not offered. 0.6.51 is offered although the list does not name it.
    EXPECT_EQ(fields.ready, (std::vector<RuntimeVersion>{release_v("0.6.47"), release_v("0.6.49"), release_v("0.6.51")}));
    EXPECT_FALSE(fields.check);

    // Here and intact: no download and no line; altered on disk: fetched again.
    const std::size_t fetched = module_requests();
    const std::size_t logged_before = log_lines().size();
    list(R"({"versions": ["0.6.49", "0.6.51"]})");
    std::filesystem::remove(images() / "vortel-updates.toml");
    // Listed but refused, so 0.6.49 is again the newest candidate, and its file still matches the
    // accepted digest.
    ASSERT_TRUE(UpdateTrust::reject(images(), release_v("0.6.51"), "no"));
    updates->reload(dirs());
    look();
    EXPECT_EQ(module_requests(), fetched);
    EXPECT_EQ(log_lines().size(), logged_before);
    EXPECT_TRUE(UpdateState::load(images())->ok);

    dir.write("images/vortel-0.6.49.wasm", "altered");
    updates->reload(dirs());
    // The altered file no longer matches its digest and 0.6.51 is refused, which leaves the pinned
    // release.
    EXPECT_EQ(updates->snapshot().ready, (std::vector<RuntimeVersion>{release_v("0.6.47")}));
    std::filesystem::remove(images() / "vortel-updates.toml");
    updates->reload(dirs());
    look();
    // One more download brings back the bytes first accepted, so the digest matches and the file
    // is replaced.
    EXPECT_EQ(module_requests(), fetched + 1);
    EXPECT_EQ(dir.read("images/vortel-0.6.49.wasm"), machine);
}

// A machine starts, a look finds a newer release while it runs, and the
// machine's next start is on it.
TEST_F(VortelLookHost, AMachineStartsOnTheReleaseALookMadeReadyFromItsNextStart) {
    const std::string machine = text_of_bytes(console_machine::paced_machine());
    list(R"({"versions": ["0.6.47", "0.6.49"]})");
    serve("0.6.49", machine);
    std::promise<void> open = hold_list();
    const DriverConfig config = lab_config();
    const auto start = [&] {
        auto m = LocalMachine::open(config, [] {});
        std::string console;
        EXPECT_TRUE(testing_support::eventually([&] {
            while (auto chunk = m->try_output()) console.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
            // Searches all output so far, because the text may be split between two chunks.
            return console.find("date -s ") != std::string::npos;
        })) << console << m->status().detail.value_or("");
        return m;
    };

    auto first = start(); // the look is held at its list: the start went on after its wait
    // The list already names 0.6.49, but it is still held back, so the disk boots the pinned
    // release.
    EXPECT_EQ(releases::read_disk_record(dir / "machines", "lab").booted, "0.6.47");
    const auto looking = updates->snapshot();
    // No test code started this look; opening the machine did, and the snapshot is how the test
    // gets hold of it.
    ASSERT_TRUE(looking.check);
    open.set_value();
    ASSERT_TRUE(looking.check->wait_for(30s));
    const auto after = updates->snapshot();
    EXPECT_EQ(after.ready, std::vector<RuntimeVersion>{release_v("0.6.49")});
    ASSERT_EQ(after.running.size(), 1u);
    // A finished look leaves a running machine on the release it booted.
    EXPECT_EQ(after.running[0].second, release_v("0.6.47"));
    first.reset();
    // Dropping the handle does not mean the driver has ended. Waiting for it keeps the old machine
    // out of the second start and out of the count of running machines.
    ASSERT_TRUE(wait_for_drivers(std::chrono::seconds(30)));

    auto second = start();
    EXPECT_EQ(releases::read_disk_record(dir / "machines", "lab").booted, "0.6.49");
    ASSERT_EQ(updates->snapshot().running.size(), 1u);
    EXPECT_EQ(updates->snapshot().running[0].second, release_v("0.6.49"));
    EXPECT_EQ(module_requests(), 2u); // the pinned one, then the newer one once
}

// A tile closed while its machine's start waits for a look lets the driver go
// at once: it fetches nothing, makes no disk and boots nothing.
TEST_F(VortelLookHost, ATileClosedWhileItsStartWaitsForALookStartsNothing) {
    list(R"({"versions": ["0.6.47", "0.6.49"]})");
    std::promise<void> open = hold_list();
    const DriverConfig config = lab_config();
    auto machine = LocalMachine::open(config, [] {});
    // Waits for the status that marks the start's wait, so that the tile closes during it and not
    // before.
    EXPECT_TRUE(testing_support::eventually(
        [&] { return machine->status().detail == std::optional<std::string>("looking for a newer vortel…"); }))
        << machine->status().detail.value_or("");
    // Taken while the machine is open, so the test can still wait for the look after the machine
    // has gone.
    const auto looking = updates->snapshot();
    machine.reset();
    EXPECT_TRUE(wait_for_drivers(std::chrono::seconds(30)));
    // The list is still held here, so the driver ended without the look's result. A start that had
    // merely given up waiting would have fetched the pinned module.
    EXPECT_EQ(module_requests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "machines" / "lab.disk"));
    // Closing the tile does not end the look, so it is let go and waited for before the fixture is
    // torn down.
    open.set_value();
    ASSERT_TRUE(looking.check && looking.check->wait_for(30s));
}

} // namespace
} // namespace tallowin::machines
