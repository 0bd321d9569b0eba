/*
 * Reads the kernel's text counters and turns them into one MeterSample per call of
 * Sampler::sample. Small helpers cut text into views and numbers, the parse functions judge one
 * file's text each, and the Sampler methods add what must survive between calls. About every five
 * seconds a sample also rescans hardware, filling the lists of interfaces, cards and disks that
 * the plain reads then go through, so the rescan has to precede those reads. Processor and engine
 * figures are differences between two readings, so the first reading of either only sets a
 * baseline.
 */
#include "metrics/linux_probe.hpp"

#include "platform/local_socket.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

namespace tallowin::metrics {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Parses the number at the start of the text and ignores what follows it, so "123456 ns" gives
// 123456. Empty text, a minus sign before an unsigned type and a value too large for T all give
// nullopt.
template <class T>
std::optional<T> number(std::string_view s) {
    s = trim(s);
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    return value;
}

// Splits at runs of blanks and tabs, so no field is empty. A newline is not a separator, which is
// why callers with a whole file trim it first. The views point into the caller's text and last
// only as long as it does.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Calls f with each line, without its newline. A last line lacking a newline is still passed on,
// and a final newline adds no empty line after it.
template <class F>
void each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint64_t> read_number(const fs::path& path) {
    auto text = platform::read_meter_file(path);
    if (!text) return std::nullopt;
    return number<std::uint64_t>(*text);
}

std::optional<std::uint64_t> read_number(platform::KeptMeterFile& file) {
    auto text = file.read();
    if (!text) return std::nullopt;
    return number<std::uint64_t>(*text);
}

// "Name:   1234 kB" lines of meminfo and status, in bytes: the value of each
// of `keys` (the first line of that name), found in one pass over the text.
template <std::size_t N>
std::array<std::optional<std::uint64_t>, N> kib_fields(std::string_view text, const std::array<std::string_view, N>& keys) {
    std::array<std::optional<std::uint64_t>, N> found{};
    each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = std::ranges::find(keys, line.substr(0, colon));
        if (key == keys.end()) return;
        auto& value = found[static_cast<std::size_t>(key - keys.begin())];
        // A value once parsed stands, and later lines of the same name are passed over.
        if (value) return;
        std::string_view rest = line.substr(colon + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        // The number ends at the next blank, so "16384 kB" is read as 16384 and stored as 16777216
        // bytes. If it doesn't parse, the entry stays empty.
        if (auto kib = number<std::uint64_t>(rest.substr(0, rest.find_first_of(" \t")))) value = *kib * 1024;
    });
    return found;
}

// Stops at zero where plain unsigned subtraction would wrap: 3 less 5 gives 0, not a number near
// 2^64.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

float percent(double part, double whole) {
    // Written as a negation so that NaN is caught along with zero and negative spans.
    if (!(whole > 0)) return 0;
    return static_cast<float>(std::clamp(part / whole * 100.0, 0.0, 100.0));
}

// No net folder gives nullopt, while a folder without hardware interfaces gives an empty list. The
// sample keeps the two apart: network is absent in the first case and present without entries in
// the second.
std::optional<std::vector<NetworkInterface>> hardware_interfaces(const fs::path& sys) {
    const fs::path net = sys / "class" / "net";
    if (!platform::meter_folder_exists(net)) return std::nullopt;
    std::vector<NetworkInterface> found;
    for (const auto& name : platform::meter_folder_names(net)) {
        const fs::path iface = net / name;
        // Only interfaces backed by hardware: loopback, bridges and veths have no device.
        if (!platform::meter_entry_exists(iface / "device")) continue;
        const auto index = read_number(iface / "ifindex");
        if (!index) continue;
        found.push_back({std::to_string(*index), platform::KeptMeterFile(iface / "statistics" / "rx_bytes"),
                         platform::KeptMeterFile(iface / "statistics" / "tx_bytes")});
    }
    return found;
}

// The cards (card0, card1), not their outputs (card0-DP-1).
std::vector<std::string> graphics_cards(const fs::path& sys) {
    std::vector<std::string> cards;
    for (auto& card : platform::meter_folder_names(sys / "class" / "drm"))
        if (card.starts_with("card") && card.size() > 4 &&
            std::ranges::all_of(card.substr(4), [](char c) { return c >= '0' && c <= '9'; }))
            cards.push_back(std::move(card));
    return cards;
}

// An interface is reported only when both directions were read. One that fails is left out of this
// sample but stays in the list, so the next sample tries it again.
IoCounters read_network(std::vector<NetworkInterface>& interfaces) {
    IoCounters counters;
    for (NetworkInterface& iface : interfaces) {
        const auto rx = read_number(iface.rx_bytes);
        const auto tx = read_number(iface.tx_bytes);
        if (rx && tx) counters.entries.push_back({iface.index, *rx, *tx});
    }
    return counters;
}

} // namespace

// Each whole disk's own counters: /proc/diskstats would have the kernel write
// every loop, RAM and mapped device too, at each sample.
std::optional<IoCounters> Sampler::read_disk() {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    // With no disks listed the answer is a total of zero. With disks listed but none readable it
    // is nullopt.
    bool any_read = disk_counters_.empty();
    for (platform::KeptMeterFile& counters : disk_counters_) {
        auto text = counters.read();
        if (!text) continue; // a disk that went since the scan
        // Reads, merged reads, sectors read, its time; then the same for writes.
        const auto f = fields(trim(*text));
        // Index 2 holds sectors read and index 6 sectors written, so seven fields are the least
        // that will do.
        if (f.size() < 7) continue;
        any_read = true;
        // The kernel counts these sectors in units of 512 bytes whatever the disk's own block
        // size, so 8 sectors are 4096 bytes.
        read += number<std::uint64_t>(f[2]).value_or(0) * 512;
        written += number<std::uint64_t>(f[6]).value_or(0) * 512;
    }
    if (!any_read) return std::nullopt;
    IoCounters counters;
    // The disks are summed into a single entry. A disk that goes away takes its bytes out of the
    // sum, so the total can fall between samples.
    counters.entries.push_back({"_Total", read, written});
    return counters;
}

namespace {

// Gives processor time and memory together or nothing at all.
std::optional<ProcessCost> read_process(const platform::ProcessTimeQuery& process_time,
                                        platform::KeptMeterFile& own_statm, std::uint64_t page_size) {
    const auto used = process_time();
    if (!used) return std::nullopt;
    // statm is status's memory figures in pages without the rest of status,
    // which costs the kernel several times as much to write.
    auto statm = own_statm.read();
    if (!statm) return std::nullopt;
    const auto memory = parse_statm_bytes(*statm, page_size);
    if (!memory) return std::nullopt;
    return ProcessCost{.cpu_seconds = *used, .memory = *memory};
}

} // namespace

// Used memory is the total less what is available: 1000 kB with 400 kB available gives 600 kB
// used. A missing or zero MemTotal rejects the whole text, while missing swap lines count as no
// swap.
std::optional<MemoryReading> parse_meminfo(std::string_view text) {
    const auto [total, mem_available, mem_free, swap_in_all, swap_left] =
        kib_fields<5>(text, {"MemTotal", "MemAvailable", "MemFree", "SwapTotal", "SwapFree"});
    if (!total || *total == 0) return std::nullopt;
    // MemFree stands in when there is no MemAvailable line. With neither, the subtraction below
    // takes away nothing and all memory counts as used.
    const auto available = mem_available ? mem_available : mem_free;
    const auto swap_total = swap_in_all.value_or(0);
    const auto swap_free = swap_left.value_or(0);
    return MemoryReading{.used = saturating_sub(*total, available.value_or(0)),
                         .total = *total,
                         .swap_used = std::min(saturating_sub(swap_total, swap_free), swap_total),
                         .swap_total = swap_total};
}

// Takes the first three fields and ignores the rest of the line. One unreadable figure discards
// all three.
std::optional<std::array<float, 3>> parse_loadavg(std::string_view text) {
    const auto f = fields(trim(text));
    if (f.size() < 3) return std::nullopt;
    std::array<float, 3> load{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = number<float>(f[i]);
        if (!v) return std::nullopt;
        load[i] = *v;
    }
    return load;
}

std::optional<std::uint64_t> parse_statm_bytes(std::string_view text, std::uint64_t page_size) {
    // size resident shared ...: what is resident and not shared with a file is the anonymous memory.
    const auto f = fields(trim(text));
    if (f.size() < 3) return std::nullopt;
    const auto resident = number<std::uint64_t>(f[1]);
    const auto shared = number<std::uint64_t>(f[2]);
    if (!resident || !shared) return std::nullopt;
    // With 500 pages resident, 200 shared and pages of 4096 bytes, 300 pages or 1228800 bytes are
    // reported. If shared reaches or exceeds resident this is 0, and the resident count is used
    // instead.
    const std::uint64_t anon = saturating_sub(*resident, *shared);
    return (anon != 0 ? anon : *resident) * page_size;
}

std::string decode_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash, so a cut-off escape at the end of the field
        // is copied as it stands, as is a backslash before anything but octal digits.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                // Together with the loop's own step this passes all four characters. A backslash
                // that was itself decoded, from \134, is therefore not taken for the start of
                // another escape.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::string decode_udev_label(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16);
            // Both characters have to be hex digits: \x20 becomes a blank, but in \x2g the parse
            // ends one character early and the text is kept unchanged.
            if (ec == std::errc() && end == name.data() + i + 4) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

// The file paths are built from roots_, not from the parameter, which has been moved from by then.
// This relies on roots_ being declared before files_ in the class.
Sampler::Sampler(platform::MeterRoots roots)
    : roots_(std::move(roots)),
      files_{.meminfo = platform::KeptMeterFile(roots_.proc / "meminfo"),
             .stat = platform::KeptMeterFile(roots_.proc / "stat"),
             .loadavg = platform::KeptMeterFile(roots_.proc / "loadavg"),
             .own_statm = platform::KeptMeterFile(roots_.proc / "self" / "statm")} {
    // Whatever the caller left unset gets the platform's own source here, because the reading
    // methods call volume_space and process_time without checking them.
    if (!roots_.volume_space) roots_.volume_space = platform::statvfs_space;
    if (!roots_.process_time) roots_.process_time = platform::process_cpu_seconds;
    if (roots_.page_size == 0) roots_.page_size = platform::memory_page_size();
    if (!roots_.uid) roots_.uid = platform::current_uid();
}

// Takes one reading; parts that fail are left empty without stopping the others. The caller
// supplies the time, which both the rescan and the engine shares are measured by.
MeterSample Sampler::sample(SteadyClock::time_point now) {
    MeterSample s;
    // True on the first call and once five whole seconds have passed; the cast drops fractions, so
    // 4.9 seconds counts as 4. A time earlier than the last scan does not trigger one.
    const bool rescan = !last_drive_scan_ ||
                        (*last_drive_scan_ <= now &&
                         std::chrono::duration_cast<std::chrono::seconds>(now - *last_drive_scan_).count() >= 5);
    // Which disks, interfaces and cards count changes only when hardware comes or goes:
    // looked up with the drives, not at every sample.
    if (rescan) {
        // While the names stay, the interfaces found last stand, with their files open.
        std::vector<std::string> names = platform::meter_folder_names(roots_.sys / "class" / "net");
        // An empty interfaces_ means the folder was missing at the last look, so it is tried again
        // at every rescan even if the names are the same.
        if (!interfaces_ || names != interface_names_) {
            interfaces_ = hardware_interfaces(roots_.sys);
            interface_names_ = std::move(names);
        }
        cards_ = graphics_cards(roots_.sys);
    }
    if (auto text = files_.meminfo.read()) s.memory = parse_meminfo(*text);
    if (interfaces_) s.network = read_network(*interfaces_);
    s.process = read_process(roots_.process_time, files_.own_statm, roots_.page_size);
    if (rescan) {
        last_drive_scan_ = now;
        // Reading the drives also refreshes disk_counters_ through block_layout. It has to come
        // before read_disk, which on the first sample would otherwise find no disks and report
        // zero.
        s.drives = read_drives();
    }
    s.cpu = read_cpu();
    s.disk = read_disk();
    s.gpu = read_gpu(now);
    if (auto text = files_.loadavg.read()) s.load_average = parse_loadavg(*text);
    return s;
}

// The counts in the file only accumulate, so a share needs two readings and the first call returns
// nullopt. If the file can't be read, the earlier counts are kept and the next share covers the
// longer interval.
std::optional<CpuReading> Sampler::read_cpu() {
    auto text = files_.stat.read();
    if (!text) return std::nullopt;
    std::optional<CpuTimes> total;
    std::map<unsigned, CpuTimes> cores;
    each_line(*text, [&](std::string_view line) {
        if (!line.starts_with("cpu")) return;
        const auto f = fields(line);
        if (f.size() < 5) return;
        // user nice system idle iowait irq softirq steal; guest time is inside user already.
        std::uint64_t all = 0;
        std::uint64_t idle = 0;
        // Stopping at the eighth count leaves out the guest columns, which would otherwise be
        // added twice.
        for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
            const auto v = number<std::uint64_t>(f[i]).value_or(0);
            all += v;
            // Waiting for I/O counts as idle. User 100, system 50, idle 800 and iowait 50 give
            // 1000 in all and 150 busy.
            if (i == 4 || i == 5) idle += v;
        }
        const CpuTimes times{.busy = saturating_sub(all, idle), .all = all};
        if (f[0] == "cpu") {
            total = times;
        } else if (auto n = number<unsigned>(f[0].substr(3))) {
            // Keyed by number, so the cores come out in numeric order, with cpu10 after cpu2
            // wherever their lines stood.
            cores[*n] = times;
        }
    });
    // Busy going from 150 to 180 while all goes from 1000 to 1100 is 30 percent. The counts become
    // doubles before subtracting, so one that went backwards gives a negative difference, which
    // percent turns into 0.
    auto share = [](const CpuTimes& now, const CpuTimes& before) {
        const double all = static_cast<double>(now.all) - static_cast<double>(before.all);
        const double busy = static_cast<double>(now.busy) - static_cast<double>(before.busy);
        return percent(busy, all);
    };
    std::optional<CpuReading> reading;
    if (total && previous_total_) {
        reading = CpuReading{};
        reading->total = share(*total, *previous_total_);
        // A core without an earlier count is left out this time, so a position in the list is not
        // necessarily the core's number.
        for (const auto& [n, times] : cores)
            if (auto before = previous_cores_.find(n); before != previous_cores_.end())
                reading->cores.push_back(share(times, before->second));
    }
    // Stored even when no reading came of it, as this is the baseline for the next call.
    previous_total_ = total;
    previous_cores_ = std::move(cores);
    return reading;
}

// The walk through /sys/block is most of a drive scan, and what it finds
// changes only with the kernel's list of partitions: walked again then.
const std::map<std::string, std::string>& Sampler::block_layout() {
    std::optional<std::string> partitions = platform::read_meter_file(roots_.proc / "partitions");
    // If the partition list can't be read, nothing can show that the layout still holds, and the
    // walk is repeated at each call. The reference returned points into layout_ and is good until
    // the next rebuild.
    if (layout_ && partitions && layout_->partitions == partitions) return layout_->disk_of;
    // The counter files and the layout describe the same disks, so they are emptied and refilled
    // together.
    disk_counters_.clear();
    layout_ = BlockLayout{std::move(partitions), {}};
    std::map<std::string, std::string>& disk_of = layout_->disk_of;
    const fs::path block = roots_.sys / "block";
    for (const auto& disk : platform::meter_folder_names(block)) {
        if (!platform::meter_entry_exists(block / disk / "device")) continue;
        // A disk maps to itself because a file system can sit on it without partitions. A disk sda
        // with one partition gives sda to sda and sda1 to sda.
        disk_of[disk] = disk;
        disk_counters_.emplace_back(block / disk / "stat");
        // A partition's folder is named after its disk (sda1, nvme0n1p1); the
        // disk's other entries are its attributes, not worth a look each.
        for (const auto& part : platform::meter_folder_names(block / disk))
            if (part.starts_with(disk) && platform::meter_entry_exists(block / disk / part / "partition"))
                disk_of[part] = disk;
    }
    return disk_of;
}

std::optional<std::vector<DriveReading>> Sampler::read_drives() {
    std::vector<DriveReading> drives;
    // Called before the mount table is read, so the disk counters are brought up to date even when
    // that table can't be read and the list stays empty.
    const std::map<std::string, std::string>& disk_of = block_layout();
    auto table = platform::read_meter_file(roots_.mounts);
    if (!table) return drives;
    const fs::path block = roots_.sys / "block";
    // Maps a device name to its label: a link whose target ends in sda1 files its decoded name
    // under sda1.
    std::map<std::string, std::string> label_of;
    for (const auto& name : platform::meter_folder_names(roots_.disk_by_label))
        if (auto target = platform::meter_link_target(roots_.disk_by_label / name))
            label_of[target->filename().string()] = decode_udev_label(name);
    std::set<std::string> seen;
    each_line(*table, [&](std::string_view line) {
        const auto f = fields(line);
        if (f.size() < 3 || !f[0].starts_with("/dev/")) return;
        const std::string device = fs::path(decode_mount_field(f[0])).filename().string();
        const auto disk = disk_of.find(device);
        // Network shares and FUSE mounts never get here, so a dead share cannot stall statvfs.
        if (disk == disk_of.end() || !seen.insert(device).second) return;
        const std::string mount = decode_mount_field(f[1]);
        const auto space = roots_.volume_space(mount);
        if (!space) return;
        DriveReading d;
        // The removable mark belongs to the whole disk, so a partition is looked up through its
        // disk. An unreadable mark counts as fixed.
        d.removable = trim(platform::read_meter_file(block / disk->second / "removable").value_or("0")) == "1";
        std::string name;
        if (auto label = label_of.find(device); label != label_of.end()) name = std::string(trim(label->second));
        // Also covers a label made only of white space, which trimming leaves empty. A fixed disk
        // at the root then reads "Local Disk (/)".
        if (name.empty()) name = d.removable ? "USB Drive" : "Local Disk";
        d.label = name + " (" + mount + ")";
        d.root = mount;
        d.mount = mount;
        d.file_system = decode_mount_field(f[2]);
        d.total_bytes = space->total;
        d.available_bytes = space->available;
        drives.push_back(std::move(d));
    });
    return drives;
}

// Tries the cards' own busy percentage first and returns at once if any card has one. Otherwise it
// adds up engine time per client from the open files of this user's processes and compares it with
// the previous call.
GpuMeter Sampler::read_gpu(SteadyClock::time_point now) {
    // Without a card there is nothing to read, nor processes to walk for.
    if (cards_.empty()) {
        previous_engines_.reset();
        return GpuUnreadable{kGpuUnreadable};
    }
    const fs::path drm = roots_.sys / "class" / "drm";
    std::vector<GpuAdapter> adapters;
    for (const auto& card : cards_) {
        const fs::path device = drm / card / "device";
        const auto busy = read_number(device / "gpu_busy_percent");
        if (!busy) continue;
        GpuAdapter a;
        a.utilisation = static_cast<float>(std::min<std::uint64_t>(*busy, 100));
        a.memory_used = read_number(device / "mem_info_vram_used");
        a.memory_total = read_number(device / "mem_info_vram_total");
        adapters.push_back(std::move(a));
    }
    auto busiest_first = [](std::vector<GpuAdapter>& list) {
        // The sort is stable so that equally busy cards keep the order they were found in.
        std::ranges::stable_sort(list, [](const GpuAdapter& a, const GpuAdapter& b) {
            return a.utilisation > b.utilisation;
        });
    };
    if (!adapters.empty()) {
        busiest_first(adapters);
        return GpuAdapters{std::move(adapters)};
    }

    // Other drivers tell each client's engine time in its file's fdinfo.
    EngineReading reading{.at = now, .busy_ns = {}};
    for (const auto& pid : platform::meter_folder_names(roots_.proc)) {
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        const fs::path process = roots_.proc / pid;
        if (platform::meter_owner(process) != roots_.uid) continue;
        for (const auto& fd : platform::meter_folder_names(process / "fd")) {
            const auto target = platform::meter_link_target(process / "fd" / fd);
            // Checked before fdinfo is opened, so only descriptors on graphics devices cost a
            // read.
            if (!target || !target->string().starts_with("/dev/dri/")) continue;
            auto info = platform::read_meter_file(process / "fdinfo" / fd);
            if (!info) continue;
            std::string pdev;
            std::string client;
            std::map<std::string, std::uint64_t> engines;
            // The keys may come in any order, so they are gathered first and judged after the last
            // line. A drm-engine-render line is stored under "render"; the capacity lines are not
            // times and are skipped.
            each_line(*info, [&](std::string_view line) {
                const auto colon = line.find(':');
                if (colon == std::string_view::npos) return;
                const auto key = line.substr(0, colon);
                const auto value = trim(line.substr(colon + 1));
                if (key == "drm-pdev") pdev = std::string(value);
                else if (key == "drm-client-id") client = std::string(value);
                else if (key.starts_with("drm-engine-") && !key.starts_with("drm-engine-capacity-"))
                    // "123456 ns": from_chars stops at the unit.
                    if (auto ns = number<std::uint64_t>(value)) engines[std::string(key.substr(11))] = *ns;
            });
            if (pdev.empty() || client.empty() || engines.empty()) continue;
            // A client shared by several processes (a forked descriptor) counts once.
            reading.busy_ns.try_emplace(pdev + '\n' + client, std::move(engines));
        }
    }
    if (reading.busy_ns.empty()) {
        // Dropping the baseline keeps a later reading from being compared across the gap.
        previous_engines_.reset();
        return GpuUnreadable{kGpuUnreadable};
    }
    // The reading is copied, not moved, because the loops below still go through it.
    std::optional<EngineReading> before = std::exchange(previous_engines_, reading);
    // Without an earlier reading, or with no time passed since it, there is no span to divide by.
    if (!before || before->at >= now) return GpuNotYet{};
    const double span_ns = std::chrono::duration<double, std::nano>(now - before->at).count();
    std::map<std::string, std::map<std::string, double>> device_engines; // device → engine → busy ns
    for (const auto& [client, engines] : reading.busy_ns) {
        const auto old = before->busy_ns.find(client);
        // A client that has just appeared has no earlier count. Its whole past would otherwise be
        // charged to this interval.
        if (old == before->busy_ns.end()) continue;
        const std::string device = client.substr(0, client.find('\n'));
        for (const auto& [engine, ns] : engines) {
            const auto was = old->second.find(engine);
            // A count that fell is skipped, since the unsigned difference would wrap to a huge
            // value.
            if (was == old->second.end() || ns < was->second) continue;
            device_engines[device][engine] += static_cast<double>(ns - was->second);
        }
    }
    for (const auto& [device, engines] : device_engines) {
        GpuAdapter a;
        // A device is as busy as its busiest engine. If over one second two clients keep render
        // busy for 300 and 200 ms and video runs for 100 ms, render is at 50 percent, video at 10,
        // and the result is 50.
        for (const auto& [engine, ns] : engines) a.utilisation = std::max(a.utilisation, percent(ns, span_ns));
        adapters.push_back(std::move(a));
    }
    // No client was comparable, for instance because all are new. Answering this way keeps the
    // adapter list from being published empty.
    if (adapters.empty()) return GpuNotYet{};
    busiest_first(adapters);
    return GpuAdapters{std::move(adapters)};
}

} // namespace tallowin::metrics
