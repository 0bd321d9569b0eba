/*
 * Checks what a machine's disk shows its programs about the machine itself: the current grant as
 * text files under /etc, and the note that boots leave under the key boot.note. The first two
 * tests drive the parts directly, with a SharedGrant behind a DiskFsOpener and note_boot on a
 * DiskStore. The fixture then checks the same behaviour through whole machines booted on one disk.
 * Order matters throughout, because a note depends on the one before it and a grant is replaced
 * while a view is open.
 */
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/machine_facts.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "answering_machine.hpp"

#include "testing/temp_dir.hpp"
#include "vortel-kernel/ice/boot_note.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using vortel_kernel::ice::BootKind;
using vortel_kernel::ice::BootNote;

// One fixed time in milliseconds, used as the clock of the opened views and in the granted site's
// entry, so no result depends on the real clock.
constexpr uint64_t kGrantFilesNow = 1700000000000;

// Turns a failed read into "error: ..." text, so a comparison that fails prints the reason instead
// of dereferencing an answer that holds no bytes.
std::string text_of(const FsAnswer<FsBytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error();
}

// The view is opened once, before the grant changes, and the same view must then show the new one.
// The files therefore have to be made from the shared grant on reading, not when the view is
// opened.
TEST(GrantFiles, AProgramReadsTheMachinesCurrentGrantUnderEtc) {
    testing_support::TempDir folder{"grant-files"};
    auto disk = *FileDisk::open(folder / "machine.disk", kMachineDiskQuota);
    auto grant = std::make_shared<SharedGrant>(std::make_shared<HostRecord>());
    DiskFsOpener opener(disk, {"ls"}, nullptr, facts_files(grant, "grants.meridel.net"));
    auto opened =
        program_fs::open_for_run(opener, RunFsConfig{kGrantFilesNow, nullptr, std::make_shared<DenialList>()}, "/");
    ASSERT_TRUE(opened) << opened.error().text();
    auto& fs = **opened;

    EXPECT_EQ(text_of(fs.read("/", "/etc/grid")), "public public library=yes\n");
    EXPECT_TRUE(text_of(fs.read("/", "/etc/caps")).starts_with("# every rung: this computer has not received"));
    // Without an owner there is no persona file and the read fails, whereas the egress file exists
    // and is empty.
    EXPECT_FALSE(fs.read("/", "/etc/persona"));
    EXPECT_EQ(text_of(fs.read("/", "/etc/egress")), "");

    Grant next;
    next.is_signed = true;
    next.grid = {"g1", "lab", "closed", false};
    // The capitals are deliberate input: the persona file must give both name and kind in lower
    // case.
    next.owner = {"Ann@Meridel", "Person"};
    // The first budget sets two of its limits and the second none. A caps line prints just the
    // limits that are set, so "mail" stands alone on its line.
    next.rungs = {{"disk", {.calls_per_minute = 100, .units_per_day = 1048576}}, {"mail", {}}};
    next.sites = {{"api.example.com", 443, {"fetch"}, {"93.184.216.34"}, kGrantFilesNow}};
    grant->replace(next);
    // The two granted rungs get a line each and the other eight of the ten appear after "not
    // allowed". `next` sets no generation, yet the header must say 1.
    EXPECT_EQ(text_of(fs.read("/", "/etc/caps")),
              "# what this machine may do, signed by grants.meridel.net (generation 1)\n"
              "disk 100 calls/min 1048576 units/day\n"
              "mail\n"
              "# not allowed: fabric edge infer exec app publish egress gpu\n");
    EXPECT_EQ(text_of(fs.read("/", "/etc/grid")), "lab closed library=no\n");
    EXPECT_EQ(text_of(fs.read("/", "/etc/persona")), "ann@meridel person\n");
    EXPECT_EQ(text_of(fs.read("/", "/etc/egress")), "api.example.com 443 fetch 93.184.216.34\n");

    // The path belongs to the generated files, so the write is refused by name instead of storing
    // a copy that would hide the grant.
    const FsBytes attempt{'x'};
    EXPECT_EQ(fs.write("/", "/etc/caps", attempt).error(),
              "fs_read_only: /etc/caps is kept by the computer holding this machine");
    // Nothing of the facts is stored on the disk.
    EXPECT_TRUE(disk->list_keys("d:", 100).size() == 1);
}

// A repeated kind counts up and a different kind starts again at 1: First gives 1, the first
// Reboot 1, the second 2. The last field tells that an earlier note could not be read.
TEST(GrantFiles, EveryBootLeavesANoteTheNextBootOfTheDiskReads) {
    testing_support::TempDir folder{"boot-note"};
    const auto path = folder / "machine.disk";
    {
        auto disk = *FileDisk::open(path, kMachineDiskQuota);
        DiskStore store(disk);
        EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::First), (BootNote{BootKind::First, 1, false}));
        EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Reboot), (BootNote{BootKind::Reboot, 1, false}));
        EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Reboot), (BootNote{BootKind::Reboot, 2, false}));
        // The block ends the first FileDisk before the path is opened again, so the Reboot count
        // of 3 below has to come from the file.
        ASSERT_TRUE(disk->persist());
    }
    auto disk = *FileDisk::open(path, kMachineDiskQuota);
    DiskStore store(disk);
    EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Reboot), (BootNote{BootKind::Reboot, 3, false}));
    const auto stored = disk->get("boot.note");
    ASSERT_TRUE(stored);
    // The 1 after the name stays 1 although the count is 3, so it must not be taken for the count.
    EXPECT_EQ(std::string(stored->begin(), stored->end()), "vortel-boot-note 1 reboot\ncount 3 lost 0\n");
    EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Boot), (BootNote{BootKind::Boot, 1, false}));
    EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Trap), (BootNote{BootKind::Trap, 1, false}));

    const std::string garbage = "not a note";
    ASSERT_TRUE(disk->set("boot.note", std::span(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size())));
    // An unreadable note does not fail the boot. Counting restarts at 1 with the lost mark set,
    // and the mark is carried into the next note.
    EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Trap), (BootNote{BootKind::Trap, 1, true}));
    EXPECT_EQ(vortel_kernel::ice::note_boot(store, BootKind::Trap), (BootNote{BootKind::Trap, 2, true}));
}

// What a booted machine's runs open: its disk with the kernel's files beside it.
class BootedMachineFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
    }
    // Throws because gtest's ASSERT macros need a function returning void; gtest reports the
    // exception as a failure. Every boot uses the fixture's one disk, so notes pass from machine
    // to machine.
    MachineInstance boot(std::optional<zemlar_workload::BootKind> note) {
        BootContext context;
        context.boot_note = note;
        auto booted = MachineBoot::boot(engine, {}, std::make_shared<DiskNamespace>(disk), testing::answering_machine(),
                                        80, 24, context);
        if (!booted) throw std::runtime_error(booted.error().message);
        return std::move(*booted);
    }
    std::string note() {
        const auto stored = disk->get("boot.note");
        return stored ? std::string(stored->begin(), stored->end()) : "<none>";
    }

    // Must stay declared before `disk`, which takes its path from it and has to be destroyed
    // before the folder is.
    testing_support::TempDir folder{"booted-files"};
    std::shared_ptr<FileDisk> disk = *FileDisk::open(folder / "machine.disk", kMachineDiskQuota);
    std::shared_ptr<WorkloadEngine> engine;
};

TEST_F(BootedMachineFiles, ARunSeesTheGrantUnderEtcAndANetworkMountWithNoWayOn) {
    MachineInstance m = boot(std::nullopt);
    const auto& local = m.host().machine->exec->local;
    ASSERT_TRUE(local && local->disk);
    auto opener = local->disk();
    auto opened =
        program_fs::open_for_run(*opener, RunFsConfig{kGrantFilesNow, nullptr, std::make_shared<DenialList>()}, "/");
    ASSERT_TRUE(opened) << opened.error().text();
    // The cast reaches vfs(), which the mount checks below need. A view of another type would
    // throw bad_cast and fail the test.
    auto& fs = dynamic_cast<DiskProgramFs&>(**opened);
    EXPECT_EQ(text_of(fs.read("/", "/etc/grid")), "public public library=yes\n");
    EXPECT_TRUE(text_of(fs.read("/", "/etc/caps")).starts_with("# every rung: this computer has not received"));

    Grant next;
    next.is_signed = true;
    next.grid = {"g1", "lab", "closed", false};
    m.apply_grant(std::make_shared<const Grant>(next), std::make_shared<HostRecord>());
    EXPECT_EQ(text_of(fs.read("/", "/etc/grid")), "lab closed library=no\n");

    // A machine on no network has the mount, empty, and says so of a host's files.
    auto listed = fs.vfs().read_dir("/", "/net");
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(fs.vfs().read_file("/", "/net/box/a").error().text(), "this machine is not on meridel.net");
}

TEST_F(BootedMachineFiles, ABootThatCameUpLeavesItsNoteAfterReadingTheOneBefore) {
    // Each step reads the note its predecessor left, so the rows cannot be reordered. The count
    // line is written once there is something to tell: the second Reboot adds "count 2 lost 0", a
    // count of 1 with nothing lost adds none.
    struct Step {
        std::optional<zemlar_workload::BootKind> kind;
        std::string note;
    } steps[] = {
        {std::nullopt, "<none>"},
        {zemlar_workload::BootKind::First, "vortel-boot-note 1 first\n"},
        {zemlar_workload::BootKind::Reboot, "vortel-boot-note 1 reboot\n"},
        {zemlar_workload::BootKind::Reboot, "vortel-boot-note 1 reboot\ncount 2 lost 0\n"},
        {zemlar_workload::BootKind::Boot, "vortel-boot-note 1 boot\n"},
    };
    // The returned machine is dropped at the end of the statement, so one is gone before the next
    // boots on the same disk.
    for (const auto& step : steps) {
        (void)boot(step.kind);
        EXPECT_EQ(note(), step.note);
    }
    // A trap leaves the kernel's note of kind trap for the next boot.
    MachineInstance m = boot(zemlar_workload::BootKind::Boot);
    const std::string t = "t";
    // The input "t" makes the machine's exchange fail. Trap is a new kind after Boot, so its count
    // is 1 and the note is a single line.
    ASSERT_FALSE(m.exchange(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()), 0, 0, 0).result);
    EXPECT_EQ(note(), "vortel-boot-note 1 trap\n");
}

} // namespace
} // namespace zemlar_workload
