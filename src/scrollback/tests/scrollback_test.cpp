/*
 * Checks scrollback from screen to disk: escape sequences fed to a real terminal and rendered back
 * to text, that text compressed and loaded again, and the folder cleaned with other instances
 * around. The render tests compare strings through one helper. The file tests share a fixture that
 * gives each test a temporary folder and collects warnings, so a test can assert silence as well
 * as a message.
 */
#include "scrollback/files.hpp"
#include "scrollback/render.hpp"
#include "scrollback/saver.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"
#include "vt/terminal.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/stat.h>

using namespace tallowin;
namespace fs = std::filesystem;

namespace {

// The default grid is small, 20 columns by 5 rows, so short inputs already wrap or scroll, while
// 2000 lines is more than the tests using the default produce.
std::string rendered(std::string_view output, std::size_t lines = 2000, vt::Config config = {.cols = 20, .rows = 5}) {
    vt::Terminal term(config);
    term.feed(output);
    return scrollback::render(term, lines);
}

std::string zstd_of(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
    return out;
}

}  // namespace

TEST(ScrollbackRender, ColoursAndAttributes) {
    struct Case {
        const char* output;
        const char* text;
    };
    // Each expected sequence opens with 0 and restates the full style instead of the difference:
    // adding a background to colour 208 gives 0;38;5;208;48;2;10;20;30. Blink has no counterpart
    // in the output, so the last case turns it on midway without a new sequence.
    const Case cases[] = {
        {"\x1b[1;31mred\x1b[0m plain\r\n", "\x1b[0;1;31mred\x1b[0m plain\r\n"},
        {"\x1b[31mred", "\x1b[0;31mred\x1b[0m\r\n"},
        {"\x1b[38;5;208mx\x1b[48;2;10;20;30my\x1b[0;91mz", "\x1b[0;38;5;208mx\x1b[0;38;5;208;48;2;10;20;30my\x1b[0;91mz\x1b[0m\r\n"},
        {"\x1b[2;3;4;7;8;9ma", "\x1b[0;2;3;4;7;8;9ma\x1b[0m\r\n"},
        {"\x1b[4:3ma\x1b[4:4mb\x1b[4:5mc\x1b[21md", "\x1b[0;4:3ma\x1b[0;4:4mb\x1b[0;4:5mc\x1b[0;21md\x1b[0m\r\n"},
        {"\x1b[42m  \x1b[0m", "\x1b[0;42m  \x1b[0m\r\n"},  // coloured blanks are text
        {"a   \r\n\r\nb", "a\r\n\r\nb\r\n"},                 // trailing blanks dropped, inner blank line kept
        {"wide \xe4\xb8\xad!", "wide \xe4\xb8\xad!\r\n"},    // the spacer after a wide character is skipped
        {"e\xcc\x81", "e\xcc\x81\r\n"},                      // combining marks follow their cell
        {"\x1b[1mbold\x1b[5mblink\x1b[0m", "\x1b[0;1mboldblink\x1b[0m\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.output), c.text) << c.output;
}

TEST(ScrollbackRender, BlankScreenHasNoText) {
    EXPECT_EQ(rendered(""), "");
    EXPECT_EQ(rendered("   \r\n\r\n"), "");
}

// The second text fills the 20 columns with 17 letters and 3 blanks before xyz wraps. Trimming
// that row would glue q to xyz.
TEST(ScrollbackRender, WrappedLinesStayJoined) {
    // 25 characters on a 20-column grid: no CR LF at the wrap point.
    EXPECT_EQ(rendered("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrstuvwxy\r\n");
    // A wrapped line keeps its trailing blanks, since the next line continues it.
    EXPECT_EQ(rendered("abcdefghijklmnopq   xyz"), "abcdefghijklmnopq   xyz\r\n");
}

TEST(ScrollbackRender, KeepsOnlyTheLastLinesUpToTheLastText) {
    std::string output;
    for (int i = 0; i < 5000; ++i) output += "line " + std::to_string(i) + "\r\n";
    output += "\r\n\r\n";
    const std::string text = rendered(output, 100, {.cols = 20, .rows = 30});
    EXPECT_TRUE(text.starts_with("line 4900\r\n")) << text.substr(0, 20);
    EXPECT_TRUE(text.ends_with("line 4999\r\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
}

TEST(ScrollbackRender, CutsToFourMebibytesAtALineStart) {
    // Every cell changes colour, so each line renders to 1,600 bytes.
    std::string line;
    // One cell costs 8 bytes, 7 for the colour sequence and 1 for x. With the closing reset and CR
    // LF a line takes 1,606, so 3000 lines exceed the limit of 4,194,304 by some 600,000 bytes.
    for (int col = 0; col < 200; ++col) line += col % 2 ? "\x1b[32mx" : "\x1b[31mx";
    std::string output;
    for (int i = 0; i < 3000; ++i) output += line + "\r\n";
    const std::string text = rendered(output, 10000, {.cols = 200, .rows = 50, .history = 3000});
    // The extra 4 bytes are the reset put before the first kept line. The lower bound leaves room
    // for losing about one line, so a cut that drops more than it needs to fails.
    EXPECT_LE(text.size(), scrollback::kMaxText + 4);
    EXPECT_GT(text.size(), scrollback::kMaxText - 1700);
    EXPECT_TRUE(text.starts_with("\x1b[0m\x1b[0;31mx\x1b[0;32mx")) << text.substr(0, 20);
    EXPECT_TRUE(text.ends_with("x\x1b[0m\r\n"));
}

struct ScrollbackFiles : testing::Test {
    testing_support::TempDir dir{"scrollback"};
    std::optional<fs::path> data() const { return dir.path(); }
    std::vector<std::string> warnings;
    // Declared after warnings, since the callback appends to it, and removed in the destructor
    // body, which runs before the members are destroyed.
    int listener = base::log::add_listener([this](base::log::Level level, std::string_view, std::string_view m) {
        if (level == base::log::Level::Warn) warnings.emplace_back(m);
    });
    ~ScrollbackFiles() override { base::log::remove_listener(listener); }
};

TEST_F(ScrollbackFiles, PathsOnlyForValidKeys) {
    EXPECT_EQ(scrollback::path(data(), "abc_-9"), dir.path() / "scrollback" / "abc_-9.zst");
    // Keys become file names, so a dot or slash is refused along with the empty key and 65
    // characters; 64 is still accepted.
    for (std::string key : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("../x")})
        EXPECT_FALSE(scrollback::path(data(), key)) << key;
    EXPECT_TRUE(scrollback::path(data(), std::string(64, 'a')));
    EXPECT_FALSE(scrollback::path(std::nullopt, "abc"));
}

TEST_F(ScrollbackFiles, WritesPrivateZstdAndReadsItBack) {
    const fs::path file = *scrollback::path(data(), "k1");
    scrollback::write_file(file, "\x1b[0;1;31mred\x1b[0m plain\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& e : fs::directory_iterator(file.parent_path())) EXPECT_EQ(e.path(), file);
    EXPECT_EQ(scrollback::load(data(), "k1"), "\x1b[0;1;31mred\x1b[0m plain\r\n");
}

TEST_F(ScrollbackFiles, UnusableFilesGiveNothing) {
    dir.write("scrollback/junk.zst", "not zstd at all");
    dir.write("scrollback/empty.zst", zstd_of(""));
    dir.write("scrollback/big.zst", zstd_of(std::string(5'000'000, 'a')));
    dir.write("scrollback/edge.zst", zstd_of(std::string(scrollback::kMaxRead, 'a')));
    EXPECT_FALSE(scrollback::load(data(), "missing"));
    EXPECT_FALSE(scrollback::load(data(), "junk"));
    EXPECT_FALSE(scrollback::load(data(), "empty"));
    // Missing, damaged and empty files are passed over in silence; of the files here only an
    // oversized one brings a warning.
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(scrollback::load(data(), "big"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "scrollback: " + (dir / "scrollback/big.zst").string() +
                               " is larger than anything this app writes; ignored");
    EXPECT_EQ(scrollback::load(data(), "edge")->size(), scrollback::kMaxRead);
    // A file far larger than any compressed text of ours is refused unread.
    const fs::path huge = dir.write("scrollback/huge.zst", zstd_of("hi\r\n"));
    // Growing the file keeps its valid frame at the front, so the expected warning depends on the
    // size on disk, not on the 4 bytes of text.
    fs::resize_file(huge, 64u << 20);
    EXPECT_FALSE(scrollback::load(data(), "huge"));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], "scrollback: " + huge.string() + " is larger than anything this app writes; ignored");
}

TEST_F(ScrollbackFiles, AWriteIntoAnUncreatableFolderIsLogged) {
    dir.write("scrollback", "a file where the folder would go");
    scrollback::write_file(*scrollback::path(data(), "k"), "text");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("scrollback: could not create " + (dir / "scrollback").string()));
}

TEST_F(ScrollbackFiles, PruneRemovesTemporaryAndForeignFilesOnly) {
    for (auto name : {"keep.zst", "gone.zst", "keep.zst.tmp", "x.zst.tmp", "notes.txt", "a.zs", ".zst"})
        dir.write(std::string("scrollback/") + name, "x");
    const std::vector<std::string> keep{"keep"};
    // The key keep saves keep.zst but not keep.zst.tmp. Names ending in neither .zst nor .zst.tmp
    // are left alone, and .zst itself goes, as its empty key is not in the list.
    scrollback::prune(dir / "scrollback", keep, nullptr);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "scrollback")) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"keep.zst", "notes.txt", "a.zs"}));
}

TEST_F(ScrollbackFiles, ASecondInstanceKeepsItsFiles) {
    const fs::path folder = dir / "scrollback";
    // The other instance: running (its lock held) and owning "theirs".
    fs::create_directories(folder);
    // Holding this lock is what makes the other instance count as running; its keys then protect
    // theirs.zst and the temporary beside it.
    auto other_lock = platform::FileLock::acquire(folder / "instance-99999999.lock");
    ASSERT_TRUE(other_lock);
    dir.write("scrollback/instance-99999999.keys", "theirs\n");
    // A finished instance whose lock nobody holds.
    dir.write("scrollback/instance-99999998.lock", "");
    dir.write("scrollback/instance-99999998.keys", "stale\n");
    for (auto name : {"mine.zst", "theirs.zst", "theirs.zst.tmp", "stale.zst"}) dir.write(std::string("scrollback/") + name, "x");

    scrollback::Saver saver(folder);
    saver.submit({{{folder / "new.zst", "text"}}, {"mine", "new"}});
    saver.wait_idle();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    const std::string me = "instance-" + std::to_string(platform::current_pid());
    EXPECT_EQ(left, (std::set<std::string>{"mine.zst", "new.zst", "theirs.zst", "theirs.zst.tmp",
                                           "instance-99999999.lock", "instance-99999999.keys", me + ".lock",
                                           me + ".keys"}));
    EXPECT_EQ(dir.read("scrollback/" + me + ".keys"), "mine\nnew\n");

    // Once the other instance ends, its files are foreign like any other.
    other_lock = base::fail("ended");
    // Assigning the error above destroyed the held lock. A job without files still cleans, and
    // theirs.zst now has no running owner.
    saver.submit({{}, {"mine"}});
    saver.wait_idle();
    EXPECT_FALSE(fs::exists(folder / "theirs.zst"));
    EXPECT_FALSE(fs::exists(folder / "instance-99999999.keys"));
}
