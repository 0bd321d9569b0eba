#include "base/file_lock.hpp"
#include "base/sha256.hpp"
#include "testing/small_fs.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zemlar_workload::DiskLook;
using zemlar_workload::DiskStore;
using zemlar_workload::FileDisk;
using zemlar_workload::KvError;

std::span<const std::uint8_t> span_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text_of(const std::optional<vortel_kernel::Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

void put_le(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}
std::string set_record(std::string_view key, std::string_view value) {
    std::string r(1, '\x01');
    put_le(r, key.size(), 4);
    r += key;
    put_le(r, value.size(), 4);
    return r + std::string(value);
}
std::string delete_record(std::string_view key) {
    std::string r(1, '\x02');
    put_le(r, key.size(), 4);
    return r + std::string(key);
}
std::string block(const std::string& body) {
    std::string b;
    put_le(b, body.size(), 8);
    const auto digest = base::sha256(body);
    b.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return b + body;
}
const std::string kMagic = "VORTELDISK2\n";
std::string fmt_key(std::size_t i) { return (i < 10 ? "k0" : "k") + std::to_string(i); }

struct DiskFolder : testing_support::TempDir {
    DiskFolder() : TempDir("disk") {}
    fs::path disk() const { return *this / "m1.disk"; }
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(path()))
            if (entry.path().filename().string().starts_with("m1.disk.damaged-")) found.push_back(entry.path());
        return found;
    }
};

std::shared_ptr<FileDisk> open_ok(const fs::path& path, std::uint64_t quota = zemlar_workload::kMachineDiskQuota) {
    auto disk = FileDisk::open(path, quota);
    EXPECT_TRUE(disk) << disk.error().text();
    return disk ? *disk : nullptr;
}

// Opens `file` as the folder's disk, which copies it aside once, byte for byte.
std::shared_ptr<FileDisk> open_damaged(DiskFolder& folder, const std::string& file) {
    folder.write("m1.disk", file);
    auto disk = open_ok(folder.disk());
    const auto copies = folder.set_aside();
    EXPECT_EQ(copies.size(), 1U);
    if (copies.size() == 1) {
        EXPECT_EQ(folder.read(copies[0].filename().string()), file);
    }
    return disk;
}

TEST(FileDisk, AppendsOneBlockPerPersistAndReadsItBack) {
    DiskFolder folder;
    folder.write("m1.disk", kMagic);
    {
        const auto disk = open_ok(folder.disk());
        EXPECT_EQ(disk->counters().valid_length, 12U);
        EXPECT_EQ(disk->key_count(), 0U);
        ASSERT_TRUE(disk->set("k", span_of("value")));
        ASSERT_TRUE(disk->persist());
        EXPECT_EQ(folder.read("m1.disk"), kMagic + block(set_record("k", "value")));
        ASSERT_TRUE(disk->persist()); // nothing changed: nothing written
        EXPECT_EQ(fs::file_size(folder.disk()), 12U + 40U + 15U);
    }
    {
        const auto again = open_ok(folder.disk());
        EXPECT_EQ(text_of(again->get("k")), "value");
        again->remove("k");
        ASSERT_TRUE(again->persist());
    }
    const auto third = open_ok(folder.disk());
    EXPECT_EQ(third->get("k"), std::nullopt);
}

TEST(FileDisk, ANewDiskIsWrittenAtItsFirstPersistWithNothingInIt) {
    DiskFolder folder;
    {
        const auto disk = open_ok(folder.disk());
        EXPECT_FALSE(fs::exists(folder.disk()));
        ASSERT_TRUE(disk->persist());
        ASSERT_TRUE(fs::exists(folder.disk()));
        const std::string written = folder.read("m1.disk");
        ASSERT_TRUE(disk->persist()); // nothing changed since: nothing written
        EXPECT_EQ(folder.read("m1.disk"), written);
        EXPECT_EQ(written.substr(0, 12), kMagic);
    }
    const auto again = open_ok(folder.disk());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key_count(), 0U);
    EXPECT_FALSE(again->set_aside_path());
}

TEST(FileDisk, AFormatOneDiskIsRewrittenOnlyWhenSomethingChanges) {
    DiskFolder folder;
    std::string v1 = "VORTELDISK1\n";
    put_le(v1, 1, 4);
    v1 += "a";
    put_le(v1, 2, 4);
    v1 += "xy";
    folder.write("m1.disk", v1);
    const auto disk = open_ok(folder.disk());
    EXPECT_EQ(text_of(disk->get("a")), "xy");
    ASSERT_TRUE(disk->persist());
    EXPECT_EQ(folder.read("m1.disk"), v1);
    ASSERT_TRUE(disk->set("b", span_of("z")));
    ASSERT_TRUE(disk->persist());
    EXPECT_EQ(folder.read("m1.disk"), kMagic + block(set_record("a", "xy") + set_record("b", "z")));
}

// Whatever stops the reading short of the file's end is damage, a save cut
// short included (no byte tells it from a file that lost its end): the file
// is copied aside before anything is cut, and the count of what it lost is
// exact, or "at least" where a cut or zeros hide what followed. Bytes that
// begin no block lose nothing.
TEST(FileDisk, WhatStopsTheReadingIsSetAsideOnceAndCounted) {
    const std::string first = block(set_record("a", "1"));
    const std::string second = block(set_record("b", "2"));
    std::string bad = block(set_record("c", "3"));
    bad[45] ^= 1;
    std::string bad_snapshot = first;
    bad_snapshot[47] ^= 1;
    std::string long_snapshot = first; // a high byte of the length flipped
    long_snapshot[6] ^= 1;
    std::string impossible = second; // a length no writer makes
    impossible[5] ^= 0x40;
    std::string overrun = second; // a length a writer makes, past the end
    overrun[0] = 0x7F;
    struct Case {
        std::string name;
        std::string file;
        std::string_view a; // the key the first block sets, when it is read
        std::uint64_t lost = 0;
        bool at_least = false;
        std::uint64_t stray = 0;
    };
    const Case cases[] = {
        {"cut mid-append", kMagic + first + second.substr(0, second.size() - 3), "1", 1, true},
        {"cut inside a value", kMagic + first + second.substr(0, second.size() - 1), "1", 1, true},
        {"cut inside a key", kMagic + first + second.substr(0, 40 + 5), "1", 1, true},
        {"bad then zeros", kMagic + first + bad + std::string(30, '\0'), "1", 1, true},
        {"bad at the end", kMagic + first + bad, "1", 1},
        {"an append's length past the end, its records whole", kMagic + first + overrun, "1", 1},
        {"a length that swallows the next block", kMagic + first + overrun + second, "1", 2},
        {"bad then data", kMagic + first + bad + second, "1", 2},
        {"an append's length no writer makes", kMagic + first + impossible, "1", 1},
        {"an editor's page after the end", kMagic + first + std::string(40, '#') + "\n", "1", 0, false, 41},
        {"a flipped byte in the only block", kMagic + bad_snapshot, "<none>"},
        {"a flipped length in the first block", kMagic + long_snapshot + second, "<none>"},
        {"a first block cut short", kMagic + first.substr(0, 30), "<none>"},
        {"only zeros after the magic", kMagic + std::string(100, '\0'), "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskFolder folder;
        folder.write("m1.disk", c.file);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        EXPECT_EQ(text_of(disk->get("a")), c.a);
        EXPECT_EQ(disk->get("b"), std::nullopt);
        const std::string sound = c.a == "1" ? kMagic + first : kMagic;
        EXPECT_EQ(disk->counters().valid_length, sound.size());
        ASSERT_EQ(folder.set_aside().size(), 1U);
        EXPECT_EQ(disk->set_aside_path(), folder.set_aside()[0]);
        EXPECT_EQ(disk->damaged_after(), sound.size());
        EXPECT_EQ(folder.read(folder.set_aside()[0].filename().string()), c.file);
        EXPECT_EQ(disk->starts_empty(), c.a != "1");
        const auto lost = disk->count_lost();
        EXPECT_EQ(lost.has_value(), c.a == "1");
        if (lost) {
            EXPECT_EQ(lost->changes, c.lost);
            EXPECT_EQ(lost->at_least, c.at_least);
            EXPECT_EQ(lost->stray, c.stray);
        }
        ASSERT_TRUE(disk->set("d", span_of("4")));
        ASSERT_TRUE(disk->persist());
        EXPECT_EQ(folder.read("m1.disk"), sound + block(set_record("d", "4")));
    }
}

// Bytes after the last save that no save leaves but a save's end: an
// editor's line end, a few stray bytes, a cut inside a head, zeros of any
// length. The disk opens as it is, with nothing set aside and nothing told
// lost, and the next save writes over them.
TEST(FileDisk, BytesTooShortForAHeadAfterTheLastSaveLoseNothing) {
    const std::string first = block(set_record("a", "1"));
    const std::string second = block(set_record("b", "2"));
    std::vector<std::pair<std::string, std::string>> tails = {
        {"a line feed", "\n"},
        {"a carriage return and a line feed", "\r\n"},
        {"a line feed and zeros", "\n" + std::string(4096, '\0')},
        {"one zero", std::string(1, '\0')},
        {"a mebibyte of zeros", std::string(std::size_t(1) << 20, '\0')},
        {"an append cut inside its head", second.substr(0, 20)},
        {"an append cut just short of its head's end", second.substr(0, 39)},
        {"the saves after it zeroed", std::string(5 * second.size(), '\0')},
    };
    for (std::size_t n = 1; n <= 39; n += 19) tails.emplace_back(std::to_string(n) + " stray bytes", std::string(n, '~'));
    for (const auto& [name, tail] : tails) {
        SCOPED_TRACE(name);
        DiskFolder folder;
        folder.write("m1.disk", kMagic + first + tail);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        EXPECT_EQ(text_of(disk->get("a")), "1");
        EXPECT_EQ(disk->counters().valid_length, kMagic.size() + first.size());
        EXPECT_FALSE(disk->set_aside_path());
        EXPECT_TRUE(folder.set_aside().empty());
        EXPECT_FALSE(disk->count_lost());
        EXPECT_EQ(folder.read("m1.disk"), kMagic + first + tail) << "an open writes nothing";
        ASSERT_TRUE(disk->set("d", span_of("4")));
        ASSERT_TRUE(disk->persist());
        EXPECT_EQ(folder.read("m1.disk"), kMagic + first + block(set_record("d", "4")));
    }
}

// A flipped length byte in any block of a ten-block disk: a copy of the whole
// file is made before anything is cut, and the disk says what it kept. Values
// of zeros, as programs hold, are counted as well as text.
TEST(FileDisk, ALengthFlippedInAnyBlockIsSetAsideAndTheLostChangesCounted) {
    for (const char fill : {'x', '\0'}) {
        std::vector<std::string> blocks;
        blocks.push_back(block(set_record("a", "0") + set_record("b", "0")));
        for (int i = 1; i < 10; ++i)
            blocks.push_back(block(set_record("k" + std::to_string(i), std::string(300, fill))));
        for (std::size_t damaged = 0; damaged < blocks.size(); ++damaged) {
            for (const std::size_t byte : {0U, 1U}) {
                SCOPED_TRACE(std::string(fill == 'x' ? "text" : "zeros") + ", block " + std::to_string(damaged) +
                             ", length byte " + std::to_string(byte));
                std::string sound = kMagic;
                for (std::size_t i = 0; i < damaged; ++i)
                    sound += blocks[i];
                std::string file = sound;
                for (std::size_t i = damaged; i < blocks.size(); ++i) {
                    std::string b = blocks[i];
                    if (i == damaged) b[byte] = static_cast<char>(b[byte] ^ 0x01);
                    file += b;
                }
                DiskFolder folder;
                const auto disk = open_damaged(folder, file);
                ASSERT_TRUE(disk);
                EXPECT_EQ(disk->counters().valid_length, sound.size());
                EXPECT_EQ(disk->damaged_after(), sound.size());
                EXPECT_EQ(disk->starts_empty(), damaged == 0);
                EXPECT_EQ(disk->key_count(), damaged == 0 ? 0U : damaged + 1);
                const auto lost = disk->count_lost();
                EXPECT_EQ(lost.has_value(), damaged > 0);
                if (lost) {
                    EXPECT_EQ(lost->changes, blocks.size() - damaged);
                    EXPECT_FALSE(lost->at_least);
                }
                ASSERT_TRUE(disk->set("z", span_of("1")));
                ASSERT_TRUE(disk->persist());
                EXPECT_EQ(folder.read("m1.disk"), sound + block(set_record("z", "1")));
            }
        }
    }
}

// Damage in one place or several, zeroed ranges, cuts and bytes after the
// end of a twelve-block disk: the count told is of every save from the
// first damage on (or at least so many, where damage hides how many blocks
// a stretch held), a cut is an unfinished last save and stray bytes lose nothing.
TEST(FileDisk, TheChangesToldLostAreThoseFromTheFirstDamageOn) {
    constexpr std::size_t kBlocks = 12;
    std::vector<std::string> blocks;
    std::vector<std::size_t> at{kMagic.size()}; // where each block starts, then the end
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(block(set_record(fmt_key(i), std::string(200 + i * 7, static_cast<char>('a' + i)))));
        at.push_back(at.back() + blocks.back().size());
    }
    std::string whole = kMagic;
    for (const auto& b : blocks) whole += b;
    const auto flip = [](std::string& f, std::size_t i) { f[i] = static_cast<char>(f[i] ^ 0x01); };
    const auto zero = [](std::string& f, std::size_t from, std::size_t to) {
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to), '\0');
    };
    std::string stray;
    std::uint32_t seed = 7;
    for (int i = 0; i < 777; ++i) stray.push_back(static_cast<char>((seed = seed * 1103515245U + 12345U) >> 24));
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        std::size_t first_damaged; // the blocks before it load
        std::uint64_t told;
        bool at_least;
    };
    const Case cases[] = {
        {"a body byte in block 5", [&](std::string& f) { flip(f, at[5] + 45); }, 5, 7, false},
        {"body bytes in blocks 3 and 8", [&](std::string& f) { flip(f, at[3] + 50); flip(f, at[8] + 60); }, 3, 9, false},
        {"body bytes in blocks 2, 6 and 9",
         [&](std::string& f) { flip(f, at[2] + 41); flip(f, at[6] + 99); flip(f, at[9] + 45); }, 2, 10, false},
        {"a length in block 4 and a body byte in 7", [&](std::string& f) { flip(f, at[4]); flip(f, at[7] + 70); }, 4, 8,
         false},
        // Block 10's length lands on a head that is not sound: one save or more.
        {"a digest in block 10 and a length in 11", [&](std::string& f) { flip(f, at[10] + 9); flip(f, at[11] + 1); }, 10,
         1, true},
        {"zeros inside block 4's body", [&](std::string& f) { zero(f, at[4] + 50, at[4] + 100); }, 4, 8, false},
        {"zeros over the boundary of blocks 5 and 6", [&](std::string& f) { zero(f, at[6] - 10, at[6] + 30); }, 5, 6,
         true},
        {"zeros over two heads, blocks 8 and 9", [&](std::string& f) { zero(f, at[8], at[9] + 45); }, 8, 3, true},
        {"the last block's length", [&](std::string& f) { flip(f, at[11]); }, 11, 1, false},
        {"777 stray bytes after the end", [&](std::string& f) { f += stray; }, kBlocks, 0, false},
        // What a file system leaves when a file's size reached it and its bytes did not.
        {"zeros from inside block 6's body to the end", [&](std::string& f) { zero(f, at[6] + 50, f.size()); }, 6, 1,
         true},
        {"zeros from inside block 6's head to the end", [&](std::string& f) { zero(f, at[6] + 3, f.size()); }, 6, 1,
         true},

    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Cut at each eighth of its length, inside a block that is not the last.
    for (std::size_t eighth = 1; eighth < 8; ++eighth) {
        const std::size_t cut = whole.size() * eighth / 8;
        const auto inside = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), cut) - at.begin()) - 1;
        ASSERT_LT(at[inside], cut) << "a cut at a block's end would lose nothing the bytes show";
        all.push_back({"cut at " + std::to_string(eighth) + " eighths", [cut](std::string& f) { f.resize(cut); },
                       inside, 1, true});
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        std::string file = whole;
        c.damage(file);
        DiskFolder folder;
        folder.write("m1.disk", file);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        ASSERT_EQ(folder.set_aside().size(), 1U);
        EXPECT_EQ(disk->key_count(), c.first_damaged);
        EXPECT_EQ(disk->damaged_after(), at[c.first_damaged]);
        // What the file lost: every block from the first damaged one on.
        const std::uint64_t lost = kBlocks - c.first_damaged;
        const auto counted = disk->count_lost();
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted->changes, c.told);
        EXPECT_EQ(counted->at_least, c.at_least);
        if (c.at_least)
            EXPECT_LE(c.told, lost);
        else
            EXPECT_EQ(c.told, lost);
        EXPECT_EQ(counted->stray, c.told == 0 ? stray.size() : 0U);
        EXPECT_EQ(folder.read(folder.set_aside()[0].filename().string()), file);
    }
}

// A file longer than any disk of its quota is refused before it is read and
// left as it is: opening it never loads gigabytes, and no save can cut it.
TEST(FileDisk, AFileLongerThanAnyDiskIsRefusedUntouched) {
    DiskFolder folder;
    folder.write("m1.disk", kMagic + block(set_record("a", "1")));
    constexpr std::uintmax_t kThreeGigabytes = 3'000'000'000;
    fs::resize_file(folder.disk(), kThreeGigabytes); // sparse: no room taken
    const auto disk = FileDisk::open(folder.disk(), zemlar_workload::kMachineDiskQuota);
    ASSERT_FALSE(disk);
    EXPECT_EQ(disk.error().text(), "the disk file " + folder.disk().string() +
                                       " is longer than any disk tallowin writes (3000000000 bytes, where a disk is "
                                       "at most 1409286254), so it is left as it is");
    EXPECT_EQ(fs::file_size(folder.disk()), kThreeGigabytes);
    std::ifstream in(folder.disk(), std::ios::binary);
    std::string head(kMagic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, kMagic);
    EXPECT_FALSE(base::lock_held(folder / "m1.disk.lock"));
    EXPECT_TRUE(folder.set_aside().empty());
}

// Disks whose every save after the first is damaged in ways that make bytes
// look like heads: digests spoiled, values full of head-like bytes, values
// holding whole disks of blocks, a length that swallows saves, a cut inside a
// head. The count is a number of saves only where sound saves bound every
// damaged stretch; anywhere else it is "at least", and never more than the
// saves the file held from the damage on.
TEST(FileDisk, TheCountIsNeverAnExactNumberAboveOrBelowTheTruth) {
    const std::string first = block(set_record("a", "1"));
    const auto spoiled = [](std::string b) {
        b[8] = static_cast<char>(b[8] ^ 0x01);
        return b;
    };
    const auto save = [](std::size_t i, const std::string& value) { return block(set_record(fmt_key(i), value)); };
    // Every 16 bytes a length of 16, a set's kind and a key of none: a head a writer could make.
    std::string head_like;
    while (head_like.size() < 3000) head_like += std::string("\x10\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16);
    // A whole disk's blocks in a value, as a machine that keeps a copy of a disk file holds them.
    const auto blocks_inside = [&](bool sound) {
        std::string chain;
        for (std::size_t j = 0; j < 61; ++j) chain += sound ? save(j, "x") : spoiled(save(j, "x"));
        return chain;
    };
    struct Case {
        std::string name;
        std::vector<std::string> saves; // from the first damaged one on
        bool exact;
        std::string tail = {};
    };
    std::vector<Case> cases;
    const auto many = [&](std::string name, std::size_t count, const std::function<std::string(std::size_t)>& each) {
        Case c{std::move(name), {}, false};
        for (std::size_t i = 1; i <= count; ++i) c.saves.push_back(each(i));
        cases.push_back(std::move(c));
    };
    many("300 saves, every digest spoiled", 300, [&](std::size_t i) { return spoiled(save(i, std::string(3000, 'v'))); });
    many("300 saves of head-like bytes, every digest spoiled", 300,
         [&](std::size_t i) { return spoiled(save(i, head_like)); });
    many("100 saves holding sound blocks, every digest spoiled", 100,
         [&](std::size_t i) { return spoiled(save(i, blocks_inside(true))); });
    many("100 saves holding damaged blocks, every digest spoiled", 100,
         [&](std::size_t i) { return spoiled(save(i, blocks_inside(false))); });
    {
        // Its length runs over the two saves after it, into the third.
        std::string swallowing = spoiled(save(1, "x"));
        const std::string second = save(2, "y"), third = save(3, "z");
        const std::uint64_t length = swallowing.size() - 40 + second.size() + third.size() + 10;
        for (std::size_t i = 0; i < 8; ++i) swallowing[i] = static_cast<char>((length >> (8 * i)) & 0xFFU);
        cases.push_back({"a length that swallows two saves", {swallowing, second, third, save(4, "w"), save(5, "u")},
                         false});
    }
    cases.push_back({"a damaged save, then one cut inside its head",
                     {spoiled(save(1, "x")), save(2, "y").substr(0, 20)}, false});
    cases.push_back({"a damaged save, then one cut inside its first record",
                     {spoiled(save(1, "x")), save(2, "y").substr(0, 43)}, false});
    cases.push_back({"damaged saves between sound ones",
                     {spoiled(save(1, "x")), save(2, "y"), save(3, "z"), spoiled(save(4, head_like)), save(5, "w")},
                     true});
    cases.push_back({"a damaged last save and a line end", {spoiled(save(1, "x"))}, false, "\n"});
    cases.push_back({"a damaged save and zeros", {spoiled(save(1, "x"))}, false, std::string(4096, '\0')});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = kMagic + first;
        for (const auto& s : c.saves) file += s;
        file += c.tail;
        DiskFolder folder;
        folder.write("m1.disk", file);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->key_count(), 1U);
        ASSERT_EQ(folder.set_aside().size(), 1U);
        const auto lost = disk->count_lost();
        ASSERT_TRUE(lost);
        const std::uint64_t truth = c.saves.size();
        EXPECT_EQ(lost->at_least, !c.exact) << lost->changes << " of " << truth;
        if (lost->at_least) {
            EXPECT_GE(lost->changes, 1U);
            EXPECT_LE(lost->changes, truth);
        } else {
            EXPECT_EQ(lost->changes, truth);
        }
    }
}

// A count that runs out of heads to try, of time, or is asked to stop says
// "at least" what it counted so far and the save at hand, never more.
TEST(FileDisk, ACountPastItsLimitsSaysAtLeast) {
    std::string head_like;
    while (head_like.size() < 3000) head_like += std::string("\x10\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16);
    std::string file = kMagic + block(set_record("a", "1"));
    constexpr std::size_t kSaves = 50;
    for (std::size_t i = 1; i <= kSaves; ++i) {
        std::string b = block(set_record(fmt_key(i), i % 2 ? head_like : std::string(100, 'v')));
        if (i == 1) b[8] = static_cast<char>(b[8] ^ 0x01);
        file += b;
    }
    DiskFolder folder;
    folder.write("m1.disk", file);
    const auto disk = open_ok(folder.disk());
    ASSERT_TRUE(disk);
    const auto whole = disk->count_lost();
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->at_least);
    EXPECT_EQ(whole->changes, kSaves);
    std::stop_source stopped;
    stopped.request_stop();
    using Limits = zemlar_workload::disk_blocks::CountLimits;
    const std::pair<std::string, Limits> limits[] = {
        {"ten heads", Limits{.candidates = 10}},
        {"no time", Limits{.time = std::chrono::nanoseconds(0)}},
        {"a stop", Limits{.stop = stopped.get_token()}},
    };
    for (const auto& [name, limit] : limits) {
        SCOPED_TRACE(name);
        const auto lost = disk->count_lost(limit);
        ASSERT_TRUE(lost);
        EXPECT_TRUE(lost->at_least);
        EXPECT_GE(lost->changes, 1U);
        EXPECT_LT(lost->changes, kSaves);
    }
}

// A disk of a later format is another build's: the open is refused in a
// sentence and the file stays byte for byte; bytes no version writes are set
// aside as before.
TEST(FileDisk, ADiskOfALaterFormatIsRefusedAndLeftAsItIs) {
    const std::string body = block(set_record("a", "1"));
    for (const std::string& file : {"VORTELDISK3\n" + body, "VORTELDISK12\n" + body + "more", std::string("VORTELDISK9\n"),
                                    "VORTELDISK" + std::string(20, '9') + "\n" + body,
                                    "VORTELDISK" + std::string(40, '7') + "\n" + body}) {
        SCOPED_TRACE(file.substr(0, 13));
        DiskFolder folder;
        folder.write("m1.disk", file);
        const auto disk = FileDisk::open(folder.disk(), zemlar_workload::kMachineDiskQuota);
        ASSERT_FALSE(disk);
        EXPECT_EQ(disk.error().text(), "the disk file " + folder.disk().string() +
                                           " was made by a newer tallowin; this one cannot read it, so it is left as "
                                           "it is");
        EXPECT_EQ(folder.read("m1.disk"), file);
        EXPECT_TRUE(folder.set_aside().empty());
        EXPECT_FALSE(base::lock_held(folder / "m1.disk.lock"));
    }
    for (const std::string& file : {"VORTELDISK\n" + body, "VORTELDISKx\n" + body}) {
        DiskFolder folder;
        folder.write("m1.disk", file);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->unreadable(), "bad magic");
    }
}

// A whole rewrite keeps the mode the owner gave the file, with the owner's
// reading and writing, and writes a linked disk file where the link leads.
TEST(FileDisk, ARewriteKeepsTheModeAndWritesWhereALinkLeads) {
    std::string v1 = "VORTELDISK1\n"; // read, then rewritten whole at the first save
    put_le(v1, 1, 4);
    v1 += "a";
    put_le(v1, 1, 4);
    v1 += "1";
    const std::string rewritten = kMagic + block(set_record("a", "1") + set_record("b", "2"));
    for (const auto& [mode, kept] : {std::pair{fs::perms(0440), fs::perms(0640)}, std::pair{fs::perms(0), fs::perms(0600)},
                                    std::pair{fs::perms(0604), fs::perms(0604)}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        DiskFolder folder;
        folder.write("m1.disk", v1);
        fs::permissions(folder.disk(), mode);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        ASSERT_TRUE(disk->set("b", span_of("2")));
        ASSERT_TRUE(disk->persist());
        EXPECT_EQ(fs::status(folder.disk()).permissions(), kept);
        EXPECT_EQ(folder.read("m1.disk"), rewritten);
        ASSERT_TRUE(disk->set("c", span_of("3")));
        ASSERT_TRUE(disk->persist()) << "the save after the rewrite could not append";
    }

    DiskFolder folder;
    folder.write("elsewhere/real.disk", v1);
    fs::create_symlink(folder / "elsewhere" / "real.disk", folder.disk());
    {
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk->set("b", span_of("2")));
        ASSERT_TRUE(disk->persist());
        ASSERT_TRUE(fs::is_symlink(folder.disk()));
        EXPECT_EQ(folder.read("elsewhere/real.disk"), rewritten);
        ASSERT_TRUE(disk->set("c", span_of("3")));
        ASSERT_TRUE(disk->persist());
    }
    EXPECT_EQ(folder.read("elsewhere/real.disk"), rewritten + block(set_record("c", "3")));
    EXPECT_EQ(text_of(open_ok(folder.disk())->get("c")), "3");
}

// Deletions are not bounded by the quota: a persist holding more of them than
// a block may is written whole instead, so that it never reads as damage.
// A disk with two names (a hard link) stays one file: a fold of its appends
// into a whole rewrite gives way to appends, and a rewrite it must have is
// refused in a sentence, the file left as it is.
TEST(FileDisk, AHardLinkedDiskStaysOneFile) {
    DiskFolder folder;
    {
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk->persist());
        fs::create_hard_link(folder.disk(), folder / "other.disk");
        for (char fill = 'a'; fill <= 'f'; ++fill) {
            ASSERT_TRUE(disk->set("k", span_of(std::string(100000, fill))));
            ASSERT_TRUE(disk->persist());
        }
        EXPECT_TRUE(fs::equivalent(folder.disk(), folder / "other.disk"));
        EXPECT_EQ(fs::hard_link_count(folder.disk()), 2U);
    }
    EXPECT_EQ(text_of(open_ok(folder / "other.disk")->get("k")), std::string(100000, 'f'));

    DiskFolder old;
    std::string v1 = "VORTELDISK1\n"; // rewritten whole at its first save
    put_le(v1, 1, 4);
    v1 += "a";
    put_le(v1, 1, 4);
    v1 += "1";
    old.write("m1.disk", v1);
    fs::create_hard_link(old.disk(), old / "other.disk");
    const auto disk = open_ok(old.disk());
    ASSERT_TRUE(disk->set("b", span_of("2")));
    const auto refused = disk->persist();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the disk file " + old.disk().string() +
                                          " has 2 names (hard links), and writing it whole would leave them two "
                                          "different files, so it is not written whole");
    EXPECT_TRUE(fs::equivalent(old.disk(), old / "other.disk"));
    EXPECT_EQ(old.read("m1.disk"), v1);
    EXPECT_TRUE(disk->unsaved());
}

TEST(FileDisk, AnAppendLongerThanABlockMayBeIsARewrite) {
    DiskFolder folder;
    const auto disk = open_ok(folder.disk(), 10);
    ASSERT_TRUE(disk->set("kept", span_of("1")));
    ASSERT_TRUE(disk->persist());
    for (int i = 0; i < 30; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_TRUE(disk->set(key, span_of("")));
        disk->remove(key);
    }
    ASSERT_TRUE(disk->persist());
    EXPECT_EQ(folder.read("m1.disk"), kMagic + block(set_record("kept", "1")));
}

TEST(FileDisk, OpeningOneDamagedDiskTwiceKeepsOneCopy) {
    DiskFolder folder;
    std::string bad = block(set_record("c", "3"));
    bad[45] ^= 1;
    const std::string file = kMagic + bad + block(set_record("b", "2"));
    folder.write("m1.disk", file);
    ASSERT_TRUE(open_ok(folder.disk()));
    ASSERT_TRUE(open_ok(folder.disk()));
    EXPECT_EQ(folder.set_aside().size(), 1U);
}

// The copy's name carries the second it was made in: an open in a later
// second still finds the copy an earlier one made, and only a copy of the
// same bytes counts.
// A copy is written under a temporary and named when whole. What a kill
// left while one was written goes at the next open: the temporary, and a
// part of a copy an older build wrote under a kept copy's name, which the
// whole copy takes the place of.
TEST(FileDisk, AHalfMadeCopyIsRemovedAndOneWholeCopyKept) {
    std::string bad = block(set_record("b", "2"));
    bad[45] ^= 1;
    const std::string file = kMagic + block(set_record("a", "1")) + bad + block(set_record("c", "3"));
    DiskFolder folder;
    folder.write("m1.disk", file);
    const std::string temporary = ".m1.disk.damaged-1700000000.999999.0.0123abcd.tmp";
    folder.write(temporary, file.substr(0, 30));
    folder.write("m1.disk.damaged-1700000000", file.substr(0, 70));
    const auto disk = open_ok(folder.disk());
    ASSERT_TRUE(disk);
    EXPECT_FALSE(fs::exists(folder / temporary));
    ASSERT_EQ(folder.set_aside().size(), 1U);
    EXPECT_EQ(folder.set_aside()[0].filename(), "m1.disk.damaged-1700000000");
    EXPECT_EQ(folder.read("m1.disk.damaged-1700000000"), file);
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << "left behind: " << entry.path();
}

TEST(FileDisk, AnEarlierSecondsCopyOfTheSameBytesIsReused) {
    std::string bad = block(set_record("c", "3"));
    bad[45] ^= 1;
    const std::string file = kMagic + bad + block(set_record("b", "2"));
    std::string other = file;
    other.back() ^= 1;
    struct Case {
        std::string name;
        std::string earlier;
        std::size_t copies;
    };
    for (const Case& c : {Case{"same bytes", file, 1}, Case{"other bytes of the same size", other, 2},
                          Case{"a longer file", file + "x", 2}}) {
        SCOPED_TRACE(c.name);
        DiskFolder folder;
        folder.write("m1.disk", file);
        folder.write("m1.disk.damaged-1000000000", c.earlier);
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        EXPECT_EQ(folder.set_aside().size(), c.copies);
        ASSERT_TRUE(disk->set_aside_path());
        EXPECT_EQ(folder.read(disk->set_aside_path()->filename().string()), file);
        EXPECT_EQ(folder.read("m1.disk.damaged-1000000000"), c.earlier);
    }
}

// A file that is no disk at all is set aside whole and the disk starts
// fresh over it; the temporary earlier versions rewrote through goes.
// A first-format disk cut short keeps the keys before the cut, is set aside
// whole, and says at least one key is lost; cut inside its first key it
// starts empty. The next save writes it whole in the current format.
TEST(FileDisk, AFirstFormatDiskCutShortKeepsTheKeysBeforeTheCut) {
    std::string whole = "VORTELDISK1\n";
    for (const auto& [key, value] : {std::pair{"a", "11"}, std::pair{"b", "22"}, std::pair{"c", "33"}}) {
        put_le(whole, 1, 4);
        whole += key;
        put_le(whole, 2, 4);
        whole += value;
    }
    constexpr std::size_t kRecord = 4 + 1 + 4 + 2;
    for (std::size_t cut = 12 + 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::size_t kept = (cut - 12) / kRecord;
        if ((cut - 12) % kRecord == 0) continue; // ends between keys: a whole disk of fewer
        DiskFolder folder;
        folder.write("m1.disk", whole.substr(0, cut));
        const auto disk = open_ok(folder.disk());
        ASSERT_TRUE(disk);
        EXPECT_FALSE(disk->unreadable());
        EXPECT_EQ(disk->key_count(), kept);
        EXPECT_EQ(text_of(disk->get("a")), kept >= 1 ? "11" : "<none>");
        EXPECT_EQ(disk->get("c"), std::nullopt);
        ASSERT_EQ(folder.set_aside().size(), 1U);
        EXPECT_EQ(folder.read(folder.set_aside()[0].filename().string()), whole.substr(0, cut));
        EXPECT_EQ(disk->damaged_after(), 12 + kept * kRecord);
        EXPECT_EQ(disk->starts_empty(), kept == 0);
        const auto lost = disk->count_lost();
        EXPECT_EQ(lost.has_value(), kept > 0);
        if (lost) {
            EXPECT_EQ(lost->changes, 1U);
            EXPECT_TRUE(lost->at_least);
        }
        ASSERT_TRUE(disk->set("d", span_of("4")));
        ASSERT_TRUE(disk->persist());
        EXPECT_EQ(folder.read("m1.disk").substr(0, kMagic.size()), kMagic);
    }
}

TEST(FileDisk, WhatIsNotADiskIsSetAsideAndTheDiskStartsFresh) {
    // A first-format record whose key is no text.
    std::string binary_key = "VORTELDISK1\n";
    put_le(binary_key, 1, 4);
    binary_key += "\xff";
    put_le(binary_key, 0, 4);
    const std::pair<std::string, std::string> cases[] = {
        {"", "bad magic"},
        {"VORTELDISK2", "bad magic"},
        {"SQLITE FORMAT 3\n", "bad magic"},
        {binary_key, "key is not utf-8: invalid utf-8 sequence"},
    };
    for (const auto& [content, cause] : cases) {
        SCOPED_TRACE(cause);
        DiskFolder folder;
        folder.write("m1.disk", content);
        folder.write("m1.disk.tmp", "left by an older version");
        {
            const auto disk = open_ok(folder.disk());
            ASSERT_TRUE(disk);
            EXPECT_FALSE(fs::exists(folder / "m1.disk.tmp"));
            EXPECT_EQ(disk->unreadable(), cause);
            EXPECT_EQ(disk->key_count(), 0U);
            ASSERT_EQ(folder.set_aside().size(), 1U);
            EXPECT_EQ(disk->set_aside_path(), folder.set_aside()[0]);
            EXPECT_EQ(folder.read(folder.set_aside()[0].filename().string()), content);
            EXPECT_TRUE(disk->unsaved());
            ASSERT_TRUE(disk->set("a", span_of("1")));
            ASSERT_TRUE(disk->persist());
            EXPECT_EQ(folder.read("m1.disk"), kMagic + block(set_record("a", "1")));
        }
        const auto again = open_ok(folder.disk());
        EXPECT_FALSE(again->unreadable());
        EXPECT_EQ(text_of(again->get("a")), "1");
        EXPECT_EQ(folder.set_aside().size(), 1U);
    }
    EXPECT_EQ(zemlar_workload::old_temporary("/d/lab.disk"), fs::path("/d/lab.disk.tmp"));
    EXPECT_EQ(zemlar_workload::old_temporary("/d/lab"), fs::path("/d/lab.disk.tmp"));
}

// A second opener waits a quarter second, then asks the holder beside the
// lock; the holder lets go, says no by taking the request away, or never
// answers.
TEST(FileDisk, ASecondOpenerAsksTheHolderAndTakesOverOnlyWhatIsLetGo) {
    enum class Holder { LetsGo, SaysNo, Silent };
    struct Case {
        Holder holder;
        bool opens;
        std::chrono::milliseconds at_least, under;
    };
    for (const Case c : {Case{Holder::LetsGo, true, 250ms, 3000ms}, Case{Holder::SaysNo, false, 250ms, 3000ms},
                         Case{Holder::Silent, false, 3000ms, 30000ms}}) {
        SCOPED_TRACE(static_cast<int>(c.holder));
        DiskFolder folder;
        const fs::path request = zemlar_workload::take_over_request_path(folder.disk());
        EXPECT_EQ(request, folder / "m1.disk.lock.wanted");
        auto first = open_ok(folder.disk());
        ASSERT_TRUE(first->set("kept", span_of("before the take-over")));
        ASSERT_TRUE(first->persist());
        std::jthread answer([&](std::stop_token stop) {
            if (c.holder == Holder::Silent) return;
            while (!stop.stop_requested() && !fs::exists(request)) std::this_thread::sleep_for(1ms);
            if (c.holder == Holder::LetsGo) first.reset();
            else fs::remove(request);
        });
        const auto started = std::chrono::steady_clock::now();
        const auto second = FileDisk::open(folder.disk(), 1000);
        const auto waited = std::chrono::steady_clock::now() - started;
        answer.request_stop();
        answer.join();
        EXPECT_GE(waited, c.at_least);
        EXPECT_LT(waited, c.under);
        EXPECT_FALSE(fs::exists(request));
        if (c.opens) {
            ASSERT_TRUE(second) << second.error().text();
            EXPECT_EQ(text_of((*second)->get("kept")), "before the take-over");
            continue;
        }
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text(), "the disk " + folder.disk().string() +
                                             " is already in use by another machine or service (its lock " +
                                             (folder / "m1.disk.lock").string() + " is held); stop that one first");
        first.reset();
        EXPECT_TRUE(open_ok(folder.disk()));
    }
}

TEST(FileDisk, AppendsUntilTheyOutweighTheDataThenRewrites) {
    for (const std::uint64_t appended : {262144ULL, 262145ULL}) {
        SCOPED_TRACE(appended);
        DiskFolder folder;
        const std::string snapshot = block(set_record("a", std::string(999, 'v')));
        const std::string filler = block(delete_record(std::string(appended - 45, 'z')));
        ASSERT_EQ(filler.size(), appended);
        folder.write("m1.disk", kMagic + snapshot + filler);
        const auto disk = open_ok(folder.disk());
        EXPECT_EQ(disk->counters().live_bytes, 1000U);
        EXPECT_EQ(disk->counters().appended_bytes, appended);
        ASSERT_TRUE(disk->set("a", span_of(std::string(999, 'w'))));
        ASSERT_TRUE(disk->persist());
        const auto size = fs::file_size(folder.disk());
        if (appended == 262144)
            EXPECT_EQ(size, kMagic.size() + snapshot.size() + filler.size() + snapshot.size());
        else
            EXPECT_EQ(size, kMagic.size() + snapshot.size());
    }
}

TEST(FileDisk, QuotaAndInMemoryDisks) {
    const auto disk = *FileDisk::open(std::nullopt, 10);
    ASSERT_TRUE(disk->set("k", span_of("123456789")));
    EXPECT_EQ(disk->set("k2", span_of("1")).error(), KvError(KvError::Kind::QuotaExceeded));
    EXPECT_EQ(KvError(KvError::Kind::QuotaExceeded).display(), "kv quota exceeded");
    EXPECT_EQ(text_of(disk->get("k")), "123456789");
    ASSERT_TRUE(disk->set("k", span_of("987654321"))); // same size at the quota
    disk->remove("k");
    ASSERT_TRUE(disk->set("j", span_of("abcdefghi")));
    ASSERT_TRUE(disk->persist());
    const auto empty = *FileDisk::open(std::nullopt, 10);
    ASSERT_TRUE(empty->set("e", span_of("")));
    EXPECT_EQ(text_of(empty->get("e")), "");

    const auto keys = *FileDisk::open(std::nullopt, 1000);
    for (const auto* key : {"d:1", "i:1", "i:10", "i:2"}) ASSERT_TRUE(keys->set(key, span_of("")));
    EXPECT_EQ(keys->list_keys("i:", 2), (std::vector<std::string>{"i:1", "i:10"}));
    EXPECT_TRUE(keys->list_keys("", 0).empty());
}

TEST(FileDisk, AFailedPersistLosesNothingAndTheNextOneRewrites) {
    DiskFolder folder;
    const auto disk = open_ok(folder.disk());
    ASSERT_TRUE(disk->set("a", span_of("1")));
    // A folder in the disk's place: the rewrite cannot be renamed in.
    fs::create_directories(folder.disk() / "in-the-way");
    const auto failed = disk->persist();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("replace " + folder.disk().string() + ": ")) << failed.error().text();
    EXPECT_TRUE(disk->counters().retry_persist);
    EXPECT_EQ(text_of(disk->get("a")), "1");
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_TRUE(entry.path() == folder.disk() || entry.path().filename() == "m1.disk.lock")
            << "left behind: " << entry.path();
    fs::remove_all(folder.disk());
    ASSERT_TRUE(disk->persist());
    EXPECT_EQ(folder.read("m1.disk"), kMagic + block(set_record("a", "1")));

    // The disk file taken away: the append fails, the next persist writes it whole.
    fs::remove(folder.disk());
    ASSERT_TRUE(disk->set("b", span_of("2")));
    const auto gone = disk->persist();
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().text().starts_with("open " + folder.disk().string() + ": "));
    ASSERT_TRUE(disk->persist());
    EXPECT_EQ(folder.read("m1.disk"), kMagic + block(set_record("a", "1") + set_record("b", "2")));

    // A file there that will not open for writing: every retry says the
    // same reason, and once it opens again the save appends.
    const std::string kept = folder.read("m1.disk");
    fs::rename(folder.disk(), folder / "aside");
    fs::create_directories(folder.disk() / "in-the-way");
    ASSERT_TRUE(disk->set("c", span_of("3")));
    const auto first = disk->persist();
    ASSERT_FALSE(first);
    const auto again = disk->persist();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), first.error().text());
    EXPECT_FALSE(disk->counters().must_rewrite);
    fs::remove_all(folder.disk());
    fs::rename(folder / "aside", folder.disk());
    ASSERT_TRUE(disk->persist());
    EXPECT_EQ(folder.read("m1.disk"), kept + block(set_record("c", "3")));
}

std::string kept_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// On a file system that is full, a save fails with the system's reason and
// leaves the file as it was at its last whole block; the next save appends
// what was not kept as soon as that fits, without room for a whole rewrite.
TEST(FileDiskFull, DISABLED_OnASmallFileSystem) {
    const auto where = testing_support::small_fs::entered();
    ASSERT_TRUE(where) << "run by FileDiskFull.ASaveThatDoesNotFitIsCutBackAndTheNextOneAppendsWhenItFits";
    const fs::path path = *where / "m1.disk";
    const fs::path filler = *where / "filler";
    const std::string big(300000, 'B');
    {
        const auto disk = open_ok(path);
        ASSERT_TRUE(disk->set("big", span_of(big)));
        ASSERT_TRUE(disk->persist());
        const std::string sound = kMagic + block(set_record("big", big));
        ASSERT_TRUE(kept_file(path) == sound);

        ASSERT_TRUE(testing_support::small_fs::fill_leaving(filler, 0));
        ASSERT_TRUE(disk->set("b", span_of(std::string(20000, 'b'))));
        const auto failed = disk->persist();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), "append to " + path.string() + ": No space left on device");
        EXPECT_EQ(failed.error().cause, "No space left on device");
        EXPECT_TRUE(disk->unsaved());
        EXPECT_TRUE(kept_file(path) == sound) << "the failed append was not cut back";
        ASSERT_FALSE(disk->persist()); // still no room
        EXPECT_TRUE(kept_file(path) == sound);

        // Room for the append, none for a whole rewrite of 300 KB.
        ASSERT_TRUE(testing_support::small_fs::fill_leaving(filler, 64 * 1024));
        ASSERT_TRUE(disk->set("c", span_of("3")));
        ASSERT_TRUE(disk->persist()) << "the next save waited for room for a whole rewrite";
        EXPECT_FALSE(disk->unsaved());
        EXPECT_TRUE(kept_file(path) == sound + block(set_record("b", std::string(20000, 'b')) + set_record("c", "3")));
        fs::remove(filler);
    }
    fs::remove(path);

    // Appends that outweigh the data would fold into a rewrite; on a full
    // file system an append that fits is written instead.
    const std::string value(60000, 'x');
    const auto disk = open_ok(path);
    ASSERT_TRUE(disk->set("a", span_of("1")));
    ASSERT_TRUE(disk->persist());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(disk->set("x", span_of(value + std::to_string(i))));
        ASSERT_TRUE(disk->persist());
    }
    ASSERT_GT(disk->counters().appended_bytes, 262144U);
    const std::string before = kept_file(path);
    ASSERT_TRUE(testing_support::small_fs::fill_leaving(filler, 16 * 1024));
    ASSERT_TRUE(disk->set("y", span_of("2")));
    ASSERT_TRUE(disk->persist()) << "a failed fold into a rewrite kept the append back";
    EXPECT_TRUE(kept_file(path) == before + block(set_record("y", "2")));
    fs::remove(filler);
    ASSERT_TRUE(disk->set("y", span_of("3")));
    ASSERT_TRUE(disk->persist());
    ASSERT_TRUE(disk->set("y", span_of("4")));
    ASSERT_TRUE(disk->persist());

    // A damaged disk with no room for its copy is not opened, and no part of a copy passes for one kept.
    std::string bad = block(set_record("c", "3"));
    bad[45] ^= 1;
    const fs::path damaged = *where / "m2.disk";
    {
        std::ofstream(damaged, std::ios::binary) << kMagic + bad + block(set_record("k", std::string(100000, 'k')));
    }
    ASSERT_TRUE(testing_support::small_fs::fill_leaving(filler, 0));
    const auto refused = FileDisk::open(damaged, zemlar_workload::kMachineDiskQuota);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("write " + (*where / "m2.disk.damaged-").string()))
        << refused.error().text();
    EXPECT_TRUE(refused.error().text().ends_with(": No space left on device")) << refused.error().text();
    for (const auto& entry : fs::directory_iterator(*where))
        EXPECT_FALSE(entry.path().filename().string().starts_with("m2.disk.damaged-")) << entry.path();
    fs::remove(filler);
}

TEST(FileDiskFull, ASaveThatDoesNotFitIsCutBackAndTheNextOneAppendsWhenItFits) {
    testing_support::TempDir dir("full-disk");
    fs::create_directories(dir / "mount");
    testing_support::small_fs::run_on_small_fs("FileDiskFull.DISABLED_OnASmallFileSystem", dir / "mount", 1 << 20);
}

TEST(DiskViews, ALookNeverWritesAndSeesTheMachineStop) {
    auto disk = *FileDisk::open(std::nullopt, 1000);
    ASSERT_TRUE(disk->set("k", span_of("v")));
    DiskLook look(disk);
    EXPECT_EQ(text_of(*look.get("k")), "v");
    EXPECT_EQ(look.set("k", span_of("w")).error(), "read_only: this disk is only being looked at");
    EXPECT_EQ(look.remove("k").error(), "read_only: this disk is only being looked at");
    disk.reset();
    EXPECT_EQ(look.get("k").error(), "machine_stopped: the machine is no longer running");
    EXPECT_EQ(look.list_keys("", 10).error(), "machine_stopped: the machine is no longer running");
    EXPECT_EQ(look.set("k", span_of("w")).error(), "read_only: this disk is only being looked at");
}

TEST(DiskViews, TheHostOpensAFileSystemOnADiskAndFindsItAgain) {
    DiskFolder folder;
    {
        const auto disk = open_ok(folder.disk());
        auto opened = vortel_kernel::Vfs::open(std::make_shared<DiskStore>(disk), {}, 1);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->vfs.create_folder("/", "/home", 2));
        ASSERT_TRUE(opened->vfs.replace_file("/", "/home/notes.txt", span_of("remember"), 3));
        ASSERT_TRUE(disk->persist());
    }
    const auto disk = open_ok(folder.disk());
    auto opened = vortel_kernel::Vfs::open(std::make_shared<DiskStore>(disk), {}, 4);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->fresh);
    const auto inode = opened->vfs.file_inode("/", "/home/notes.txt");
    ASSERT_TRUE(inode) << inode.error().text();
    const auto content = opened->vfs.read_content(*inode);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), "remember");

    const auto small = *FileDisk::open(std::nullopt, 30);
    auto full = vortel_kernel::Vfs::open(std::make_shared<DiskStore>(small), {}, 1);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), vortel_kernel::FsError::no_space());
}

} // namespace
