/*
 * Feeds terminal output to the scanner in chunks and checks which folder it reports, then checks
 * the visible-text summary, the output id and the title filter on single strings. A carry vector
 * passes from one scan to the next, so a report cut by a chunk boundary is found only when the
 * chunks come in order with the same vector. The table rows name themselves in the failure
 * message.
 */
#include "pty/output_scan.hpp"

#include <gtest/gtest.h>

namespace tallowin::tab {
namespace {

// A chunk without a report leaves the earlier folder in place, so the last report wins. The carry
// belongs to the caller, so bytes left by its earlier scans still count here.
std::optional<std::string> scan_chunks(std::vector<std::byte>& carry, std::initializer_list<std::string_view> chunks) {
    std::optional<std::string> latest;
    for (auto chunk : chunks)
        if (auto folder = scan_working_folder(carry, chunk)) latest = folder;
    return latest;
}

TEST(WorkingFolder, Reports) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::optional<std::string> folder;
    };
    // A hundred plain bytes put the cut introducer far from the chunk's start, so what is carried
    // over has to come from the chunk's end.
    const std::string big(100, 'x');
    // Only a percent sign with two hex digits is decoded: %20 and %2f change, while %zz and %4
    // stay as written. A control byte refuses the report whether raw or decoded, but a bad UTF-8
    // byte does so only when raw; decoded from %FF it becomes U+FFFD.
    const Case cases[] = {
        {"plain", {"\x1b]7;file://host/home/me\x07"}, "/home/me"},
        {"ended by ST", {"out\x1b]7;file://host/srv/a\x1b\\more"}, "/srv/a"},
        {"percent-decoding", {"\x1b]7;file://h/home/me/My%20Files%2fx%zz%4\x07"}, "/home/me/My Files/x%zz%4"},
        {"no host", {"\x1b]7;file:///tmp\x07"}, "/tmp"},
        {"no slash after the host", {"\x1b]7;file://host\x07"}, std::nullopt},
        {"not a file address", {"\x1b]7;http://host/x\x07"}, std::nullopt},
        {"blanks trimmed", {"\x1b]7;  file://h/x \x07"}, "/x"},
        {"two reports, the last wins", {"\x1b]7;file://h/a\x07\x1b]7;file://h/b\x07"}, "/b"},
        {"a bad report does not hide a good one", {"\x1b]7;file://h/a\x07\x1b]7;nope\x07"}, "/a"},
        {"split report", {"ls\r\n\x1b]7;file://h/ho", "me/me\x07$ "}, "/home/me"},
        {"split introducer", {"\x1b]", "7;file://h/x\x07"}, "/x"},
        {"split introducer after long output", {big + "\x1b]", "7;file://h/x\x07"}, "/x"},
        {"introducer split after its escape", {big + "\x1b", "]7;file://h/y\x07"}, "/y"},
        {"introducer split before its semicolon", {big + "\x1b]7", ";file://h/z\x07"}, "/z"},
        {"split after a report", {"\x1b]7;file://h/a\x07" + big + "\x1b]", "7;file://h/b\x07"}, "/b"},
        {"an escape that starts no report", {big + "\x1b", "[0m7;file://h/no\x07"}, std::nullopt},
        {"control bytes in the folder", {"\x1b]7;file://h/tmp/a%0Arm -rf x\x07"}, std::nullopt},
        {"raw control bytes", {"\x1b]7;file://h/tmp/a\rb\x07"}, std::nullopt},
        {"invalid UTF-8 report", {"\x1b]7;file://h/\xff\x07"}, std::nullopt},
        {"invalid UTF-8 after decoding", {"\x1b]7;file://h/a%FF\x07"}, "/a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, or an unfinished report from one row would run into the next.
        std::vector<std::byte> carry;
        std::optional<std::string> latest;
        for (const auto& chunk : c.chunks)
            if (auto folder = scan_working_folder(carry, chunk)) latest = folder;
        EXPECT_EQ(latest, c.folder) << c.what;
    }
}

// Coloured output puts an escape every few bytes and other escape-bracket
// sequences near the report; it is found wherever it starts.
TEST(WorkingFolder, ReportInColouredOutputAtEveryOffset) {
    // Leads with brackets near every report, and leads of escapes without one.
    for (std::string_view filler : {"\x1b]m", "\x1b[m"})
        for (std::size_t lead = 0; lead < 200; ++lead) {
            std::string chunk;
            // The filler may stop inside a sequence: a lead of 4 ends on a lone ESC right before
            // the next escape.
            for (std::size_t i = 0; i < lead; ++i) chunk += filler[i % 3];
            // The folder carries the lead, so a result from another round cannot match. The
            // closing ESC and bracket leave a begun introducer for the next scan.
            chunk += "\x1b]8;;\x1b\\\x1b[1m\x1b]7;file://h/dir" + std::to_string(lead) + "\x07\x1b[0mtail\x1b]";
            std::vector<std::byte> carry;
            EXPECT_EQ(scan_working_folder(carry, chunk), "/dir" + std::to_string(lead))
                << "after " << lead << " bytes of " << filler.substr(1);
            // Scanned with the carry of the chunk above; the 0 to 69 bytes after the report vary
            // its distance from the end.
            const std::string bare = chunk.substr(0, lead) + "\x1b]7;file://h/bare\x07" + std::string(lead % 70, 'x');
            EXPECT_EQ(scan_working_folder(carry, bare), "/bare") << "after " << lead << " bytes of " << filler.substr(1);
        }
    std::vector<std::byte> carry;
    std::string near_misses;
    // Each piece differs from the introducer in one place: another number, a 0 where the semicolon
    // belongs, or the other bracket.
    for (int i = 0; i < 20; ++i) near_misses += "\x1b]8;id=x;\x1b\\\x1b]70;\x1b]\x1b[7;";
    EXPECT_FALSE(scan_working_folder(carry, near_misses + "\x1b]7"));
}

TEST(WorkingFolder, UnterminatedReportIsBounded) {
    std::vector<std::byte> carry;
    EXPECT_FALSE(scan_working_folder(carry, "\x1b]7;file://h/"));
    // Shows that the open report is really held, which gives the later check for an empty carry
    // its meaning.
    EXPECT_FALSE(carry.empty());
    const std::string junk(1000, 'a');
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(scan_working_folder(carry, junk));
    EXPECT_LE(carry.size(), kMaxOsc7Carry);
    // Plain output afterwards leaves nothing behind.
    EXPECT_FALSE(scan_working_folder(carry, std::string(200, 'b')));
    // The abandoned report must be gone, so that the next one on the same vector is read by
    // itself.
    EXPECT_TRUE(carry.empty());
    EXPECT_EQ(scan_chunks(carry, {"\x1b]7;file://h/ok\x07"}), "/ok");
}

TEST(OutputSummary, VisibleTextOnly) {
    struct Case {
        std::string chunk;
        std::string summary;
    };
    // An unfinished sequence takes the rest of the chunk with it. The limit counts bytes but never
    // splits a character: after 119 x's the two-byte é would end at 121, so it is left out whole.
    // The literal with \xff is in two parts because the hex escape would otherwise take in the b.
    const Case cases[] = {
        {"abc", "abc"},
        {"a\tb\nc\r\n", "a\tb\nc\n"},
        {"\x1b[1;31mred\x1b[0m\x07", "red"},
        {"\x1b]0;title\x07prompt\x1b]7;file://h/x\x1b\\$ ", "prompt$ "},
        {"x\x1b(By\x1b", "xBy"}, // ESC and one byte go; the rest of the sequence stays
        {"\x1b]unterminated", ""},
        {"\x1b[12", ""},
        {"caf\xc3\xa9 \xe2\x82", "caf\xc3\xa9 "},
        {"a\xff"
         "b\x7f",
         "ab"},
        {std::string(119, 'x'), std::string(119, 'x')},
        {std::string(120, 'x'), std::string(120, 'x') + "…"},
        {std::string(200, 'x'), std::string(120, 'x') + "…"},
        {std::string(119, 'x') + "\xc3\xa9" + "yy", std::string(119, 'x') + "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_summary(c.chunk), c.summary) << c.chunk;
}

TEST(OutputId, FirstEightBytesOfTheDigest) {
    // Eight bytes make sixteen lower-case hex digits, here the start of the SHA-256 of abc.
    EXPECT_EQ(output_id("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(output_id(""), "e3b0c44298fc1c14");
}

TEST(Title, ShellPathTitlesAreDropped) {
    struct Case {
        const char* title;
        const char* shown;
    };
    // The shell prefix is matched by case, the .exe ending is not. C:.exe stays because no slash
    // follows the colon, and a title that is kept comes back with its blanks untouched.
    const Case cases[] = {
        {"MINGW64:/c/Users/me", ""},
        {"  MSYS:/home", ""},
        {"Administrator: CLANG64:/x", ""},
        {"C:\\Windows\\System32\\cmd.EXE", ""},
        {"c:/tools/app.exe", ""},
        {"mingw64:/c", "mingw64:/c"},
        {"Administrator: vim", "Administrator: vim"},
        {"  vim notes.md ", "  vim notes.md "},
        {"C:.exe", "C:.exe"},
        {"user@host: ~/src", "user@host: ~/src"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(title_from_program(c.title), c.shown) << c.title;
}

} // namespace
} // namespace tallowin::tab
