// A local machine on vortel releases: the trust file and the disk's record
// as files, and the starts that read and write them, each against a release
// host on the loopback address and real folders.

#include "machines/local_machine.hpp"
#include "machines/releases.hpp"
#include "machines/releases_records.hpp"
#include "machines/tests/console_machine.hpp"
#include "machines/tests/release_host.hpp"
#include "machines/updates/updates_state.hpp"
#include "machines/worker_loop.hpp"

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include "zemlar-workload/file_disk.hpp"

#include "base/sha256.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowin::machines {
namespace {

using release_host_testing::release_v;

std::string sha_of(std::string_view bytes) { return base::hex(base::sha256(bytes)); }

TEST(ReleaseRecords, TrustFileAndDiskRecordKeepWhatTheySayAndSayWhyTheyDoNotRead) {
    testing_support::TempDir dir{"release-records"};
    const auto images = dir / "images";
    // Missing files read as empty.
    auto none = UpdateTrust::load(images);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->accepted.empty() && none->rejected.empty());
    EXPECT_FALSE(releases::read_disk_record(dir / "machines", "m").booted);

    UpdateTrust trust;
    trust.accepted = {{"0.6.9", std::string(64, 'a')}, {"0.6.10", std::string(64, 'b')}};
    ASSERT_TRUE(trust.save(images));
    auto refused = UpdateTrust::reject(images, release_v("0.6.10"), "it does not start as a machine here: no");
    ASSERT_TRUE(refused) << refused.error();
    auto again = UpdateTrust::load(images);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->accepted, trust.accepted);
    EXPECT_EQ(again->rejected.at("0.6.10"), "it does not start as a machine here: no");
    const std::string text = dir.read("images/vortel-trust.toml");
    EXPECT_TRUE(text.starts_with("# The vortel releases tallowin accepted")) << text;
    EXPECT_LT(text.find("0.6.10"), text.find("0.6.9")) << text; // byte order of the keys

    DiskRecord record;
    record.booted = "0.6.47";
    record.rejected = {release_v("0.6.48"), release_v("0.6.50")};
    ASSERT_TRUE(releases::save_disk_record(dir / "machines", "m", record));
    const DiskRecord read = releases::read_disk_record(dir / "machines", "m");
    EXPECT_EQ(read.booted, record.booted);
    EXPECT_EQ(read.rejected, record.rejected);
    ASSERT_TRUE(releases::save_disk_record(dir / "machines", "m", DiskRecord{}));
    EXPECT_EQ(dir.read("machines/m.vortel.toml"), "# The vortel release this machine's disk last booted, and releases "
                                                  "that would not\n# boot it. Written by tallowin.\n");

    struct Broken {
        std::string text;
        std::string says;
    };
    const std::vector<Broken> broken = {
        {"[accepted]\n\"0.6.48\" = 5\n", "does not read (the accepted entry of 0.6.48 is not a string)"},
        {"accepted = = 1\n", "does not read (TOML parse error at line 1"},
    };
    for (const auto& b : broken) {
        dir.write("images/vortel-trust.toml", b.text);
        auto loaded = UpdateTrust::load(images);
        ASSERT_FALSE(loaded) << b.text;
        EXPECT_TRUE(loaded.error().starts_with((images / "vortel-trust.toml").string() + " " + b.says))
            << loaded.error();
    }
    // A record that does not read is read as empty.
    dir.write("machines/m.vortel.toml", "booted = 3\n");
    EXPECT_FALSE(releases::read_disk_record(dir / "machines", "m").booted);
}

TEST(ReleaseRecords, ReadyReleasesAreAcceptedInRangeNotRefusedAndKeptIntact) {
    testing_support::TempDir dir{"release-usable"};
    VortelLock lock;
    lock.pinned_version = release_v("0.6.47");
    lock.accepts = {release_v("0.6.47"), false};
    UpdateTrust trust;
    for (const char* v : {"0.6.48", "0.6.49", "0.6.50", "0.6.52", "0.7.0", "0.06.51"}) {
        trust.accepted[v] = sha_of(v);
        dir.write(std::string("images/vortel-") + v + ".wasm", v);
    }
    trust.rejected["0.6.49"] = "no";
    std::filesystem::remove(dir / "images/vortel-0.6.50.wasm");
    ModuleDigests digests;
    const std::vector<RuntimeVersion> ready{release_v("0.6.48"), release_v("0.6.52")};
    EXPECT_EQ(ready_releases(dir / "images", lock, trust, digests), ready);
    // 0.6.50 is not kept, 0.6.49 refused, 0.7.0 out of range, 0.06.51 not a
    // version's own text, and a module altered on disk is not the one accepted.
    dir.write("images/vortel-0.6.52.wasm", "0.6.52 altered");
    EXPECT_EQ(ready_releases(dir / "images", lock, trust, digests), std::vector<RuntimeVersion>{release_v("0.6.48")});
}

TEST(MachineStatusText, TheImageThenPagesThenANewerRelease) {
    EXPECT_EQ(status_text(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    const std::string_view at = "http://127.0.0.1:4321/";
    EXPECT_EQ(status_text(std::nullopt, at, std::nullopt), "its pages are at http://127.0.0.1:4321/");
    EXPECT_EQ(status_text(std::nullopt, std::nullopt, release_v("0.6.50")),
              "a newer system (0.6.50) is ready; this machine starts on it next time");
    EXPECT_EQ(status_text(std::nullopt, at, release_v("0.6.50")),
              "its pages are at http://127.0.0.1:4321/ · a newer system (0.6.50) is "
              "ready; this machine starts on it next time");
    EXPECT_EQ(status_text("built-in machine 0.1", std::nullopt, std::nullopt), "built-in machine 0.1");
    EXPECT_EQ(status_text("built-in machine 0.1", at, std::nullopt),
              "built-in machine 0.1 · its pages are at http://127.0.0.1:4321/");
}

// The release host, a machines folder and a machine started on them.
class ReleaseStarts : public release_host_testing::ReleaseHostFixture {
  protected:
    // Its own record, with a look that is not due: these starts look for nothing.
    std::optional<UpdatesState> updates;
    std::unique_ptr<LocalMachine> machine;
    std::string console;

    void SetUp() override {
        ReleaseHostFixture::SetUp();
        updates.emplace(lock, UpdatesSources{[] { return true; }, [] { return std::uint64_t(1000); }, {}});
        ASSERT_TRUE((UpdateState{1000, true, {}}.save(images())));
    }
    // The driver reads `updates` and the folders until it has ended.
    void TearDown() override {
        machine.reset();
        ReleaseHostFixture::TearDown();
    }

    std::filesystem::path machines() const { return dir / "machines"; }
    // Keeps `bytes` as release `version`, accepted on this computer.
    void accept(std::string_view version, std::string_view bytes) {
        dir.write(fmt::format("images/vortel-{}.wasm", version), bytes);
        auto trust = UpdateTrust::load(images()).value_or(UpdateTrust{});
        trust.accepted[std::string(version)] = sha_of(bytes);
        ASSERT_TRUE(trust.save(images()));
    }
    void record(std::optional<std::string> booted) {
        DiskRecord r;
        r.booted = std::move(booted);
        ASSERT_TRUE(releases::save_disk_record(machines(), "m", r));
    }
    // Starts machine "m" and waits until it runs, then stops it again.
    void start_and_stop() {
        console.clear();
        DriverConfig c;
        c.name = "m";
        c.machines_dir = machines();
        c.source = VortelSource{images(), std::make_shared<VortelLock>(lock), host.ca_file(), &*updates};
        c.auto_update = true;
        machine = LocalMachine::open(c, [] {});
        ASSERT_TRUE(testing_support::eventually([&] {
            while (auto chunk = machine->try_output())
                console.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
            return console.find("date -s ") != std::string::npos || machine->status().state == pty::LinkState::Refused;
        }));
        ASSERT_EQ(machine->status().state, pty::LinkState::Ok) << machine->status().detail.value_or("") << console;
        leased.clear();
        for (const auto& lease : updates->snapshot().running)
            leased.push_back(lease.second);
        machine.reset();
        ASSERT_TRUE(wait_for_drivers(std::chrono::seconds(30))); // the disk is flushed and the record written
        EXPECT_TRUE(updates->snapshot().running.empty());
    }
    std::vector<RuntimeVersion> leased; // by the last machine while it ran
    std::vector<std::string> copies() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(machines()))
            if (e.path().filename().string().starts_with("m.disk.before-")) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
    std::optional<std::string> booted() const { return releases::read_disk_record(machines(), "m").booted; }
    // What the machine's programs would have written.
    void write_to_disk() const {
        auto disk = zemlar_workload::FileDisk::open(machines() / "m.disk", zemlar_workload::kMachineDiskQuota);
        ASSERT_TRUE(disk);
        ASSERT_TRUE((*disk)->set("home/notes", std::vector<std::uint8_t>{1, 2, 3}));
        ASSERT_TRUE((*disk)->persist());
    }
};

TEST_F(ReleaseStarts, ADiskIsCopiedBeforeItFirstRunsAReleaseAndTheMoveIsTold) {
    // A new disk: nothing to copy.
    start_and_stop();
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(booted(), "0.6.47");
    write_to_disk();
    const std::string disk_before = dir.read("machines/m.disk");

    // A disk with no record of what it booted: copied, but no move to tell of.
    std::filesystem::remove(releases::disk_record_path(machines(), "m"));
    start_and_stop();
    EXPECT_EQ(copies(), std::vector<std::string>{"m.disk.before-0.6.47"});
    EXPECT_EQ(dir.read("machines/m.disk.before-0.6.47"), disk_before);
    EXPECT_EQ(console.find("now runs"), std::string::npos) << console;
    EXPECT_EQ(booted(), "0.6.47");

    // A newer accepted release: copied again, the older copy goes, and the move is told.
    accept("0.6.48", served);
    start_and_stop();
    EXPECT_EQ(copies(), std::vector<std::string>{"m.disk.before-0.6.48"});
    EXPECT_NE(console.find("⌁ m · this machine now runs vortel 0.6.48 (it ran 0.6.47 before). Its disk as it was "
                           "before is kept at " +
                           (machines() / "m.disk.before-0.6.48").string() + ".\r\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(booted(), "0.6.48");
    EXPECT_EQ(leased, std::vector<RuntimeVersion>{release_v("0.6.48")});
}

TEST_F(ReleaseStarts, AReleaseThatIsNotAMachineIsRefusedAndTheDiskGoesBackToTheReleaseItRan) {
    start_and_stop();
    const auto service = zemlar_workload::testing::service();
    accept("0.6.48", std::string_view(reinterpret_cast<const char*>(service.data()), service.size()));
    start_and_stop();
    const std::string why = "that image is a service, not a machine — it has no console";
    EXPECT_NE(console.find("⌁ m · vortel 0.6.48 would not start on this machine's disk (" + why +
                           "), so it starts on 0.6.47, the system it ran before. Its disk is as it was.\r\n"),
              std::string::npos)
        << console;
    auto trust = UpdateTrust::load(images());
    ASSERT_TRUE(trust);
    EXPECT_EQ(trust->rejected.at("0.6.48"), "it does not start as a machine here: " + why);
    EXPECT_EQ(booted(), "0.6.47");
    // Refused for good: the next start does not try it.
    start_and_stop();
    EXPECT_EQ(console.find("would not start"), std::string::npos) << console;
}

// A disk that is a link to a file with a second name: the copy is put back
// where the link leads, into the file both names hold.
TEST_F(ReleaseStarts, ACopyPutBackKeepsALinkedDiskOneFile) {
    start_and_stop();
    write_to_disk();
    const std::filesystem::path real = dir / "elsewhere" / "real.disk";
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::rename(machines() / "m.disk", real);
    std::filesystem::create_symlink(real, machines() / "m.disk");
    std::filesystem::create_hard_link(real, dir / "elsewhere" / "also.disk");
    const std::string disk_before = dir.read("elsewhere/real.disk");
    const auto trapping = console_machine::trapping_at_boot();
    accept("0.6.48", std::string_view(reinterpret_cast<const char*>(trapping.data()), trapping.size()));
    start_and_stop();
    EXPECT_NE(console.find("), so it starts on 0.6.47, the system it ran before. Its disk is as it was."),
              std::string::npos)
        << console;
    EXPECT_TRUE(std::filesystem::is_symlink(machines() / "m.disk"));
    EXPECT_TRUE(std::filesystem::equivalent(real, dir / "elsewhere" / "also.disk"));
    EXPECT_EQ(dir.read("machines/m.disk.before-0.6.48"), disk_before);
    EXPECT_TRUE(dir.read("elsewhere/real.disk").starts_with(disk_before));
}

TEST_F(ReleaseStarts, AReleaseThatWillNotBootThisDiskIsRecordedForItAndItsCopyPutBack) {
    start_and_stop();
    write_to_disk();
    const std::string disk_before = dir.read("machines/m.disk");
    const auto trapping = console_machine::trapping_at_boot();
    accept("0.6.48", std::string_view(reinterpret_cast<const char*>(trapping.data()), trapping.size()));
    start_and_stop();
    EXPECT_NE(console.find("⌁ m · vortel 0.6.48 would not start on this machine's disk ("), std::string::npos)
        << console;
    EXPECT_NE(console.find("), so it starts on 0.6.47, the system it ran before. Its disk is as it was."),
              std::string::npos)
        << console;
    const DiskRecord record = releases::read_disk_record(machines(), "m");
    EXPECT_EQ(record.rejected, std::vector<RuntimeVersion>{release_v("0.6.48")});
    EXPECT_EQ(record.booted, "0.6.47");
    // Refused for this disk only: the trust file still accepts it.
    auto trust = UpdateTrust::load(images());
    ASSERT_TRUE(trust);
    EXPECT_FALSE(trust->rejected.contains("0.6.48"));
    EXPECT_EQ(dir.read("machines/m.disk.before-0.6.48"), disk_before);
}

TEST_F(ReleaseStarts, ADiskThatCannotBeCopiedStaysOnItsReleaseOrMovesOnWithoutACopy) {
    start_and_stop();
    write_to_disk();
    accept("0.6.48", served);
    // A folder where the copy would go: the copy cannot be moved into place.
    dir.write("machines/m.disk.before-0.6.48/in-the-way", "x");
    start_and_stop();
    EXPECT_NE(console.find("⌁ m · its disk could not be copied before moving to vortel 0.6.48 ("), std::string::npos)
        << console;
    EXPECT_NE(console.find("), so it starts on 0.6.47, the system it ran before, and tries again next time.\r\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(booted(), "0.6.47");
    EXPECT_FALSE(std::filesystem::exists(machines() / "m.disk.before-0.6.48.part"));

    // Nothing usable to stay on: it moves on, without a copy.
    record("0.6.45");
    start_and_stop();
    EXPECT_EQ(booted(), "0.6.48");
    EXPECT_EQ(console.find("could not be copied"), std::string::npos) << console;
    EXPECT_TRUE(std::filesystem::is_directory(machines() / "m.disk.before-0.6.48"));
}

TEST_F(ReleaseStarts, AChosenReleaseThatCannotBeHadGivesWayToThePinnedOne) {
    accept("0.6.48", served);
    dir.write("images/vortel-0.6.48.wasm", "changed since it was accepted");
    start_and_stop();
    // Not ready, so not tried: the next look for a newer release fetches it again.
    EXPECT_EQ(booted(), "0.6.47");
    EXPECT_TRUE(updates->snapshot().ready.empty());
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(ReleaseStarts, AnUnreadableTrustFileLeavesThePinnedRelease) {
    accept("0.6.48", served);
    dir.write("images/vortel-trust.toml", "[accepted\n");
    start_and_stop();
    EXPECT_EQ(booted(), "0.6.47");
    EXPECT_EQ(dir.read("images/vortel-trust.toml"), "[accepted\n"); // left for the user to mend
}

} // namespace
} // namespace tallowin::machines
