// The Linux sampler over fixture trees of /proc, /sys and the mount table.

#include "metrics/linux_probe.hpp"
#include "platform/local_socket.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace tallowin::metrics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Runs the sampler against small fake file trees, so that parsing, device selection and scan
// timing can be checked with exact numbers. A test writes files through a Fixture, builds a
// Sampler from its roots, then samples at chosen time points; later readings come from rewriting
// the same files. Rates and shares need two readings, so several tests sample twice with one
// Sampler. What to read is found by a scan that a Sampler repeats after 5 s, so a test that
// changes the devices either moves the time on by 5 s or builds a new Sampler.
constexpr std::uint64_t kGiB = 1ull << 30;

// The callbacks handed out by roots() hold a pointer to this object, so a Fixture must outlive the
// Sampler built from it and must not be moved meanwhile.
class Fixture {
public:
    testing_support::TempDir dir{"meters"};
    // Kept in call order and with repeats, so a test can tell both which mounts were asked and
    // that one was asked once.
    std::vector<std::string> asked; // mount points statvfs was called for
    // Read at the time of the call, so a change made after the Sampler was built still reaches it.
    // An empty value plays a clock that can't be read.
    std::optional<double> cpu_seconds = 1.0; // what the process clock tells

    platform::MeterRoots roots() {
        platform::MeterRoots r;
        r.proc = dir / "proc";
        r.sys = dir / "sys";
        r.disk_by_label = dir / "by-label";
        r.mounts = dir / "mounts";
        r.process_time = [this] { return cpu_seconds; };
        // Fixed rather than taken from the machine, so that the expected byte counts for statm
        // hold on kernels with larger pages too.
        r.page_size = 4096;
        r.uid = platform::current_uid();
        r.volume_space = [this](const fs::path& mount) -> std::optional<platform::VolumeSpace> {
            // Recording the call matters as much as the answer: a real statvfs can block on a dead
            // network mount, so asking about one is itself a failure.
            asked.push_back(mount.string());
            return platform::VolumeSpace{.total = 100 * kGiB, .available = 40 * kGiB};
        };
        return r;
    }
    void write(std::string_view path, std::string_view text) { (void)dir.write(path, text); }
    // Replaces a link that is already there, since create_symlink fails on an existing path and
    // some tests set up the same interface or client twice. The target need not exist.
    void link(std::string_view path, const fs::path& target) {
        fs::create_directories((dir / path).parent_path());
        fs::remove(dir / path);
        fs::create_symlink(target, dir / path);
    }
    void folder(std::string_view path) { fs::create_directories(dir / path); }
    // A whole disk (with a device behind it) and its partitions.
    void disk(const std::string& name, std::vector<std::string> parts = {}, bool removable = false) {
        // The device link is what makes this a whole disk to the sampler; loop0 and dm-0 in the
        // tests below go without it and are left out.
        link("sys/block/" + name + "/device", "../../device");
        write("sys/block/" + name + "/removable", removable ? "1\n" : "0\n");
        for (const auto& p : parts) write("sys/block/" + name + "/" + p + "/partition", "1\n");
        // Starts the disk at zero, so counters() has to be called after disk(), or its numbers are
        // overwritten.
        counters(name, 0, 0);
    }
    // A block device's sectors read and written since it came, in its stat file.
    void counters(const std::string& name, int read, int written) {
        // The third number is sectors read and the seventh sectors written. Sectors here are 512
        // bytes, so 100 sectors read must come out as 51,200 bytes.
        write("sys/block/" + name + "/stat", "      10        0 " + std::to_string(read) + "        0       10        0 " +
                                                 std::to_string(written) + "        0        0        0        0\n");
    }
};

// The numbers follow the kernel's order: user, nice, system, idle, iowait, then five more left at
// 0. User time is thus the whole busy part, and idle plus iowait the rest.
std::string stat_line(const std::string& cpu, std::uint64_t user, std::uint64_t idle, std::uint64_t iowait = 0) {
    return cpu + " " + std::to_string(user) + " 0 0 " + std::to_string(idle) + " " + std::to_string(iowait) +
           " 0 0 0 0 0\n";
}

// A share is the busy time gained divided by the total time gained. Core 3 goes from 100 busy and
// 1000 idle to 130 and 1070, which is 30 of 100, so 30 %.
TEST(LinuxProbe, ProcessorSharesComeFromTwoReadings) {
    Fixture f;
    std::string first = stat_line("cpu", 800, 8000);
    // In reverse order, as no kernel writes them: the cores still come out in order.
    for (int i = 7; i >= 0; --i) first += stat_line("cpu" + std::to_string(i), 100, 1000, i == 7 ? 100 : 0);
    f.write("proc/stat", first);
    Sampler sampler(f.roots());
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(sampler.sample(t0).cpu); // one reading makes no share

    // Total: 400 busy of 800; core n: 10·n busy of 100; core 7 over 100 (its iowait went back).
    std::string second = stat_line("cpu", 1200, 8400);
    for (int i = 0; i < 8; ++i)
        second += i == 7 ? stat_line("cpu7", 250, 1000, 0) : stat_line("cpu" + std::to_string(i), 100 + 10 * i, 1100 - 10 * i);
    f.write("proc/stat", second);
    const auto cpu = sampler.sample(t0 + 1s).cpu;
    ASSERT_TRUE(cpu);
    EXPECT_FLOAT_EQ(cpu->total, 50);
    ASSERT_EQ(cpu->cores.size(), 8u);
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(cpu->cores[i], 10.0f * i) << "core " << i;
    // User time grew by 150 while iowait fell from 100 to 0, so the total grew by just 50.
    // Unclamped, that would read 300 %.
    EXPECT_FLOAT_EQ(cpu->cores[7], 100); // 150 busy in 50 counted: clamped
}

// Used memory is the total less what is available: 8 GiB less 3 GiB gives 5 GiB. Used swap is the
// total less the free part: 2 GiB less 1.5 GiB gives half a GiB.
TEST(LinuxProbe, MemoryLoadAndProcessText) {
    const auto m = parse_meminfo("MemTotal:        8388608 kB\nMemFree: 1 kB\nMemAvailable:    3145728 kB\n"
                                 "SwapTotal:       2097152 kB\nSwapFree:        1572864 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->total, 8 * kGiB);
    EXPECT_EQ(m->used, 5 * kGiB);
    EXPECT_EQ(m->swap_total, 2 * kGiB);
    EXPECT_EQ(m->swap_used, kGiB / 2);
    // A total of 0 gives no reading at all, so nothing later has to divide by it.
    EXPECT_FALSE(parse_meminfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n"));
    // A kernel without MemAvailable: what is free counts; a longer name is another line.
    const auto old = parse_meminfo("MemTotalHuge: 1 kB\nMemTotal:\t1024 kB\nMemFree: 256 kB\nMemFree: 1 kB\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->total, 1024u * 1024);
    // 1024 kB less the first MemFree of 256 kB. Had the second MemFree line won, this would be
    // 1023 kB.
    EXPECT_EQ(old->used, 768u * 1024);
    // Missing swap lines mean no swap; they don't spoil the memory reading.
    EXPECT_EQ(old->swap_total, 0u);

    const auto load = parse_loadavg("0.52 0.61 0.70 1/123 456\n");
    ASSERT_TRUE(load);
    EXPECT_FLOAT_EQ((*load)[0], 0.52f);
    EXPECT_FLOAT_EQ((*load)[1], 0.61f);
    EXPECT_FLOAT_EQ((*load)[2], 0.70f);

    // The mount table writes a space as octal 040, because spaces separate its fields; udev writes
    // the same character as hexadecimal x20.
    EXPECT_EQ(decode_mount_field("/mnt/my\\040disk"), "/mnt/my disk");
    EXPECT_EQ(decode_udev_label("Data\\x20Disk"), "Data Disk");
    // An escape cut short is kept as it stands, so an odd label is still shown rather than lost.
    EXPECT_EQ(decode_udev_label("odd\\x2"), "odd\\x2");
}

// Anonymous memory is resident less shared pages: 512 less 256 leaves 256 pages of 4 KiB, which is
// 1 MiB.
TEST(LinuxProbe, ThisProcessPrefersItsAnonymousMemory) {
    Fixture f;
    f.cpu_seconds = 10.5;
    // 512 resident pages of 4 KiB, 256 of them shared with files.
    f.write("proc/self/statm", "9000 512 256 100 0 700 0\n");
    Sampler sampler(f.roots());
    auto p = sampler.sample(SteadyClock::now()).process;
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->cpu_seconds, 10.5);
    EXPECT_EQ(p->memory, 1024u * 1024);
    f.write("proc/self/statm", "9000 512 512 100 0 700 0\n");
    EXPECT_EQ(sampler.sample(SteadyClock::now()).process->memory, 2048u * 1024) << "none anonymous: what is resident";
    // A missing third field, a field that is not a number and an empty file. In each case the
    // whole process reading is absent, not just its memory.
    for (const char* broken : {"9000 512\n", "9000 x 1\n", ""}) {
        f.write("proc/self/statm", broken);
        EXPECT_FALSE(sampler.sample(SteadyClock::now()).process) << broken;
    }
    f.write("proc/self/statm", "9000 512 256 100 0 700 0\n");
    // The memory file is valid again at this point, so the missing clock is the sole reason for
    // the absent reading.
    f.cpu_seconds.reset();
    EXPECT_FALSE(sampler.sample(SteadyClock::now()).process) << "no processor time, no cost";

    // Unless told otherwise, the kernel's clock of this process.
    platform::MeterRoots own = f.roots();
    own.process_time = nullptr;
    // Two short-lived samplers can be compared because processor time counts from the start of the
    // process, not from the start of a sampler.
    const auto before = Sampler(own).sample(SteadyClock::now()).process;
    ASSERT_TRUE(before);
    // Spins instead of sleeping, since sleeping would use almost no processor time. If the clock
    // can't be read, the fallback of 1e9 ends the loop rather than letting it run for ever.
    while (platform::process_cpu_seconds().value_or(1e9) < before->cpu_seconds + 0.02) {
    }
    const auto after = Sampler(own).sample(SteadyClock::now()).process;
    ASSERT_TRUE(after);
    EXPECT_GT(after->cpu_seconds, before->cpu_seconds);
}

// An interface counts when it has a device link, which leaves out the loopback and the veth pair's
// end. Counting those could add the same traffic twice or count traffic that stayed on this
// computer.
TEST(LinuxProbe, NetworkCountsInterfacesWithADevice) {
    Fixture f;
    auto iface = [&](const std::string& name, int index, std::uint64_t rx, std::uint64_t tx, bool device) {
        f.write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        f.write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
        f.write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
        if (device) f.link("sys/class/net/" + name + "/device", "../../../devices/x");
    };
    iface("lo", 1, 5, 5, false);
    {
        Sampler sampler(f.roots());
        auto only_lo = sampler.sample(SteadyClock::now()).network;
        ASSERT_TRUE(only_lo);
        // With nothing to count the reading is present but empty, which differs from a reading
        // that failed.
        EXPECT_TRUE(only_lo->entries.empty());
    }
    iface("eth0", 2, 100, 200, true);
    iface("wlan0", 3, 300, 400, true);
    iface("veth0", 4, 1, 1, false);
    // A new Sampler, because the earlier one would keep its list of interfaces until its next
    // scan.
    Sampler sampler(f.roots());
    auto net = sampler.sample(SteadyClock::now()).network;
    ASSERT_TRUE(net);
    ASSERT_EQ(net->entries.size(), 2u);
    // Entries are named by interface index, not by interface name, so a renamed interface keeps
    // its counters.
    EXPECT_EQ(net->entries[0].name, "2");
    EXPECT_EQ(net->entries[0].read, 100u);
    EXPECT_EQ(net->entries[0].write, 200u);
    EXPECT_EQ(net->entries[1].name, "3");
    EXPECT_FALSE(net->wraps_at_32_bits);
}

TEST(LinuxProbe, InterfacesAndDisksPluggedInCountFromTheNextDriveScan) {
    Fixture f;
    auto iface = [&](const std::string& name, int index, std::uint64_t rx) {
        f.write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        f.write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
        f.write("sys/class/net/" + name + "/statistics/tx_bytes", "0\n");
        f.link("sys/class/net/" + name + "/device", "../../../devices/x");
    };
    iface("eth0", 2, 100);
    f.disk("sda");
    f.counters("sda", 10, 0);
    Sampler sampler(f.roots());
    const auto t0 = SteadyClock::now();
    (void)sampler.sample(t0);
    // Written after the first scan, so the next sample must not count wlan0 or sdb yet, though it
    // must see eth0's new value.
    iface("wlan0", 3, 300);
    iface("eth0", 2, 150);
    f.disk("sdb");
    f.counters("sdb", 20, 0);
    // Between scans the counters move, and what is counted stays as the scan found it.
    const MeterSample between = sampler.sample(t0 + 1s);
    ASSERT_TRUE(between.network && between.disk);
    ASSERT_EQ(between.network->entries.size(), 1u);
    EXPECT_EQ(between.network->entries[0].read, 150u);
    // Still sda alone, with its 10 sectors. Letting sdb's 20 in between scans would look like a
    // burst of reading.
    EXPECT_EQ(between.disk->entries[0].read, 10u * 512);
    const MeterSample scanned = sampler.sample(t0 + 5s);
    ASSERT_TRUE(scanned.network && scanned.disk);
    EXPECT_EQ(scanned.network->entries.size(), 2u);
    // Both disks now: 10 and 20 sectors, summed into the one total entry.
    EXPECT_EQ(scanned.disk->entries[0].read, 30u * 512);
}

// Sectors moved on sda1 are already part of sda's count, so adding the partition would count them
// twice: 250 sectors read instead of the expected 150.
TEST(LinuxProbe, DiskTotalCountsWholeDisksOnly) {
    Fixture f;
    f.disk("sda", {"sda1"});
    f.disk("nvme0n1");
    f.counters("sda", 100, 10);
    f.counters("sda/sda1", 100, 10);
    f.counters("nvme0n1", 50, 5);
    f.counters("loop0", 7, 7);
    f.counters("dm-0", 9, 9);
    Sampler sampler(f.roots());
    auto disk = sampler.sample(SteadyClock::now()).disk;
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->entries.size(), 1u);
    EXPECT_EQ(disk->entries[0].name, "_Total");
    EXPECT_EQ(disk->entries[0].read, 150u * 512);
    EXPECT_EQ(disk->entries[0].write, 15u * 512);

    // A disk gone before the next scan drops out (its kept file reads nothing);
    // with none left to read there is no total.
    f.write("sys/block/nvme0n1/stat", "");
    disk = sampler.sample(SteadyClock::now()).disk;
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->entries[0].read, 100u * 512);
    f.write("sys/block/sda/stat", "");
    // Absent rather than 0: a total of 0 would look like a counter that went back.
    EXPECT_FALSE(sampler.sample(SteadyClock::now()).disk);

    // A computer without disks reads nothing moving.
    Fixture none;
    // Here the scan found no disks, which is a valid answer, unlike disks that were found and then
    // could not be read.
    disk = Sampler(none.roots()).sample(SteadyClock::now()).disk;
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->entries[0].read, 0u);
}

// A mount is kept when its source is a partition of a known disk. The nfs, fuse and loop mounts
// fail that test, and /srv/bind repeats sda1, so the first mount of a partition stands for it.
TEST(LinuxProbe, DrivesAreBlockDeviceMountsAndNothingElseIsAsked) {
    Fixture f;
    f.disk("sda", {"sda1", "sda2", "sda3"});
    f.disk("sdb", {"sdb1"}, true);
    f.folder("sys/block/loop0");
    // The link's name is the escaped label and its target names the partition, so sda3 gets "Data
    // Disk".
    f.link("by-label/Data\\x20Disk", "../../sda3");
    f.write("mounts", "/dev/sda1 / ext4 rw 0 0\n"
                      "/dev/sda2 /boot/efi vfat rw 0 0\n"
                      "nas:/share /mnt/nas nfs rw 0 0\n"
                      "sshfs#me@host: /mnt/fuse fuse.sshfs rw 0 0\n"
                      "/dev/loop0 /snap/core squashfs ro 0 0\n"
                      "/dev/sda1 /srv/bind ext4 rw 0 0\n"
                      "/dev/sda3 /mnt/data ext4 rw 0 0\n"
                      "/dev/sdb1 /media/u/stick vfat rw 0 0\n");
    Sampler sampler(f.roots());
    const auto t0 = SteadyClock::now();
    auto drives = sampler.sample(t0).drives;
    ASSERT_TRUE(drives);
    // Four calls for eight mount lines, in the order of the table. The duplicate and the mounts of
    // other kinds are dropped before their space is asked for.
    EXPECT_EQ(f.asked, (std::vector<std::string>{"/", "/boot/efi", "/mnt/data", "/media/u/stick"}));
    ASSERT_EQ(drives->size(), 4u);
    EXPECT_EQ((*drives)[0].label, "Local Disk (/)");
    EXPECT_EQ((*drives)[0].file_system, "ext4");
    EXPECT_EQ((*drives)[0].total_bytes, 100 * kGiB);
    EXPECT_EQ((*drives)[0].available_bytes, 40 * kGiB);
    EXPECT_FALSE((*drives)[0].removable);
    EXPECT_EQ((*drives)[2].label, "Data Disk (/mnt/data)");
    // Without a label, the name depends on whether the disk is removable: "USB Drive" here, "Local
    // Disk" for the root.
    EXPECT_EQ((*drives)[3].label, "USB Drive (/media/u/stick)");
    EXPECT_TRUE((*drives)[3].removable);

    // Rescanned at most every 5 s.
    EXPECT_FALSE(sampler.sample(t0 + 1s).drives);
    // Exactly 5 s after the last scan is late enough; the limit itself counts.
    EXPECT_TRUE(sampler.sample(t0 + 5s).drives);
}

TEST(LinuxProbe, TheDisksAreWalkedAgainWhenThePartitionsChangeAndTheirSpaceAtEveryScan) {
    Fixture f;
    f.disk("sda", {"sda1"});
    f.write("proc/partitions", "major minor  #blocks  name\n\n   8 0 100 sda\n   8 1 50 sda1\n");
    // The stick's mount is listed from the beginning, but its disk is not known yet, so it gives
    // no row until the disks are walked again.
    f.write("mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/u/stick vfat rw 0 0\n");
    std::uint64_t available = 40 * kGiB;
    platform::MeterRoots roots = f.roots();
    // Replaces the fixture's callback with one that reads a local by reference, so the free space
    // can change between scans.
    roots.volume_space = [&](const fs::path&) -> std::optional<platform::VolumeSpace> {
        return platform::VolumeSpace{.total = 100 * kGiB, .available = available};
    };
    Sampler sampler(roots);
    const auto t0 = SteadyClock::now();
    // Turns a missing drive list into an empty one. The calls are 5 s apart, so each of them falls
    // on a scan.
    const auto drives_at = [&](std::chrono::seconds at) {
        auto drives = sampler.sample(t0 + at).drives;
        return drives ? *drives : std::vector<DriveReading>{};
    };
    ASSERT_EQ(drives_at(0s).size(), 1u);
    // The kernel's list of partitions is what says a disk came: the same list, the same disks.
    f.disk("sdb", {"sdb1"}, true);
    available = 30 * kGiB;
    const std::vector<DriveReading> same = drives_at(5s);
    ASSERT_EQ(same.size(), 1u);
    // The space was asked for again although the walk over the disks was skipped.
    EXPECT_EQ(same[0].available_bytes, 30 * kGiB);
    f.write("proc/partitions", "major minor  #blocks  name\n\n   8 0 100 sda\n   8 1 50 sda1\n"
                               "   8 16 10 sdb\n   8 17 10 sdb1\n");
    const std::vector<DriveReading> plugged = drives_at(10s);
    ASSERT_EQ(plugged.size(), 2u);
    EXPECT_EQ(plugged[1].label, "USB Drive (/media/u/stick)");
    // Without the list, every scan walks them.
    fs::remove(f.dir / "proc/partitions");
    // Without its device link sdb is no longer a whole disk. The mount table still lists the
    // stick, so one row left proves that the disks were walked again.
    fs::remove(f.dir / "sys/block/sdb/device");
    EXPECT_EQ(drives_at(15s).size(), 1u);
}

TEST(LinuxProbe, GpuFromAmdgpuFromFdinfoOrUnreadable) {
    {
        Fixture f;
        Sampler sampler(f.roots());
        const auto gpu = sampler.sample(SteadyClock::now()).gpu;
        ASSERT_TRUE(std::holds_alternative<GpuUnreadable>(gpu));
        EXPECT_EQ(std::get<GpuUnreadable>(gpu).message, "can't be read on this computer");
    }
    {
        Fixture f;
        f.write("sys/class/drm/card0/device/gpu_busy_percent", "37\n");
        f.write("sys/class/drm/card0/device/mem_info_vram_used", std::to_string(kGiB) + "\n");
        f.write("sys/class/drm/card0/device/mem_info_vram_total", std::to_string(8 * kGiB) + "\n");
        // A connector's folder starts with the card's name too, but it must not be listed as a
        // second adapter.
        f.write("sys/class/drm/card0-DP-1/status", "connected\n");
        Sampler sampler(f.roots());
        const auto gpu = sampler.sample(SteadyClock::now()).gpu;
        ASSERT_TRUE(std::holds_alternative<GpuAdapters>(gpu));
        const auto& list = std::get<GpuAdapters>(gpu).list;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_FLOAT_EQ(list[0].utilisation, 37);
        EXPECT_EQ(list[0].memory_used, kGiB);
        EXPECT_EQ(list[0].memory_total, 8 * kGiB);
    }
    {
        // Two processes share one client (a forked descriptor): its time counts once.
        Fixture f;
        // Writes both halves of an open descriptor: the link that shows it points at a graphics
        // device, and the fdinfo text under the same number.
        auto client = [&](int pid, std::uint64_t ns) {
            const std::string base = "proc/" + std::to_string(pid);
            f.link(base + "/fd/5", "/dev/dri/renderD128");
            f.write(base + "/fdinfo/5", "pos:\t0\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\n"
                                        "drm-engine-render:\t" + std::to_string(ns) + " ns\ndrm-engine-video:\t0 ns\n");
        };
        client(100, 1'000'000'000);
        client(200, 1'000'000'000);
        f.folder("proc/self");
        {
            Sampler no_card(f.roots()); // clients but no card: nobody to count for
            EXPECT_TRUE(std::holds_alternative<GpuUnreadable>(no_card.sample(SteadyClock::now()).gpu));
        }
        // The card exists now but has no busy file, so its load must come from the clients' engine
        // times instead.
        f.write("sys/class/drm/card0/device/vendor", "0x8086\n");
        Sampler sampler(f.roots());
        const auto t0 = SteadyClock::now();
        // Engine times are running totals, so the first reading can only set the starting point.
        EXPECT_TRUE(std::holds_alternative<GpuNotYet>(sampler.sample(t0).gpu));
        client(100, 1'600'000'000);
        // The same client and engine time with fewer lines, so the lines left out must not be
        // needed.
        f.write("proc/200/fdinfo/5", "drm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\ndrm-engine-render:\t1600000000 ns\n");
        const auto gpu = sampler.sample(t0 + 1s).gpu;
        ASSERT_TRUE(std::holds_alternative<GpuAdapters>(gpu));
        // 0.6 s of engine time gained in 1 s is 60 %. Counting the shared client once per process
        // would give 1.2 s.
        EXPECT_NEAR(std::get<GpuAdapters>(gpu).list.at(0).utilisation, 60.0f, 0.01f);
    }
}

} // namespace
} // namespace tallowin::metrics
