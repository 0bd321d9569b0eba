/*
 * Pins the limits and the exact refusal sentences of two text records, one listing secret names
 * and one listing apps with their scopes and methods. Small adapters flatten a read into one
 * string, a summary of the value or the error, so one table can hold accepted and refused texts
 * alike. A text may break several rules at once, so the expected sentence also fixes which check
 * comes first. The check for full method names is then tested on its own.
 */
#include "vortel-kernel/ice/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel::ice;

// Joins the names with commas in the order the reader returns them, so a table row checks both
// content and order.
std::string secrets_outcome(std::string_view text) {
    const auto names = read_secrets_record(text);
    return names ? fmt::format("{}", fmt::join(*names, ",")) : names.error();
}

std::string owner_outcome(std::string_view text) {
    const auto entries = read_owner_record(text);
    return entries ? fmt::format("{} entries", entries->size()) : entries.error();
}

// Builds a star line followed by `count` names. The zero padding keeps text order equal to number
// order (s002 before s010), so a long list can fail on its count and not on its order.
std::string secret_lines(int count) {
    std::string text = "*";
    for (int i = 0; i < count; ++i) text += fmt::format("\ns{:03}", i);
    return text;
}

TEST(SecretsRecord, NamesAreSortedLinesWithoutAFinalLineFeed) {
    constexpr std::string_view kNotName = "its secrets record names something that is not a secret name";
    constexpr std::string_view kOrder = "its secrets record is out of order or lists something twice";
    // The star sorts before letters and digits, so it is accepted first and refused after
    // `api-key`. A carriage return is not stripped, and `a\r` fails as a name. The 4162 letters
    // would also fail as a name, so their sentence shows that the length is checked earlier. The
    // limit of 4161 equals 1 + 64 * 65: a star, then 64 lines of a line feed and 64 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"api-key\nsmtp.password", "api-key,smtp.password"},
        {"api-key\nsmtp.password\n", "its secrets record has an empty line"},
        {"*\napi-key", "*,api-key"},
        {"api-key\n*", std::string(kOrder)},
        {"b\na", std::string(kOrder)},
        {"a\na", std::string(kOrder)},
        {"9key", "9key"},
        {"Api-key", std::string(kNotName)},
        {"-key", std::string(kNotName)},
        {"a b", std::string(kNotName)},
        {std::string(65, 'k'), std::string(kNotName)},
        {"", "its secrets record is empty"},
        {std::string(4162, 'k'), "its secrets record is longer than 4161 bytes"},
        {"a\r", std::string(kNotName)},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(secrets_outcome(text), outcome) << text;
    // The star does not count towards the 64 secrets: 64 names and the star give 65 entries, while
    // a 65th name is refused.
    EXPECT_EQ(read_secrets_record(secret_lines(64))->size(), 65U);
    EXPECT_EQ(secrets_outcome(secret_lines(65)), "its secrets record names more than 64 secrets");
}

TEST(OwnerRecord, EachLineIsAnAppOneOfItsScopesAndAMethod) {
    constexpr std::string_view kNotScope = "its owner record names a scope that is not one of its app's";
    constexpr std::string_view kNotApp = "its owner record names something that is not an app's name";
    constexpr std::string_view kNotThree = "its owner record has a line that is not an app, a scope and a method";
    // A scope must be the app's own name, a dot and something more, which is why `notes.` and
    // `notesx.read` both fail for `notes`. Two rows repeat a method under different scopes. With
    // the scopes in order the repeated method is reported, and with them reversed the order is
    // reported first. Two spaces in a row make an extra empty part, so that line no longer has
    // three.
    const std::pair<std::string, std::string> cases[] = {
        {"notes notes.read /a.Notes/Read", "1 entries"},
        {"notes notes.read /a.Notes/Read\nnotes notes.write /a.Notes/Write", "2 entries"},
        {"notes notes. /a.Notes/Read", std::string(kNotScope)},
        {"notes tasks.read /a.Notes/Read", std::string(kNotScope)},
        {"notes notesx.read /a.Notes/Read", std::string(kNotScope)},
        {"notes notes.read /a.Notes/Read\nnotes notes.write /a.Notes/Read",
         "its owner record lists one of an app's methods twice"},
        {"notes notes.write /a.Notes/Read\nnotes notes.read /a.Notes/Read",
         "its owner record is out of order or lists something twice"},
        {"notes  notes.read /a.Notes/Read", std::string(kNotThree)},
        {"notes notes.read", std::string(kNotThree)},
        {std::string(33, 'a') + " " + std::string(33, 'a') + ".r /a.B/C", std::string(kNotApp)},
        {"9notes 9notes.read /a.B/C", std::string(kNotApp)},
        {"notes notes.read a.B/c", "its owner record names something that is not a full method name"},
        {"notes notes.read /a.B/C\n", "its owner record has an empty line"},
        {"", "its owner record is empty"},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(owner_outcome(text), outcome) << text;

    std::string lines;
    // The line feed goes before each line but the first, because a final one would count as an
    // empty line. Three digits keep M000 to M256 in text order.
    for (int i = 0; i < 257; ++i) lines += fmt::format("{}app app.r /a.B/M{:03}", i == 0 ? "" : "\n", i);
    // Cutting at the last line feed drops the 257th line, which leaves exactly the accepted
    // maximum.
    EXPECT_EQ(owner_outcome(lines.substr(0, lines.rfind('\n'))), "256 entries");
    EXPECT_EQ(owner_outcome(lines), "its owner record has more than 256 lines");
    EXPECT_EQ(owner_outcome(std::string(32769, 'a')), "its owner record is longer than 32768 bytes");
}

TEST(OwnerRecord, FullMethodNamesAreSlashServiceSlashMethod) {
    const std::pair<std::string_view, bool> cases[] = {
        {"/a.b.C/D", true}, {"/Svc/_m1", true}, {"/a/b/c", false}, {"/a./B", false}, {"/a.b/", false},
        {"a.B/c", false},   {"//B", false},     {"/a..b/C", false}, {"/1a/B", false}, {"/a/1B", false},
        {"/a", false},      {"", false},
    };
    for (const auto& [text, full] : cases) EXPECT_EQ(is_full_method_name(text), full) << text;
    // The limit counts the whole name, slashes included: 1 + 197 + 2 is 200 characters and passes,
    // and one more letter makes 201 and fails.
    EXPECT_TRUE(is_full_method_name("/" + std::string(197, 'a') + "/B"));
    EXPECT_FALSE(is_full_method_name("/" + std::string(198, 'a') + "/B"));
}

} // namespace
