/*
 * Checks the short text note that records a kind of boot, a count and a lost flag. boot_note
 * writes it, read_boot_note parses it, and next_boot_count works out the next count from what was
 * stored. The limits on the count are kept by the writer and the reader, not by the step that
 * counts on.
 */
#include "vortel-kernel/ice/boot_note.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel::ice;

std::optional<BootNote> read_note(std::string_view text) {
    return read_boot_note(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(BootNote, TheWriterNormalisesTheCountAndAddsASecondLineOnlyWhenItSaysSomething) {
    // The second line is left out when it would say count 1 and lost 0, which the reader assumes
    // anyway. A count of 0 becomes 1 and so adds no line, 25000 is cut to 10000, and a count of 1
    // still gets its line when lost is set.
    const std::tuple<BootKind, std::uint32_t, bool, std::string> cases[] = {
        {BootKind::Trap, 1, false, "vortel-boot-note 1 trap\n"},
        {BootKind::Boot, 0, false, "vortel-boot-note 1 boot\n"},
        {BootKind::Reboot, 25000, false, "vortel-boot-note 1 reboot\ncount 10000 lost 0\n"},
        {BootKind::First, 1, true, "vortel-boot-note 1 first\ncount 1 lost 1\n"},
        {BootKind::Reboot, 4, false, "vortel-boot-note 1 reboot\ncount 4 lost 0\n"},
    };
    for (const auto& [kind, count, lost, text] : cases)
        EXPECT_EQ(boot_note(kind, count, lost), text) << text;
}

TEST(BootNote, TheReaderTakesWhatTheWriterWrites) {
    for (const auto kind : {BootKind::Boot, BootKind::First, BootKind::Reboot, BootKind::Trap})
        for (const std::uint32_t count : {1U, 2U, 10000U})
            for (const bool lost : {false, true})
                EXPECT_EQ(read_note(boot_note(kind, count, lost)), (BootNote{kind, count, lost}))
                    << boot_note(kind, count, lost);

    // A bad first line (wrong case, other version, no kind) means no note at all, while a bad
    // second line falls back to count 1 and not lost. The count 99999999999 doesn't fit in 32 bits
    // and falls back to 1, but 20000 fits and is cut to 10000.
    const std::pair<std::string, std::optional<BootNote>> cases[] = {
        {"  vortel-boot-note 1 trap \r\ncount +3 lost 1\r\n", BootNote{BootKind::Trap, 3, true}},
        {"vortel-boot-note 1 trap\ncount 0 lost 0\n", BootNote{BootKind::Trap, 1, false}},
        {"vortel-boot-note 1 trap\ncount 99999999999 lost true\n", BootNote{BootKind::Trap, 1, false}},
        {"vortel-boot-note 1 trap\ncount 20000\n", BootNote{BootKind::Trap, 10000, false}},
        {"vortel-boot-note 1 trap\nsomething else\n", BootNote{BootKind::Trap, 1, false}},
        {"vortel-boot-note 1 Trap\n", std::nullopt},
        {"vortel-boot-note 2 trap\n", std::nullopt},
        {"vortel-boot-note 1\n", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe garbage", std::nullopt},
    };
    for (const auto& [text, note] : cases)
        EXPECT_EQ(read_note(text), note) << text;
}

TEST(BootNote, TheNextCountGoesOnOnlyFromANoteOfTheSameKind) {
    struct Case {
        const char* what;
        StoredNote stored;
        BootKind kind;
        BootCount next;
    };
    // The same kind counts on and keeps its lost flag; another kind starts again at 1 without it.
    // Text that can't be read, or a failed read, gives 1 with lost set, whereas an empty store is
    // no loss.
    const Case cases[] = {
        {"three reboots and a reboot", {false, boot_note(BootKind::Reboot, 3, false)}, BootKind::Reboot, {4, false}},
        {"a trap and a reboot", {false, boot_note(BootKind::Trap, 5, true)}, BootKind::Reboot, {1, false}},
        {"garbage", {false, "hello"}, BootKind::Reboot, {1, true}},
        {"a failed read", {true, std::nullopt}, BootKind::Trap, {1, true}},
        {"nothing stored", {false, std::nullopt}, BootKind::First, {1, false}},
        // A normal boot's note is readable: the trap after it is not told of a loss.
        {"a boot and a trap", {false, boot_note(BootKind::Boot, 1, false)}, BootKind::Trap, {1, false}},
        {"a lost trap and a trap", {false, boot_note(BootKind::Trap, 1, true)}, BootKind::Trap, {2, true}},
        {"a capped count", {false, boot_note(BootKind::Trap, 10000, false)}, BootKind::Trap, {10001, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_boot_count(c.stored, c.kind), c.next) << c.what;
    // next_boot_count may go past the cap, since the writer brings 10001 back to 10000. A stored
    // count therefore stays at 10000 however many boots follow.
    EXPECT_EQ(boot_note(BootKind::Trap, 10001, false), boot_note(BootKind::Trap, 10000, false));
}

} // namespace
