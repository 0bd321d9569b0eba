/*
 * Makes a guest machine trap and checks the two notes left on its disk: `boot.note`, which carries
 * a trap count over to the next boot, and `boot.trap`, which tells what happened. The fixture
 * tests drive this through `exchange`, where a one-letter input picks how the guest behaves, and
 * then read the disk back. Other tests call `trap_note` directly to fix its wording and size
 * limits. The last ones cover the small parsers for digests, program names and console headers,
 * which need no machine.
 */
#include "zemlar-workload/trap_notes.hpp"

#include "answering_machine.hpp"
#include "log_records.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_http/wire.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/readers.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace zemlar_workload {
namespace {

std::vector<uint8_t> note_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The note's last section, as the trap record's frames give it.
std::string frames_section(const std::optional<TrapRecord>& trap) {
    if (!trap || trap->frames.empty()) return {};
    std::string out = "backtrace:\n";
    for (const auto& f : trap->frames)
        out += "  " + f + "\n";
    return out;
}

using TrapNotesTest = testing::AnsweringMachineTest;

TEST_F(TrapNotesTest, ATrapCountsOnFromTheNoteThePreviousBootLeft) {
    // `previous` is what the disk holds before the boot. The count goes on from a count line that
    // can be read, 3 to 4; a note that cannot be read or parsed starts it at 1; no note, or one
    // from a first boot, gives a note without a count line.
    struct Case {
        const char* name;
        std::optional<std::string> previous;
        bool fail_read;
        std::string note;
    } cases[] = {
        {"first trap ever", std::nullopt, false, "vortel-boot-note 1 trap\n"},
        {"after a trap of count 3", "vortel-boot-note 1 trap\ncount 3 lost 1\n", false,
         "vortel-boot-note 1 trap\ncount 4 lost 1\n"},
        {"after a first boot", "vortel-boot-note 1 first\n", false, "vortel-boot-note 1 trap\n"},
        {"after an unreadable note", "scribbles", false, "vortel-boot-note 1 trap\ncount 1 lost 1\n"},
        {"after a failed read", "vortel-boot-note 1 trap\n", true, "vortel-boot-note 1 trap\ncount 1 lost 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disk for each case, or the note written by one case would be the previous note of
        // the next.
        disk = std::make_shared<testing::NoteDisk>();
        if (c.previous) disk->put("boot.note", *c.previous);
        MachineInstance m = boot();
        // Set only after the boot, so that it is the read made while trapping that fails.
        disk->fail_reads = c.fail_read;
        auto out = m.exchange(note_bytes("t"), 0, 0, 0);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(disk->text("boot.note"), c.note);
        ASSERT_TRUE(m.trap);
        EXPECT_FALSE(m.trap->frames.empty());
        EXPECT_EQ(disk->text("boot.trap"), "trap: " + m.trap->message + "\nstderr:\ndying\n" + frames_section(m.trap));
    }
}

TEST_F(TrapNotesTest, ARefusedBootNoteStillLeavesTheTrapNote) {
    testing::LogRecords log("zemlar_workload::machine");
    disk->refused_key = "boot.note";
    MachineInstance m = boot();
    auto out = m.exchange(note_bytes("t"), 0, 0, 0);
    ASSERT_FALSE(out.result);
    // The guest's answer is the trap's, not the disk's.
    EXPECT_EQ(out.result.error().kind(), GuestError::Kind::Trapped);
    EXPECT_EQ(disk->text("boot.note"), "<none>");
    EXPECT_TRUE(disk->text("boot.trap").starts_with("trap: ")) << disk->text("boot.trap");
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, base::log::Level::Debug);
    EXPECT_EQ(lines[0].second, "a machine trapped and the note for its next boot could not be left error=\"" +
                                   KvError(KvError::Kind::QuotaExceeded).display() + "\"");
}

TEST_F(TrapNotesTest, NothingIsLeftWithoutATrapOrOnAMachineAlreadyDead) {
    MachineInstance m = boot();
    // Taken after the boot, so that what booting itself reads and writes is left out of the
    // comparison.
    const int reads = disk->reads;
    const int writes = disk->writes;
    ASSERT_TRUE(m.exchange({}, 0, 0, 0).result);
    // This input ends in an error without a trap, so it must leave the disk as untouched as the
    // successful exchange before it.
    ASSERT_FALSE(m.exchange(note_bytes("e"), 0, 0, 0).result);
    EXPECT_EQ(disk->reads, reads);
    EXPECT_EQ(disk->writes, writes);

    ASSERT_FALSE(m.exchange(note_bytes("t"), 0, 0, 0).result);
    const int after_trap = disk->writes;
    // Two writes for one trap, the boot note and the trap note. The later calls on the dead
    // machine fail without adding to them.
    EXPECT_EQ(after_trap, writes + 2);
    ASSERT_FALSE(m.exchange(note_bytes("t"), 0, 0, 0).result);
    ASSERT_FALSE(m.handle(machine_http::Request{"GET", "/", {}, {}}).result);
    EXPECT_EQ(disk->writes, after_trap);
}

TEST_F(TrapNotesTest, TheNoteKeepsTheEndOfWhatTheMachineSaid) {
    MachineInstance m = boot();
    ASSERT_FALSE(m.exchange(note_bytes("b"), 0, 0, 0).result);
    ASSERT_TRUE(m.trap);
    const std::string head = "trap: " + m.trap->message + "\n";
    const std::string frames = frames_section(m.trap);
    // The 9 is the 8 bytes of `stderr:` with its line feed plus the line feed that ends the
    // output. `room` is then what the output may fill: room - 1 times x and the final z. The head
    // and the frames are kept whole, and only the start of the output is given up.
    const size_t room = kTrapNoteBytes - head.size() - frames.size() - 9;
    EXPECT_EQ(disk->text("boot.trap"), head + "stderr:\n" + std::string(room - 1, 'x') + "z\n" + frames);
    EXPECT_EQ(disk->text("boot.trap").size(), kTrapNoteBytes);
}

TEST(TrapNoteText, IsMadeFromTheRecordTheOutputAndTheFrames) {
    const std::vector<uint8_t> none;
    EXPECT_EQ(trap_note(TrapRecord{"exchange: wasm trap: unreachable", {}}, none),
              "trap: exchange: wasm trap: unreachable\n");
    EXPECT_EQ(trap_note(std::nullopt, none), "trap: the machine stopped\n");

    const std::string long_frame(200, 'f');
    // Output that already ends in a line feed gets no second one, and a frame of 200 characters is
    // cut to 120.
    EXPECT_EQ(trap_note(TrapRecord{"m", {"inner", long_frame}}, note_bytes("said\n")),
              "trap: m\nstderr:\nsaid\nbacktrace:\n  inner\n  " + std::string(120, 'f') + "\n");

    // The title is cut to 512 characters.
    const std::string note = trap_note(TrapRecord{std::string(600, 'm'), {}}, none);
    EXPECT_EQ(note, "trap: " + std::string(512, 'm') + "\n");

    // Invalid UTF-8 is replaced, and the replacements still fit.
    std::vector<uint8_t> bad(10'000, 0xFF);
    const std::string replaced = trap_note(TrapRecord{"m", {}}, bad);
    // Each 0xFF becomes a three-byte replacement character, so 10,000 bytes would grow to 30,000:
    // the limit has to hold after the replacing. The cut falls between whole characters, which may
    // leave a few bytes of the limit unused.
    EXPECT_LE(replaced.size(), kTrapNoteBytes);
    EXPECT_GT(replaced.size(), kTrapNoteBytes - 4);
    EXPECT_TRUE(replaced.ends_with("\xEF\xBF\xBD\n"));
}

TEST(RequestReaders, DigestsAreSixtyFourHexDigitsOfEitherCase) {
    const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string upper = lower;
    for (char& c : upper)
        c = char(std::toupper(uint8_t(c)));
    const auto a = digest::from_hex(lower);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[0], 0x00);
    EXPECT_EQ((*a)[1], 0x11);
    EXPECT_EQ((*a)[31], 0xFF);
    EXPECT_EQ(digest::from_hex(upper), a);

    // One digit short, one too many, then texts of the right length with one wrong character. The
    // plus signs stand where a byte's first digit belongs, at 0 and at 30, where a number parser
    // that takes a sign would let them through.
    for (std::string bad : {lower.substr(1), lower + "0", "g" + lower.substr(1), " " + lower.substr(1),
                            "+" + lower.substr(1), lower.substr(0, 30) + "+" + lower.substr(31)})
        EXPECT_FALSE(digest::from_hex(bad)) << bad;
}

TEST(RequestReaders, AShortNameIsTheFirstArgumentsLastPart) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        {{"/usr/bin/tool", "x"}, "tool"},
        {{"tool"}, "tool"},
        {{"dir/"}, "?"},
        {{}, "?"},
        {{"a/" + std::string(70, 'n')}, std::string(64, 'n')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run::short_name(c.args), c.name);
    // Cut on characters, not bytes.
    std::string wide;
    for (int i = 0; i < 70; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(run::short_name(std::vector<std::string>{wide}), wide.substr(0, 128));
}

TEST(RequestReaders, AConsoleHeaderIsAPlainDecimalNumber) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(console::header_u64(Headers{{"X-Console-Cols", "80"}}, "x-console-cols"), 80u);
    // Blanks around the number and a leading plus are accepted. The largest 64-bit value is read,
    // and one more gives nothing instead of wrapping to 0.
    struct Case {
        std::string value;
        std::optional<uint64_t> read;
    } cases[] = {{" 80 ", 80},
                 {"+80", 80},
                 {"-1", {}},
                 {"0x50", {}},
                 {"80px", {}},
                 {"", {}},
                 {"+", {}},
                 {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                 {"18446744073709551616", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(console::header_u64(Headers{{"x-console-cols", c.value}}, "X-Console-Cols"), c.read) << c.value;
    // The first header of that name decides: its value is unreadable, and the later 80 is not used
    // instead.
    EXPECT_EQ(console::header_u64(Headers{{"x-console-cols", "wide"}, {"x-console-cols", "80"}}, "x-console-cols"),
              std::nullopt);
    EXPECT_EQ(console::header_u64(Headers{{"x-console-rows", "24"}}, "x-console-cols"), std::nullopt);
}

} // namespace
} // namespace zemlar_workload
