/*
 * Checks that saving a changed TOML document over its old text touches only the lines that
 * changed, leaving comments, order, spelling and line ends alone. Each case holds a text, an edit
 * and the exact text expected. One parameterized test parses the text, edits a copy of the result
 * and gives the text and both trees to render_over, which has to find the differences itself.
 */
#include "base/toml_keep.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table. `edit` changes the parsed values and never sees the text, so layout in
// `expected` can come only from the writer.
struct KeepCase {
    const char* name;
    const char* text;
    std::function<void(toml::table&)> edit;
    const char* expected;
};

// GoogleTest finds this by argument lookup, so it must stay in KeepCase's namespace. Without it a
// failing case would be printed as raw bytes and not by its name.
void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

// The key must exist and name a table, since a missing one gives a null pointer that is
// dereferenced here. The result refers into `doc`, so changes through it change the document.
toml::table& table_at(toml::table& doc, std::string_view key) { return *doc.get_as<toml::table>(key); }

// The rows are independent: each starts from its own text. Expected texts are compared byte for
// byte, so spaces before a comment, blank lines and the final newline all count.
const KeepCase kKeepCases[] = {
    {"a changed value is the only change, its comment kept",
     "# mine\n\n[app]\n# how wide\nfont_size = 14 # points\nlayout = \"rows\"   # the deck\n\n[daemon]\nz = 1\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("layout", "columns"); },
     "# mine\n\n[app]\n# how wide\nfont_size = 14 # points\nlayout = \"columns\"   # the deck\n\n[daemon]\nz = 1\n"},
    {"nothing changed leaves the text as it was", "b = 2\na = 1 # x\n[t]\n  k = 'v'\n", [](toml::table&) {},
     "b = 2\na = 1 # x\n[t]\n  k = 'v'\n"},
    {"a new key follows its table's last key, indented like it",
     "[app]\n  font_size = 14\n  # end of app\n\n[daemon]\nz = 1\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("accent", "#ff0000"); },
     "[app]\n  font_size = 14\n  accent = \"#ff0000\"\n  # end of app\n\n[daemon]\nz = 1\n"},
    {"a new key of an empty table follows its header", "[app]\n[daemon]\nz = 1\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("x", 1); }, "[app]\nx = 1\n[daemon]\nz = 1\n"},
    {"a first top-level key goes above the comments that head the first table",
     "# settings\n\n# the window\n[app]\nx = 1\n", [](toml::table& d) { d.insert_or_assign("theme", "midnight"); },
     "# settings\n\ntheme = \"midnight\"\n\n# the window\n[app]\nx = 1\n"},
    {"a top-level key follows the other top-level keys", "a = 1\n\n[app]\nx = 1\n",
     [](toml::table& d) { d.insert_or_assign("theme", "midnight"); }, "a = 1\ntheme = \"midnight\"\n\n[app]\nx = 1\n"},
    {"a removed key takes its line with it", "[ai]\nprovider = \"x\"\nopenai_api_key = \"sk\" # old\nmodel = \"m\"\n",
     [](toml::table& d) { table_at(d, "ai").erase("openai_api_key"); }, "[ai]\nprovider = \"x\"\nmodel = \"m\"\n"},
    {"a new table goes after its parent's sections, before the next table",
     "[ai]\nprovider = \"x\"\n\n# the Daemon\n[daemon]\nz = 1\n",
     [](toml::table& d) {
         // `roles` holds nothing but another table, so it gets no header of its own: the expected
         // text goes straight to `[ai.roles.main]`.
         table_at(d, "ai").insert_or_assign("roles", toml::table{{"main", toml::table{{"model", "m"}}}});
     },
     "[ai]\nprovider = \"x\"\n\n[ai.roles.main]\nmodel = \"m\"\n\n# the Daemon\n[daemon]\nz = 1\n"},
    {"a new top-level table goes at the end", "# mine\n[app]\nx = 1\n",
     [](toml::table& d) { d.insert_or_assign("machines", toml::table{{"auto_update", false}}); },
     "# mine\n[app]\nx = 1\n\n[machines]\nauto_update = false\n"},
    {"dotted keys stay dotted and gain a sibling", "[app]\nwin.width = 3 # cols\nother = true\n",
     [](toml::table& d) {
         // `win.width` under `[app]` parses as a table `win` inside `app`, though no header names
         // it. The edit works on that table.
         auto& win = *table_at(d, "app").get_as<toml::table>("win");
         win.insert_or_assign("width", 4);
         // The new key takes the dotted form of its sibling and stands right after it, before
         // `other`, not at the end of `[app]`.
         win.insert_or_assign("height", 2);
     },
     "[app]\nwin.width = 4 # cols\nwin.height = 2\nother = true\n"},
    {"a value over several lines is rewritten on one", "[app]\nlist = [\n  1, # one\n  2,\n]\nafter = 1\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("list", toml::array{3}); },
     "[app]\nlist = [ 3 ]\nafter = 1\n"},
    {"a key that needs quotes is quoted", "[app]\nx = 1\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("two words", "é"); },
     "[app]\nx = 1\n\"two words\" = \"é\"\n"},
    {"the file's line ends are kept", "# mine\r\n[app]\r\nx = 1\r\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("x", 2); }, "# mine\r\n[app]\r\nx = 2\r\n"},
    {"a value after wide characters is found where it starts", "[app]\n\"é\" = \"ü\" # ö\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("é", "ß"); }, "[app]\n\"é\" = \"ß\" # ö\n"},
    {"a table named only by a deeper header gets a header above it for its first key",
     "[ai.roles.main]\nmodel = \"m\"\n",
     [](toml::table& d) { table_at(d, "ai").insert_or_assign("provider", "p"); },
     "[ai]\nprovider = \"p\"\n\n[ai.roles.main]\nmodel = \"m\"\n"},
    {"a removed table takes its header and keys", "[app]\nx = 1\n[machines]\nauto_update = true\n[z]\ny = 2\n",
     [](toml::table& d) { d.erase("machines"); }, "[app]\nx = 1\n[z]\ny = 2\n"},
    {"an edited inline table keeps its order and its spelling", "[app]\npos = { y = 2, x = 0x1E } # where\n",
     [](toml::table& d) { table_at(d, "app").get_as<toml::table>("pos")->insert_or_assign("y", 5); },
     "[app]\npos = { y = 5, x = 0x1E } # where\n"},
    {"an inline table that gains and loses keys keeps the order of the rest",
     "pos = { 'y' = 2, x = { b = 1, a = 2 }, gone = true }\n",
     [](toml::table& d) {
         // Three changes meet on one line. `gone` disappears with its comma, `x` gains `c` after
         // its own last key, and `new` goes to the end, while `'y'` keeps its single quotes.
         auto& pos = table_at(d, "pos");
         pos.erase("gone");
         pos.insert_or_assign("new", 3);
         pos.get_as<toml::table>("x")->insert_or_assign("c", 4);
     },
     "pos = { 'y' = 2, x = { b = 1, a = 2, c = 4 }, new = 3 }\n"},
    {"a byte order mark stays, and a value on its line is found where it starts", "\xEF\xBB\xBFx = 1 # one\n[app]\ny = 1\n",
     [](toml::table& d) {
         // The mark takes three bytes ahead of `x`, so a position on the first line that ignored
         // them would cut into the wrong text. The second change, lines below, must not be
         // shifted.
         d.insert_or_assign("x", 2);
         table_at(d, "app").insert_or_assign("y", 3);
     },
     "\xEF\xBB\xBFx = 2 # one\n[app]\ny = 3\n"},
    // Shapes that once sent the whole file to the whole-document writer.
    {"the only table under a deeper header goes, and its parent stays as an empty table",
     "# roles\n[ai.roles.brain]\nmodel = \"m\" # mine\n",
     [](toml::table& d) { table_at(table_at(d, "ai"), "roles").erase("brain"); }, "# roles\n\n[ai.roles]\n"},
    {"the last key of a dotted table leaves it empty where it was", "[app]\n# size\nwin.width = 3\nother = true\n",
     [](toml::table& d) { table_at(table_at(d, "app"), "win").erase("width"); },
     "[app]\n# size\nwin = {}\nother = true\n"},
    {"the last entry of an inline table leaves it empty", "# where\npos = { x = 1 } # here\n",
     [](toml::table& d) { table_at(d, "pos").erase("x"); }, "# where\npos = {} # here\n"},
    {"a long array stays on its line", "# many\nids = [1]\n",
     [](toml::table& d) {
         // Forty numbers, 1000 to 1039, make the line far longer than usual, and it must still not
         // be broken up.
         toml::array ids;
         for (int i = 0; i < 40; ++i) ids.push_back(1000 + i);
         d.insert_or_assign("ids", std::move(ids));
     },
     "# many\nids = [ 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, "
     "1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, "
     "1034, 1035, 1036, 1037, 1038, 1039 ]\n"},
    {"an array of inline tables is rewritten on its line", "# hosts\nhosts = [{ name = \"a\" }, { name = \"b\" }]\n",
     [](toml::table& d) { d.get_as<toml::array>("hosts")->get_as<toml::table>(1)->insert_or_assign("name", "c"); },
     "# hosts\nhosts = [{ name = \"a\" }, { name = \"c\" }]\n"},
    {"a table known only through an array of tables gets its header above it",
     "# mine\n\n# places\n[[app.bookmarks]]\nname = \"home\" # first\n\n[[app.bookmarks]]\nname = \"work\"\n",
     [](toml::table& d) { table_at(d, "app").insert_or_assign("command_bar", false); },
     "# mine\n\n[app]\ncommand_bar = false\n\n# places\n[[app.bookmarks]]\nname = \"home\" # first\n\n"
     "[[app.bookmarks]]\nname = \"work\"\n"},
    {"a value in an array of tables changes on its own line",
     "[[hosts]]\nname = \"a\" # first\n\n# second\n[[hosts]]\nname = \"b\"\nport = 1\n",
     [](toml::table& d) {
         // Index 1 is the second `[[hosts]]`. The first element has a `name` too, so the writer
         // has to match elements by position and not by key alone.
         auto& second = *d.get_as<toml::array>("hosts")->get_as<toml::table>(1);
         second.insert_or_assign("name", "c");
         // A key new to this element follows `port`, its last key, and not the keys of the element
         // before.
         second.insert_or_assign("user", "me");
     },
     "[[hosts]]\nname = \"a\" # first\n\n# second\n[[hosts]]\nname = \"c\"\nport = 1\nuser = \"me\"\n"},
    {"each line keeps its own ending, and an added one ends as the line before it",
     "a = 1\r\nb = 2\nc = 3\r\n[t]\nx = 1\n",
     [](toml::table& d) {
         // `b` keeps its plain newline although the lines around it end in CRLF.
         d.insert_or_assign("b", 5);
         // `d` follows `c`, the last top-level key, and copies that line's CRLF, not the newline
         // of `b` or of the header below.
         d.insert_or_assign("d", 4);
     },
     "a = 1\r\nb = 5\nc = 3\r\nd = 4\r\n[t]\nx = 1\n"},
    {"names that need quotes stay quoted", "\"it's\" = 1 # mine\n[\"Bob's\"]\n'tab' = 2\n",
     [](toml::table& d) {
         // Keys are looked up by their meaning, without quotes or escapes, while the text keeps
         // the quotes it had.
         d.insert_or_assign("it's", 2);
         // The name holds a real tab, so the new line is written with double quotes and the tab as
         // the escape `\t`.
         table_at(d, "Bob's").insert_or_assign("new\tone", 3);
     },
     "\"it's\" = 2 # mine\n[\"Bob's\"]\n'tab' = 2\n\"new\\tone\" = 3\n"},
};

// Holds no state; it only ties the test body to its parameter type.
class KeepLayout : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepLayout, OnlyTheChangedLinesDiffer) {
    const KeepCase& c = GetParam();
    auto before = base::toml::parse(c.text);
    ASSERT_TRUE(before) << before.error().message;
    // A deep copy, so the edit leaves `before` as the true reading of the text. Editing `before`
    // itself would leave render_over no difference to find.
    toml::table after = *before;
    c.edit(after);
    auto text = base::toml::render_over(c.text, *before, after);
    // An empty result fails here, unlike in the generated test: all of these shapes must be
    // written in place.
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.expected) << c.name;
}

// Makes one test of each row, numbered by its place in the table, so inserting a row renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, KeepLayout, ::testing::ValuesIn(kKeepCases));

} // namespace
