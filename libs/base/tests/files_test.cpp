/*
 * Runs the file helpers against real files in throwaway folders and checks the result through
 * modes, folder listings and contents read back. Several tests fork real processes, to kill a
 * writer midway, to let two writers compete, or to obtain the id of a process that has ended. The
 * umask and the TZ variable belong to the whole process, so tests that change them put the umask
 * back or unset TZ before they end.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with its contents when the scope ends, also when an ASSERT
// returns early.
struct TempDir {
    fs::path path;
    TempDir() {
        // `mkdtemp` writes the final name over the X characters, so it needs a string it may
        // change.
        std::string tmpl = (fs::temp_directory_path() / "base-files-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner full rights to the folder again, in case a test took them away, as
        // removal needs them. The `error_code` overloads keep the destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// Keeps the set-user-ID, set-group-ID and sticky bits besides the nine permission bits, so a mode
// such as 02700 can be compared whole. `stat` follows a link to its target.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sorted because the iterator gives no fixed order. Names with a leading dot are listed too, so a
// leftover temporary shows up in comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Sets the umask for one scope.
struct Umask {
    // Filled by the same call that sets the new mask, as `umask` returns the previous one.
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
    TempDir dir;
    auto file = dir.path / "session.json";
    ASSERT_TRUE(base::write_file_atomic(file, "old"));
    ASSERT_TRUE(base::write_file_atomic(file, "new"));
    EXPECT_EQ(*base::read_file(file), "new");
    // Comparing the whole listing catches a leftover under whatever name it has.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"session.json"});
}

// Saving a setting must not widen a private file, nor narrow a shared one.
TEST(AtomicWrite, AReplacedFileKeepsItsMode) {
    for (mode_t mode : {0600, 0640, 0644, 0400, 0660}) {
        // With mask 077 a file created as 0660 would come out as 0600, so the mode has to survive
        // a mask that would strip it. With mask 0 nothing hides a mode that is too wide.
        for (mode_t mask : {022, 077, 0}) {
            TempDir dir;
            Umask umask(mask);
            auto file = dir.path / "config.toml";
            std::ofstream(file) << "old";
            // `chmod` ignores the umask, so the old file starts with exactly the mode under test.
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            ASSERT_TRUE(base::write_file_atomic(file, "new"));
            EXPECT_EQ(mode_of(file), mode) << std::oct << mode << " umask " << mask;
            EXPECT_EQ(*base::read_file(file), "new");
        }
    }
}

// Asked to, a write leaves a file its owner made read-only as it was, though
// the folder would let the rename replace it; a writable one keeps its mode.
TEST(AtomicWrite, AReadOnlyFileIsRefusedWhenAsked) {
    // The first three modes lack the owner's write bit and must be refused; 0640 has it and shows
    // that the option does not block ordinary saves.
    for (mode_t mode : {0444, 0400, 0555, 0640}) {
        TempDir dir;
        auto file = dir.path / "config.toml";
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const auto written = base::write_file_atomic(file, "new", {.refuse_read_only = true});
        // Checked before the branch because the mode must be unchanged whether the write was
        // refused or done.
        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        if (mode & S_IWUSR) {
            EXPECT_TRUE(written) << std::oct << mode;
            EXPECT_EQ(*base::read_file(file), "new");
            continue;
        }
        ASSERT_FALSE(written) << std::oct << mode;
        EXPECT_EQ(written.error().code, base::kReadOnly);
        EXPECT_EQ(*base::read_file(file), "old");
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"config.toml"}) << "no temporary is left";
    }
}

// A file of the user's data is private after the save whatever it was before.
TEST(AtomicWrite, APrivateFileIs0600WhateverItReplaces) {
    // The result is the same from every start: 0666 loses the rights of group and others, 0755 its
    // execute bits as well, and 0400 gains the owner's write bit.
    for (mode_t mode : {0600, 0644, 0666, 0400, 0755}) {
        TempDir dir;
        auto file = dir.path / "session.json";
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(base::write_file_atomic(file, "new", base::kPrivateFile));
        EXPECT_EQ(mode_of(file), 0600u) << std::oct << mode;
    }
}

TEST(AtomicWrite, NewFilesArePrivateUnlessAskedOtherwise) {
    TempDir dir;
    // With no mask in force, 0600 can only come from the write itself, and the 0640 asked for
    // below arrives unreduced.
    Umask umask(0);
    ASSERT_TRUE(base::write_file_atomic(dir.path / "a", "x"));
    EXPECT_EQ(mode_of(dir.path / "a"), 0600u);
    ASSERT_TRUE(base::write_file_atomic(dir.path / "b", "x",
                                        {.mode = fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read}));
    EXPECT_EQ(mode_of(dir.path / "b"), 0640u);
}

// The write does not create the missing parent folder; it reports the failure.
TEST(AtomicWrite, MissingFolderIsAnErrorSentence) {
    auto r = base::write_file_atomic("/nonexistent-folder/x.json", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("could not write"), std::string::npos);
}

// The ".part" beside the file: a crash's leftover is replaced, and a failed
// rename keeps what was at the path and leaves no ".part".
TEST(AtomicWrite, APartBesideTheFileIsUsedAndNeverLeftBehind) {
    TempDir dir;
    const base::WriteOptions beside{.part_beside = true};
    const auto file = dir.path / "vortel-trust.toml";
    // The leftover is given mode 0666 so that the 0600 expected below proves the new file did not
    // inherit its rights.
    std::ofstream(dir.path / "vortel-trust.toml.part") << "left by a crash";
    ASSERT_TRUE(::chmod((dir.path / "vortel-trust.toml.part").c_str(), 0666) == 0);
    ASSERT_TRUE(base::write_file_atomic(file, "new", beside));
    EXPECT_EQ(*base::read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"vortel-trust.toml"});

    const auto taken = dir.path / "taken";
    // A file cannot be renamed over a folder, so this makes the last step of the write fail after
    // the ".part" has been written. The inner folder shows that the target was left alone.
    fs::create_directories(taken / "inside");
    auto failed = base::write_file_atomic(taken, "x", beside);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, base::kReplaceFailed);
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    EXPECT_FALSE(fs::exists(dir.path / "taken.part"));
}

// A writer killed at any moment leaves the old file or the new one, never a torn file.
TEST(AtomicWrite, KilledWriterNeverLeavesATornFile) {
    TempDir dir;
    auto file = dir.path / "state.json";
    // Both texts are 1 MiB, so a mixture of them would have the right length; comparing the
    // contents is what finds it.
    const std::string old_text(1 << 20, 'o');
    const std::string new_text(1 << 20, 'n');
    ASSERT_TRUE(base::write_file_atomic(file, old_text));
    // The wait before the kill grows from 1 ms to 14.3 ms over the 20 rounds, so that the kills
    // land at different points of a write.
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child loops until it is killed and so never returns into the test framework.
            for (;;) (void)base::write_file_atomic(file, new_text);
        }
        ::usleep(static_cast<useconds_t>(1000 + round * 700));
        ::kill(child, SIGKILL);
        // Waiting for the child ensures that it has ended before the file is read. It also reaps
        // it, so its process id no longer counts as alive when the sweep looks for gone writers.
        int status = 0;
        ::waitpid(child, &status, 0);
        auto text = base::read_file(file);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == old_text || *text == new_text) << "torn file of " << text->size() << " bytes";
    }
    // What the killed writers left behind is cleaned up by the next start.
    base::remove_stale_temporaries(dir.path);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"state.json"});
}

// Two processes saving the same file at once never tear it for a reader.
TEST(AtomicWrite, TwoWritersAtOnceNeverTearTheFile) {
    TempDir dir;
    auto file = dir.path / "session.json";
    // The texts differ in both letter and length, so a shortened file and a mixed one each match
    // neither.
    const std::string a(200'000, 'a'), b(300'000, 'b');
    ASSERT_TRUE(base::write_file_atomic(file, a));
    pid_t writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = ::fork();
        ASSERT_GE(writers[i], 0);
        if (writers[i] == 0) {
            // The child leaves through `_exit`, which skips destructors; otherwise its copy of
            // `dir` would delete the folder the parent is still using. Exit status 1 reports a
            // failed write to the parent.
            for (int n = 0; n < 200; ++n)
                if (!base::write_file_atomic(file, i == 0 ? a : b)) ::_exit(1);
            ::_exit(0);
        }
    }
    // Reading goes on for as long as a writer runs, so the reads fall among the renames. A missing
    // or unreadable file counts as bad too, since the path must hold a whole file throughout.
    int reads = 0, bad = 0, running = 2;
    while (running > 0) {
        auto text = base::read_file(file);
        ++reads;
        if (!text || (*text != a && *text != b)) ++bad;
        for (pid_t& w : writers) {
            int status = 0;
            // `WNOHANG` returns 0 while the child still runs, so this check does not hold up the
            // reading. A reaped writer is set to 0 so that it is not waited for twice.
            if (w > 0 && ::waitpid(w, &status, WNOHANG) == w) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                w = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"session.json"});
}

// The accepted form is a dot, the file's name, the writer's process id, a number, eight lower-case
// hex digits and ".tmp". The name may hold dots itself: ".config.toml.1234.0.0a1b2c3d.tmp" gives
// writer 1234. The id 99999999999 does not fit in 32 bits and is refused.
TEST(Temporaries, OnlyOurOwnNamingPatternIsRecognised) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> writer;
    } cases[] = {
        {".config.toml.1234.0.0a1b2c3d.tmp", 1234},
        {".session.json.7.15.ffffffff.tmp", 7},
        {".a.1.2.00000000.tmp", 1},
        {"config.toml.1234.0.0a1b2c3d.tmp", std::nullopt},  // no leading dot
        {".config.toml.1234.0.0a1b2c3.tmp", std::nullopt},  // seven hex digits
        {".config.toml.1234.0.0A1B2C3D.tmp", std::nullopt}, // upper case
        {".config.toml.12x4.0.0a1b2c3d.tmp", std::nullopt},
        {".config.toml.1234..0a1b2c3d.tmp", std::nullopt},
        {"..1234.0.0a1b2c3d.tmp", std::nullopt},            // no name
        {"session.json.tmp", std::nullopt},
        {".x.99999999999.0.0a1b2c3d.tmp", std::nullopt},    // no such process id
    };
    for (const auto& c : cases) EXPECT_EQ(base::temporary_writer(c.name), c.writer) << c.name;
}

// A writer that makes its own temporaries (a machine disk's rewrite) names
// them so that the sweep finds them.
TEST(Temporaries, OneMadeBesideAFileIsNamedForTheSweep) {
    const fs::path made = base::temporary_beside("/data/machines/lab.disk");
    EXPECT_EQ(made.parent_path(), fs::path("/data/machines"));
    EXPECT_TRUE(made.filename().string().starts_with(".lab.disk.")) << made;
    EXPECT_EQ(base::temporary_writer(made.filename().string()), base::this_process_id()) << made;
    // A second call for the same file gives another name, so two rewrites by one process do not
    // share a temporary.
    EXPECT_NE(base::temporary_beside("/data/machines/lab.disk"), made);
}

TEST(Temporaries, StaleOnesOfGoneWritersAreRemoved) {
    TempDir dir;
    // The child ends at once and is reaped, which yields a process id that was real but has no
    // process behind it any more.
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Of the five files only this one is removed: `alive` carries the id of the parent process,
    // `mine` that of this one, and the last two names do not fit the pattern.
    const std::string dead = "." + std::string("config.toml.") + std::to_string(gone) + ".3.0123abcd.tmp";
    const std::string alive = ".config.toml." + std::to_string(::getppid()) + ".3.0123abcd.tmp";
    const std::string mine = ".session.json." + std::to_string(::getpid()) + ".0.0123abcd.tmp";
    for (const auto& name : {dead, alive, mine, std::string("notes.tmp"), std::string("config.toml")})
        std::ofstream(dir.path / name) << "x";
    EXPECT_EQ(base::remove_stale_temporaries(dir.path), 1u);
    std::vector<std::string> left{alive, mine, "config.toml", "notes.tmp"};
    std::ranges::sort(left);
    EXPECT_EQ(names_in(dir.path), left);
}

// Every folder below is swept; a link is not followed out of them.
TEST(Temporaries, StaleOnesBelowAFolderAreRemovedWithoutFollowingLinks) {
    TempDir dir;
    TempDir outside;
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".kv.json." + std::to_string(gone) + ".0.0123abcd.tmp";
    fs::create_directories(dir.path / "kestrins" / "state" / "notes-1" / "rooms");
    // The same stale name is put in three folders of the tree and in one outside it. The outside
    // one can be reached only through the link made below, so a count of 4 would mean the link was
    // followed.
    for (const fs::path& folder : {dir.path, dir.path / "kestrins", dir.path / "kestrins" / "state" / "notes-1" / "rooms",
                                   outside.path})
        std::ofstream(folder / dead) << "x";
    fs::create_directory_symlink(outside.path, dir.path / "kestrins" / "elsewhere");
    EXPECT_EQ(base::remove_stale_temporaries_below(dir.path), 3u);
    EXPECT_EQ(names_in(dir.path / "kestrins" / "state" / "notes-1" / "rooms"), std::vector<std::string>{});
    EXPECT_EQ(names_in(outside.path), std::vector<std::string>{dead});
}

TEST(PrivateFolders, NewFoldersAre0700AndOldOnesKeepTheirMode) {
    TempDir dir;
    // Without a mask, 0700 on the new folders must come from the call and not from the
    // environment.
    Umask umask(0);
    ASSERT_EQ(::mkdir((dir.path / "old").c_str(), 0755), 0);
    // Two levels are missing here, and both must be made private, not only the last.
    ASSERT_TRUE(base::create_private_folders(dir.path / "old" / "new" / "deeper"));
    EXPECT_EQ(mode_of(dir.path / "old"), 0755u);
    EXPECT_EQ(mode_of(dir.path / "old" / "new"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "old" / "new" / "deeper"), 0700u);
    // A regular file where the folder should be is an error and is not replaced.
    std::ofstream(dir.path / "file") << "x";
    auto blocked = base::create_private_folders(dir.path / "file");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("in the way"), std::string::npos);
}

TEST(PrivateFolders, TheAppsOwnFolderIsMadePrivateAndItsParentsAreLeft) {
    TempDir dir;
    Umask umask(0);
    ASSERT_EQ(::mkdir((dir.path / "parent").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.path / "parent" / "tallowin").c_str(), 0775), 0);
    ASSERT_EQ(::chmod((dir.path / "parent" / "tallowin").c_str(), 02775), 0);  // the group bit stays
    ASSERT_TRUE(base::create_private_folder(dir.path / "parent" / "tallowin"));
    // From 02775 the rights of group and others go and the set-group-ID bit stays, giving 02700.
    EXPECT_EQ(mode_of(dir.path / "parent" / "tallowin"), 02700u);
    EXPECT_EQ(mode_of(dir.path / "parent"), 0755u);
    // Here the parent is missing as well, so the call has to create it before the folder itself.
    ASSERT_TRUE(base::create_private_folder(dir.path / "fresh" / "tallowin"));
    EXPECT_EQ(mode_of(dir.path / "fresh" / "tallowin"), 0700u);
}

// TZ is set to UTC so that the expected stamp holds on a machine in another time zone, and it is
// unset at the end.
TEST(SetAside, CopiesGetATimeStampAndNeverReplaceEachOther) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    TempDir dir;
    auto file = dir.path / "session.json";
    const std::chrono::system_clock::time_point when{std::chrono::seconds(1'709'629'620)}; // 2024-03-05 09:07:00Z
    std::ofstream(file) << "{first";
    auto first = base::set_aside_unreadable(file, when);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), "session.json.unreadable-20240305-090700");
    std::ofstream(file) << "{second";
    // The same `when` is passed again to force a clash of names; the second copy gets "-2" instead
    // of replacing the first.
    auto second = base::set_aside_unreadable(file, when);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "session.json.unreadable-20240305-090700-2");
    EXPECT_EQ(*base::read_file(*first), "{first");
    EXPECT_EQ(*base::read_file(*second), "{second");
    EXPECT_FALSE(fs::exists(file));
    ::unsetenv("TZ");
    ::tzset();
}

TEST(SetAside, ASymlinkLoopIsMovedAsALink) {
    TempDir dir;
    auto file = dir.path / "session.json";
    // The link points at itself, so a call that follows it fails. The move has to work on the link
    // and not on a target.
    fs::create_symlink(file, file);
    auto aside = base::set_aside_unreadable(file);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(fs::is_symlink(*aside));
    // `symlink_status` looks at the entry itself; following the loop would raise an error instead
    // of telling whether the name is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

// A reader of parts reads them where it puts them, and is refused as the whole-file reader is.
TEST(ReadableFile, ReadsPartsAndRefusesWhatIsNoFile) {
    TempDir dir;
    const auto file = dir.path / "parts";
    // 16 bytes in all: "middle" begins at offset 5 and "tail" at 12.
    std::ofstream(file, std::ios::binary) << "head|middle|tail";
    auto opened = base::ReadableFile::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->size(), 16U);
    // The strings are sized beforehand because `read_at` fills the span it is given; the question
    // marks would show bytes that were not written.
    std::string middle(6, '?'), tail(4, '?');
    const auto into = [](std::string& s) { return std::span(reinterpret_cast<std::uint8_t*>(s.data()), s.size()); };
    ASSERT_TRUE(opened->read_at(5, into(middle)).has_value());
    ASSERT_TRUE(opened->read_at(12, into(tail)).has_value());
    EXPECT_EQ(middle, "middle");
    EXPECT_EQ(tail, "tail");
    // A file cut short after it was opened fails the read past its new end, with a sentence.
    fs::resize_file(file, 10);
    // The file now ends at offset 10, so only 5 of the 6 bytes asked for from offset 5 exist. A
    // partial read is an error, not a short result.
    const auto cut = opened->read_at(5, into(middle));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "could not read `" + file.string() + "`: it ended sooner than it did when opened");

    const auto missing = base::ReadableFile::open(dir.path / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, base::kNotFound);
    const auto folder = base::ReadableFile::open(dir.path);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, base::kNotRegular);
}

TEST(ReadFile, RefusesFilesOverTheCapBeforeReading) {
    TempDir dir;
    auto file = dir.path / "big";
    std::ofstream(file) << std::string(100, 'x');
    // The cap is one byte below the file's size, and the last line of the test reads with a cap
    // equal to it: a file of exactly the cap is accepted.
    auto r = base::read_file(file, 99);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("larger than 99 bytes"), std::string::npos);
    EXPECT_EQ(r.error().code, base::kTooLarge);
    // A 4 GiB sparse file is refused by its size, not read: the cap holds for memory too.
    auto huge = dir.path / "huge";
    { std::ofstream(huge) << ""; }
    fs::resize_file(huge, std::uintmax_t(4) << 30);
    auto refused = base::read_file(huge, 16u << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, base::kTooLarge);
    EXPECT_EQ(*base::read_file(file, 100), std::string(100, 'x'));
}

// Read into the room of the size it has when opened: what differs from that size still comes whole.
TEST(ReadFile, ReadsAllOfAFileWhoseSizeSaysOtherwise) {
    TempDir dir;
    const auto file = dir.path / "module.cwasm";
    std::string bytes(300'000, '\0');
    // `i * 7` alone would repeat every 256 bytes; adding `i / 251` makes bytes 256 apart differ,
    // so a chunk read twice or put in the wrong place is noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(*base::read_file(file), bytes);
    // The system gives such files a size of 0 and their text on reading.
    const auto status = base::read_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_NE(status->find("Name:"), std::string::npos);
}

TEST(ReadFile, RefusesWhatIsNotAFileWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir.path / "session.json";
    // Opening a named pipe for reading normally waits until someone opens it for writing, and
    // nobody does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir.path / "config.toml";
    fs::create_directory(folder);
    struct Row {
        fs::path path;
        std::string_view kind;
    };
    for (const Row& row : {Row{fifo, "a named pipe"}, Row{folder, "a folder"}, Row{"/dev/zero", "a character device"}}) {
        // The read runs on its own thread so that a hang can be noticed after 5 seconds. The cap
        // of 1 MiB bounds what a wrongly accepted /dev/zero, which has no end, could deliver.
        auto reading = std::async(std::launch::async, [&] { return base::read_file(row.path, 1u << 20); });
        // The future from `std::async` waits for its thread when destroyed, so a reader stuck on
        // the pipe has to be released first. Opening the write end and closing it lets the reader
        // in and then gives it the end of the file.
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Free the stuck reader so the test ends red instead of hanging.
            if (int fd = ::open(row.path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
            ADD_FAILURE() << row.path << " kept its reader waiting";
            continue;
        }
        auto read = reading.get();
        ASSERT_FALSE(read) << row.path;
        EXPECT_EQ(read.error().code, base::kNotRegular);
        EXPECT_EQ(read.error().message,
                  "could not read `" + row.path.string() + "`: it is " + std::string(row.kind) + ", not a file");
    }
}

TEST(ReadFileRange, ReadsWhatLiesInTheRange) {
    TempDir dir;
    auto file = dir.path / "log";
    std::ofstream(file) << "0123456789";
    struct Row {
        std::uint64_t offset, length;
        std::string_view expected;
    };
    // A range is clipped to the file: 100 bytes from offset 8 give "89". Starting at the end, 10,
    // or beyond it, 50, gives an empty string and no error.
    for (const Row& row : {Row{0, 10, "0123456789"}, Row{3, 4, "3456"}, Row{8, 100, "89"}, Row{10, 5, ""},
                           Row{50, 5, ""}}) {
        auto read = base::read_file_range(file, row.offset, row.length);
        ASSERT_TRUE(read) << row.offset;
        EXPECT_EQ(*read, row.expected) << row.offset;
    }
    auto missing = base::read_file_range(dir.path / "none", 0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, base::kNotFound);
    auto folder = base::read_file_range(dir.path, 0, 1);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, base::kNotRegular);
}

// A log's last line cut short by a kill goes; anything a reader could still
// use stays, and a missing log is no error.
TEST(CutShortLine, OnlyAnUnfinishedLineThatIsNoRecordIsCut) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        bool cut;
    };
    // "{a}\n{b" loses the bytes after its last newline, because "{b" is no record. "{a}\n{b}"
    // lacks only the newline and is kept whole, so a missing newline alone does not cause a cut.
    const Case cases[] = {
        {"whole", "{a}\n{b}\n", "{a}\n{b}\n", false},
        {"cut short", "{a}\n{b", "{a}\n", true},
        {"only line cut short", "{b", "", true},
        {"unfinished but whole", "{a}\n{b}", "{a}\n{b}", false},
        {"empty", "", "", false},
    };
    // The caller decides what a whole record is; here it is any line from "{" to "}".
    auto is_record = [](std::string_view line) { return line.starts_with('{') && line.ends_with('}'); };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path log = dir.path / "log.jsonl";
        std::ofstream(log, std::ios::binary) << c.before;
        auto cut = base::drop_cut_short_line(log, is_record);
        ASSERT_TRUE(cut) << c.name << ": " << cut.error().message;
        // The value tells whether something was cut, separately from whether the call worked.
        EXPECT_EQ(*cut, c.cut) << c.name;
        EXPECT_EQ(*base::read_file(log), c.after) << c.name;
    }
    TempDir dir;
    auto missing = base::drop_cut_short_line(dir.path / "none.jsonl", is_record);
    ASSERT_TRUE(missing);
    // A missing log is a success holding false, just like a log with nothing to cut.
    EXPECT_FALSE(*missing);
    // A link is not followed: what it points at is someone else's file.
    std::ofstream(dir.path / "elsewhere", std::ios::binary) << "{a}\n{b";
    fs::create_symlink(dir.path / "elsewhere", dir.path / "linked.jsonl");
    auto linked = base::drop_cut_short_line(dir.path / "linked.jsonl", is_record);
    ASSERT_TRUE(linked);
    EXPECT_FALSE(*linked);
    // The target ends in a line that would have been cut had the log been opened through the link,
    // so unchanged text shows that it was not.
    EXPECT_EQ(*base::read_file(dir.path / "elsewhere"), "{a}\n{b");
}

} // namespace
