/*
 * Pins down the exact sentences with which actor records are refused. The first test feeds single
 * lines to read_actor_line, the second whole records to read_actor_record, including the limits on
 * size, line length and number of lines. In both tables an empty second string means that the text
 * must be accepted.
 */
#include "vortel-kernel/ice/actor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel::ice;

constexpr std::string_view kLineUnreadable = "its actor record has a line it cannot read";
constexpr std::string_view kBadName = "its actor record names something that is not an actor's name";
constexpr std::string_view kBadSchema = "its actor record has a schema that is not 16 lowercase hex digits";

TEST(ActorRecord, EachLineIsOneOfThreeFormsWithItsOwnSentence) {
    // A line with two faults shows which is reported: with both "Ledger" and an upper-case schema,
    // the sentence is about the name. Names of 40 and 41 letters sit on either side of the length
    // limit, and a doubled or trailing space makes a line unreadable.
    const std::pair<std::string, std::string> cases[] = {
        {"expose kin ledger 00ff00ff00ff00ff", ""},
        {"peer here ledger 0123456789abcdef", ""},
        {"peer live lab-7 ledger 0123456789abcdef", ""},
        {"peer post lab-7 " + std::string(40, 'a') + " 0123456789abcdef", ""},
        {"peer push lab-7 ledger 0123456789abcdef", "its actor record reaches a peer some way other than live or post"},
        {"peer live -lab ledger 0123456789abcdef",
         "its actor record names a machine by something that is not a machine's label"},
        {"peer live Lab ledger 0123456789abcdef",
         "its actor record names a machine by something that is not a machine's label"},
        {"peer live lab-7 ledger", std::string(kLineUnreadable)},
        {"Peer here ledger 0123456789abcdef", std::string(kLineUnreadable)},
        {"expose world ledger 0123456789abcdef",
         "its actor record exposes a name to something other than prompt, kin or fabric"},
        {"expose kin Ledger 0123456789abcdef", std::string(kBadName)},
        {"expose kin 7ledger 0123456789abcdef", std::string(kBadName)},
        {"expose kin " + std::string(41, 'a') + " 0123456789abcdef", std::string(kBadName)},
        {"expose kin ledger 0123456789ABCDEF", std::string(kBadSchema)},
        {"expose kin ledger 0123456789abcde", std::string(kBadSchema)},
        {"expose kin Ledger 0123456789ABCDEF", std::string(kBadName)},
        {"expose  kin ledger 0123456789abcdef", std::string(kLineUnreadable)},
        {"expose kin ledger 0123456789abcdef ", std::string(kLineUnreadable)},
    };
    for (const auto& [line, refusal] : cases) {
        const auto read = read_actor_line(line);
        EXPECT_EQ(read ? "" : read.error(), refusal) << line;
    }
    // The line says nothing about whom a name is exposed to, so the expected value has Prompt in
    // that field.
    EXPECT_EQ(*read_actor_line("peer post lab-7 ledger 0123456789abcdef"),
              (ActorLine{ActorLine::Form::PeerThere, ActorLine::To::Prompt, ActorLine::How::Post, "lab-7", "ledger",
                         "0123456789abcdef"}));
}

TEST(ActorRecord, TheRecordHoldsItsLinesToItsLimitsInOrder) {
    std::string many;
    // Makes one line more than the limit. The numbers are padded to three digits so that the lines
    // are in text order; unpadded, a10 would sort before a9. At 33 bytes a line the record stays
    // well under 16384 bytes, so the count is what refuses it.
    for (int i = 0; i < 257; ++i)
        many += fmt::format("expose kin a{:03} 0123456789abcdef\n", i);
    // A record has no line feed at its end; one there is reported as an empty line.
    many.pop_back();
    // Cuts off the last line, a256, leaving exactly 256 lines from a000 to a255.
    std::string full = many.substr(0, many.rfind('\n'));
    // The line with 190 letters has 11 + 190 = 201 bytes, one past its limit. It also lacks a
    // schema, so the expected sentence shows that length is checked before form.
    const std::pair<std::string, std::string> cases[] = {
        {"", "its actor record is empty"},
        {std::string(16385, 'a'), "its actor record is longer than 16384 bytes"},
        {"expose kin ledger 0123456789abcdef\n", "its actor record has an empty line"},
        {"expose kin ledger 0123456789abcdef\n\npeer here x 0123456789abcdef", "its actor record has an empty line"},
        {"peer here x 0123456789abcdef\nexpose kin ledger 0123456789abcdef",
         "its actor record is out of order or lists something twice"},
        {"expose kin a 0123456789abcdef\nexpose kin a 0123456789abcdef",
         "its actor record is out of order or lists something twice"},
        {"expose kin a 0123456789abcdef\nexpose kin " + std::string(190, 'b'),
         "its actor record has a line longer than 200 bytes"},
        {"expose kin a 0123456789abcdef\nexpose world b 0123456789abcdef",
         "its actor record exposes a name to something other than prompt, kin or fabric"},
        {many, "its actor record has more than 256 lines"},
    };
    for (const auto& [record, refusal] : cases) {
        const auto read = read_actor_record(record);
        EXPECT_EQ(read ? "" : read.error(), refusal) << record.substr(0, 80);
    }
    const auto lines = read_actor_record(full);
    // Stops here on a refusal, since the checks below look inside the result.
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->size(), 256U);
    EXPECT_EQ(lines->back().name, "a255");
}

} // namespace
