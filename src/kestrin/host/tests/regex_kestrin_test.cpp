// The regex kestrin: its pattern engine built natively against the case
// table's answers from node's RegExp, and the program as shipped, run on the
// runtime with a fake tile around it, matching a subset of the same cases.
#include "kestrin/host/tests/guest_tile.hpp"

#include "regex/engine.h"

#include "base/files.hpp"
#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

namespace kestrin_host_test {
namespace {

using RegexSpan = std::optional<std::pair<int, int>>;
using RegexMatches = std::vector<std::vector<RegexSpan>>; // per match, per group

// UTF-16 never needs more units than UTF-8 has bytes, so the buffer is large enough for any text,
// and the spare unit keeps it from being empty. It is then cut to the count the call returns.
std::u16string regex_units(std::string_view s) {
    std::u16string out(s.size() + 1, u'\0');
    const unsigned n = rx_utf16(s.data(), unsigned(s.size()), reinterpret_cast<unsigned short*>(out.data()),
                                unsigned(out.size()), nullptr);
    out.resize(n);
    return out;
}

// Only i, m and s are passed on, so "im" gives RX_IGNORE_CASE | RX_MULTILINE. Other letters are
// ignored without an error.
int regex_flags(std::string_view f) {
    return (f.contains('i') ? RX_IGNORE_CASE : 0) | (f.contains('m') ? RX_MULTILINE : 0) |
           (f.contains('s') ? RX_DOT_ALL : 0);
}

// A pattern compiled natively in its own arena.
struct RegexCompiled {
    // The program is built inside this buffer, so `prog` may be used only while this object lives.
    std::vector<unsigned char> arena = std::vector<unsigned char>(256 * 1024);
    const rx_prog* prog = nullptr;
    std::string why;
    RegexCompiled(std::string_view pattern, int flags) {
        const std::u16string units = regex_units(pattern);
        const char* sentence = nullptr;
        // A refused pattern gives a null program and a sentence for the user. The sentence is
        // copied into `why`, which stays empty when the pattern is accepted.
        prog = rx_compile(reinterpret_cast<const unsigned short*>(units.data()), unsigned(units.size()), flags,
                          arena.data(), unsigned(arena.size()), &sentence);
        if (sentence) why = sentence;
    }
    // Every match of a global search, or nothing when the budget ran out; in
    // slices of `slice` steps when given, as the kestrin spreads it over frames.
    std::optional<RegexMatches> all(std::string_view text, unsigned long steps = 100'000,
                                    unsigned long slice = 0) const {
        const std::u16string units = regex_units(text);
        const auto* u = reinterpret_cast<const unsigned short*>(units.data());
        std::vector<unsigned char> work(1 << 20);
        // Two ints for each group, its start and its end; group 0 is the whole match. `prog` has
        // to be non-null from here on, so callers check it or use a pattern known to compile.
        std::vector<int> caps(2 * rx_groups(prog));
        RegexMatches found;
        // Captures nothing, so that it converts to the plain function pointer the C interface
        // takes; the list to fill comes in through `ctx`. Returning 1 lets the search go on to the
        // next match.
        const auto each = [](void* ctx, const int* c, unsigned groups) {
            auto& out = *static_cast<RegexMatches*>(ctx);
            auto& m = out.emplace_back();
            // A negative start marks a group that took no part in the match. With two groups and c
            // = {0, 2, -1, -1}, the row becomes (0, 2) and an unset span, which differs from an
            // empty match such as (2, 2).
            for (unsigned g = 0; g < groups; ++g)
                m.push_back(c[2 * g] < 0 ? RegexSpan{} : RegexSpan{{c[2 * g], c[2 * g + 1]}});
            return 1;
        };
        // Starts as paused so that the sliced loop below runs at least once.
        int r = RX_PAUSED;
        if (!slice) {
            rx_budget budget{steps, work.data(), unsigned(work.size())};
            r = rx_match_all(prog, u, unsigned(units.size()), caps.data(), &budget, each, &found);
        } else {
            // `search` carries the position and what is left of `steps` from one slice to the
            // next, so it is set up once, outside the loop. Matches from all slices gather in the
            // same `found`.
            rx_search search;
            rx_search_init(&search, work.data(), unsigned(work.size()), steps);
            while (r == RX_PAUSED)
                r = rx_search_run(prog, u, unsigned(units.size()), &search, slice, caps.data(), each, &found);
        }
        // Matches found before the budget ran out are dropped, so a caller can't take a part of
        // the answer for the whole.
        if (r == RX_STOPPED) return std::nullopt;
        return found;
    }
    // Goes through the groups in order and compares names as UTF-16, the form the engine holds
    // them in. Groups without a name give a null pointer and are passed over.
    [[nodiscard]] std::optional<unsigned> group_named(std::string_view name) const {
        for (unsigned g = 0; g < rx_groups(prog); ++g) {
            unsigned n = 0;
            const unsigned short* units = rx_group_name(prog, g, &n);
            if (units && std::u16string_view(reinterpret_cast<const char16_t*>(units), n) == regex_units(name)) return g;
        }
        return std::nullopt;
    }
};

// The answers write a span as [start, end], and null for a group that took no part, which becomes
// an unset span here.
RegexSpan regex_span_of(const base::json::Value& v) {
    const auto* pair = v.as_array();
    if (!pair) return std::nullopt;
    return std::pair{int(*(*pair)[0].as_i64()), int(*(*pair)[1].as_i64())};
}

// A file that is missing or doesn't parse is reported as a failure but still gives a null value,
// so the table comes out empty instead of the reader stopping halfway.
base::json::Value regex_json_file(const char* path) {
    auto text = base::read_file(path);
    EXPECT_TRUE(text) << path;
    auto v = base::json::parse(text ? *text : "null");
    EXPECT_TRUE(v) << path;
    return v ? *v : base::json::Value{};
}

// The case table and node's answers for it, side by side.
struct RegexCase {
    // `answer` points into the table's `answers`, so a row can be used only while its RegexTable
    // is alive and unmoved.
    std::string pattern, flags;
    std::vector<std::string> samples;
    const base::json::Value* answer;
};
struct RegexTable {
    // Both files are read by these initialisers, before the constructor body pairs them up by
    // position.
    base::json::Value cases = regex_json_file(TALLOWIN_REGEX_CASES);
    base::json::Value answers = regex_json_file(TALLOWIN_REGEX_EXPECTED);
    std::vector<RegexCase> rows;
    RegexTable() {
        const auto* c = cases.as_array();
        const auto* a = answers.as_array();
        // If the two lists differ in length, their rows can't be paired. The table then stays
        // empty, and the size check at the start of each test that uses it fails.
        if (!c || !a || c->size() != a->size()) return;
        for (std::size_t i = 0; i < c->size(); ++i) {
            // "p" and "s" have to be present in a case, while "f" may be left out and then means
            // no flags.
            RegexCase row{*(*c)[i].find("p")->as_string(), "", {}, &(*a)[i]};
            if (const auto* f = (*c)[i].find("f")) row.flags = *f->as_string();
            for (const auto& s : *(*c)[i].find("s")->as_array()) row.samples.push_back(*s.as_string());
            rows.push_back(std::move(row));
        }
    }
    [[nodiscard]] const RegexCase* find(std::string_view pattern, std::string_view flags = "") const {
        for (const auto& r : rows)
            if (r.pattern == pattern && r.flags == flags) return &r;
        return nullptr;
    }
};

// For each pattern, either both sides refuse it, or every sample must give the same number of
// matches, with the same span for every group, by number and by name.
TEST(RegexEngine, MatchesAsJavaScriptDoesForEveryCaseOfTheTable) {
    const RegexTable table;
    ASSERT_GT(table.rows.size(), 100U);
    for (const RegexCase& row : table.rows) {
        SCOPED_TRACE(fmt::format("/{}/{}", row.pattern, row.flags));
        const RegexCompiled re(row.pattern, regex_flags(row.flags));
        // Only the refusal has to agree. The engine words its own sentences, so the text isn't
        // compared with node's.
        if (row.answer->find("error")) {
            EXPECT_EQ(re.prog, nullptr);
            EXPECT_FALSE(re.why.empty());
            continue;
        }
        ASSERT_NE(re.prog, nullptr) << re.why;
        // "lines" has one list of matches for each sample, in the samples' order.
        const auto& lines = *row.answer->find("lines")->as_array();
        for (std::size_t s = 0; s < row.samples.size(); ++s) {
            SCOPED_TRACE(row.samples[s]);
            const auto got = re.all(row.samples[s]);
            ASSERT_TRUE(got.has_value());
            // Searched a few steps at a time, it finds the same.
            EXPECT_EQ(re.all(row.samples[s], 100'000, 3), got);
            const auto& want = *lines[s].as_array();
            ASSERT_EQ(got->size(), want.size());
            for (std::size_t m = 0; m < want.size(); ++m) {
                const auto& spans = *want[m].find("i")->as_array();
                ASSERT_EQ((*got)[m].size(), spans.size()) << "match " << m;
                for (std::size_t g = 0; g < spans.size(); ++g)
                    EXPECT_EQ((*got)[m][g], regex_span_of(spans[g])) << "match " << m << ", group " << g;
                // Names are turned into group numbers through the compiled program, which checks
                // the engine's naming as well as its spans.
                for (const auto& [name, span] : *want[m].find("n")->as_object()) {
                    const auto g = re.group_named(name);
                    ASSERT_TRUE(g.has_value()) << name;
                    EXPECT_EQ((*got)[m][*g], regex_span_of(span)) << name;
                }
            }
        }
    }
}

TEST(RegexEngine, RefusesLookbehindAndRepeatCountsOverAThousand) {
    struct Case {
        std::string_view pattern, why; // empty why: accepted
    };
    const std::vector<Case> cases{
        {"(?<=a)b", "Lookbehind, (?<= or (?<!, isn't supported here; only lookahead is."},
        {"(?<!a)b", "Lookbehind, (?<= or (?<!, isn't supported here; only lookahead is."},
        {"a{1001}", "A repeat count can be at most 1000."},
        {"a{2,1001}", "A repeat count can be at most 1000."},
        {"(?:ab){1001,}", "A repeat count can be at most 1000."},
        {"a{1000}", ""},
        {"a{0,1000}?", ""},
        {"a{1001", ""}, // not a repeat: a brace that stands for itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const RegexCompiled re(c.pattern, 0);
        EXPECT_EQ(re.why, c.why);
        // A pattern is refused exactly when there is a sentence, so neither may come without the
        // other.
        EXPECT_EQ(re.prog == nullptr, !c.why.empty());
    }
    // One letter more than the count: the first match takes 0 to 1000, and the single letter left
    // over can't make a second.
    const RegexCompiled thousand("a{1000}", 0);
    const auto got = thousand.all(std::string(1001, 'a'));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1U);
    EXPECT_EQ((*got)[0][0], RegexSpan({0, 1000}));
}

TEST(RegexEngine, StopsACatastrophicPatternWithinItsBudgetAndNothingElse) {
    // The nested repeats can split a run of n letters in 2^(n-1) ways, and without a b each one
    // fails. Thirty letters give over 500 million ways, far past 100'000 steps; eight give only
    // 128 from the first letter.
    const RegexCompiled re("(a+)+b", 0);
    ASSERT_NE(re.prog, nullptr);
    EXPECT_FALSE(re.all(std::string(30, 'a')).has_value());
    // The same line with its b matches well within the budget, as do short ones.
    const auto fine = re.all(std::string(30, 'a') + "b");
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->size(), 1U);
    EXPECT_TRUE(re.all(std::string(8, 'a')).has_value());
    // Slices of the budget stop it all the same.
    EXPECT_FALSE(re.all(std::string(30, 'a'), 100'000, 7'000).has_value());
    // A budget of one step stops even a plain search; no budget at all stops at once.
    const RegexCompiled plain("x", 0);
    EXPECT_FALSE(plain.all("abc", 1).has_value());
    EXPECT_FALSE(plain.all("abc", 0).has_value());
}

// ---- the program as shipped

constexpr double kRegexNow = 1'700'000'000'000.0;

std::vector<std::string> regex_keys(const GuestTile& g, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& [k, v] : g.tile().kv)
        if (k.starts_with(prefix)) out.push_back(k);
    return out;
}
// A missing key and a value that doesn't parse both give a null value, which has no fields and
// isn't an object.
base::json::Value regex_entry(const GuestTile& g, const std::string& key) {
    const auto it = g.tile().kv.find(key);
    if (it == g.tile().kv.end()) return {};
    auto v = base::json::parse(it->second);
    return v ? *v : base::json::Value{};
}
std::vector<std::string> regex_fields(const base::json::Value& v) {
    std::vector<std::string> out;
    if (const auto* o = v.as_object())
        for (const auto& [k, x] : *o) out.push_back(k);
    // Sorted so that the comparison doesn't depend on the order in which the guest wrote the
    // fields.
    std::ranges::sort(out);
    return out;
}
// Draws until no line is still being tried (every frame's work is bounded);
// a change written in one frame shows in the next.
void regex_settle(GuestTile& g) {
    // At least two frames are drawn, because the first may still show what was there before a
    // change. An ASSERT in a helper like this returns only from the helper, so the calling test
    // records the failure and goes on.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(g.frame(), std::nullopt);
        if (i > 0 && !g.drew("Trying")) return;
    }
    FAIL() << "still trying after 100 frames";
}
void regex_answer(GuestTile& g, std::string_view text) {
    // The prompt has to be open already, which takes a frame after the press that asks for it; the
    // callers draw that frame. The newest prompt is the one answered.
    ASSERT_FALSE(g.tile().prompts.empty());
    ASSERT_EQ(g.answer_prompt(g.tile().prompts.back().id, true, text), std::nullopt);
    regex_settle(g);
}
// Compares the whole text of a drawn item, so "ab" isn't found inside a longer line, as it could
// be with drew().
bool regex_drew_exactly(const GuestTile& g, std::string_view text) {
    return std::ranges::any_of(g.tile().drawn, [&](const DrawnText& d) { return d.text == text; });
}
// Gives a JSON string with its quotes and escapes, so patterns full of backslashes can be put
// straight into the entries below.
std::string regex_quoted(std::string_view s) {
    std::string out;
    base::json::append_string(out, s);
    return out;
}
// A room holding a pattern and lines s:l0, s:l1, ...
FakeTile regex_room(std::string_view pattern, std::string_view flags, const std::vector<std::string>& samples) {
    FakeTile tile;
    // With "seeded" present the program doesn't offer its example, so the room holds just the
    // pattern and lines given here.
    tile.kv["seeded"] = R"({"at":1})";
    // Flags are stored as 0 or 1, not as true and false.
    tile.kv["pattern"] = fmt::format(R"({{"p":{},"i":{},"m":{},"s":{}}})", regex_quoted(pattern), int(flags.contains('i')),
                                     int(flags.contains('m')), int(flags.contains('s')));
    for (std::size_t i = 0; i < samples.size(); ++i)
        tile.kv[fmt::format("s:l{}", i)] = fmt::format(R"({{"t":{},"c":{}}})", regex_quoted(samples[i]), i + 1);
    return tile;
}

TEST(RegexProgram, OffersTheExampleOnceAndWritesItsEntries) {
    GuestTile g("regex", std::nullopt, kRegexNow);
    ASSERT_TRUE(g.started()) << g.start_error();
    regex_settle(g);
    EXPECT_EQ(regex_fields(regex_entry(g, "pattern")), (std::vector<std::string>{"i", "m", "p", "s"}));
    EXPECT_EQ(regex_fields(regex_entry(g, "seeded")), std::vector<std::string>{"at"});
    EXPECT_NEAR(*regex_entry(g, "seeded").find("at")->as_f64(), kRegexNow, 1000);
    // Line keys are made by the guest, so they are found by prefix and checked for length: "s:"
    // and eight more characters.
    const auto lines = regex_keys(g, "s:");
    ASSERT_EQ(lines.size(), 3U);
    for (const auto& k : lines) {
        EXPECT_EQ(k.size(), 10U) << k;
        EXPECT_EQ(regex_fields(regex_entry(g, k)), (std::vector<std::string>{"c", "t"}));
    }
    // One message for each entry written: the pattern, "seeded" and the three lines.
    EXPECT_EQ(g.tile().published.size(), 5U);
    EXPECT_TRUE(g.drew("2 of 3 lines match"));

    // A room that was offered it once is never offered it again.
    FakeTile emptied;
    emptied.kv["seeded"] = R"({"at":1})";
    GuestTile again("regex", std::nullopt, kRegexNow, emptied);
    ASSERT_TRUE(again.started());
    regex_settle(again);
    // Only the "seeded" entry it started with: the guest wrote nothing of its own.
    EXPECT_EQ(again.tile().kv.size(), 1U);
    EXPECT_TRUE(again.drew("Write a pattern to try it on these lines."));

    // A pattern written: p as typed, the flags kept, u and o added.
    ASSERT_EQ(g.press(200, 27), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    regex_answer(g, "\\d{4}");
    auto v = regex_entry(g, "pattern");
    ASSERT_TRUE(v.is_object()) << g.tile().kv["pattern"];
    EXPECT_EQ(regex_fields(v), (std::vector<std::string>{"i", "m", "o", "p", "s", "u"}));
    EXPECT_EQ(*v.find("p")->as_string(), "\\d{4}");
    ASSERT_TRUE(g.press_text("Ignore case"));
    regex_settle(g);
    // Pressing the flag rewrites the entry with the pattern text unchanged.
    EXPECT_EQ(*regex_entry(g, "pattern").find("i")->as_f64(), 1);
    EXPECT_EQ(*regex_entry(g, "pattern").find("p")->as_string(), "\\d{4}");

    // A line kept exactly, spaces and all, last.
    ASSERT_TRUE(g.press_text("Add line"));
    ASSERT_EQ(g.frame(), std::nullopt);
    regex_answer(g, "  Week 2026-W01, day 7  ");
    const auto after = regex_keys(g, "s:");
    ASSERT_EQ(after.size(), 4U);
    std::string added;
    // The new line's key can't be known beforehand, so it is found as the one that wasn't there
    // earlier.
    for (const auto& k : after)
        if (std::ranges::find(lines, k) == lines.end()) added = k;
    ASSERT_FALSE(added.empty());
    v = regex_entry(g, added);
    EXPECT_EQ(*v.find("t")->as_string(), "  Week 2026-W01, day 7  ");
    EXPECT_EQ(regex_fields(v), (std::vector<std::string>{"c", "o", "t", "u"}));
    EXPECT_TRUE(g.drew("3 of 4 lines match"));
}

TEST(RegexProgram, RefusesWhatItCannotKeepAndLosesNothing) {
    // Each limit is tried from both sides: 500 characters for a pattern, 1000 for a line and 60
    // lines in a room. `lines` is how many there are before the answer, so 59 leaves room for one
    // more and 60 for none.
    struct Case {
        std::string_view name, button;
        int lines;
        std::string answer, refusal;
    };
    const std::vector<Case> cases{
        {"a 500-character pattern", "", 1, std::string(500, 'p'), ""},
        {"a 501-character pattern", "", 1, std::string(501, 'p'), "That's too much to keep in one entry."},
        {"a 1000-character line", "Add line", 1, std::string(1000, 'l'), ""},
        {"a 1001-character line", "Add line", 1, std::string(1001, 'l'), "That's too much to keep in one entry."},
        {"a 60th line", "Add line", 59, "one more", ""},
        {"a 61st line", "Add line", 60, "one too many", "This mini-app can't keep any more here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = GuestTile("regex", std::nullopt, kRegexNow,
                           regex_room("x", "", std::vector<std::string>(std::size_t(c.lines), "a line")));
        ASSERT_TRUE(g.started()) << g.start_error();
        regex_settle(g);
        // Copied once the room has settled, so that any later difference comes from the answer.
        const auto before = g.tile().kv;
        // An empty button name stands for the pattern field, which is pressed by position.
        if (c.button.empty()) {
            ASSERT_EQ(g.press(200, 27), std::nullopt);
        } else {
            ASSERT_TRUE(g.press_text(c.button));
        }
        ASSERT_EQ(g.frame(), std::nullopt);
        regex_answer(g, c.answer);
        // An accepted answer changes the room and sends exactly one message. A refused one must do
        // neither, so the other tiles never hear of it.
        if (c.refusal.empty()) {
            EXPECT_NE(g.tile().kv, before);
            EXPECT_EQ(g.tile().published.size(), 1U);
            continue;
        }
        EXPECT_TRUE(g.drew(c.refusal));
        EXPECT_EQ(g.tile().kv, before);
        EXPECT_TRUE(g.tile().published.empty());
    }
}

// What the details panel lists for a line, in drawing order, from node's answer.
std::vector<std::string> regex_details(const RegexCase& row, std::size_t sample) {
    // Compiled only to ask for the groups' names. The spans come from node's answer, so the panel
    // isn't checked against the engine it runs on.
    const RegexCompiled re(row.pattern, regex_flags(row.flags));
    const std::u16string units = regex_units(row.samples[sample]);
    const auto& matches = *(*row.answer->find("lines")->as_array())[sample].as_array();
    std::vector<std::string> out;
    const auto utf8 = [&](int from, int to) {
        std::string s;
        // ASCII cases only; control characters show as spaces.
        for (char16_t u : units.substr(std::size_t(from), std::size_t(to - from))) s += u < 0x20 ? ' ' : char(u);
        return s;
    };
    // The panel stops at three matches and ten groups of each. For (?<y>\d)(b)? on "a7" the list
    // is: #1 at 1, "7", y, "7", $2, unset. Group 0 is labelled with the match's number and start,
    // named groups by name and the others by number.
    for (std::size_t m = 0; m < std::min<std::size_t>(matches.size(), 3); ++m) {
        const auto& spans = *matches[m].find("i")->as_array();
        for (std::size_t g = 0; g < std::min<std::size_t>(spans.size(), 10); ++g) {
            const RegexSpan span = regex_span_of(spans[g]);
            unsigned n = 0;
            const unsigned short* name = rx_group_name(re.prog, unsigned(g), &n);
            if (g == 0) out.push_back(fmt::format("#{} at {}", m + 1, span->first));
            else if (name) out.push_back(std::string(name, name + n));
            else out.push_back(fmt::format("${}", g));
            out.push_back(span ? fmt::format("\"{}\"", utf8(span->first, span->second)) : "unset");
        }
    }
    // Five matches end the list with "and 2 more"; exactly three add nothing.
    if (matches.size() > 3) out.push_back(fmt::format("and {} more", matches.size() - 3));
    return out;
}

// Lets the caller leave out samples that the plain narrowing to char in regex_details can't show.
// The cast matters because char may be signed, which would make every character pass.
bool regex_ascii(const std::vector<std::string>& samples) {
    return std::ranges::all_of(samples, [](const std::string& t) {
        return std::ranges::all_of(t, [](char c) { return (unsigned char)c < 0x80; });
    });
}

// Every case of the table in one tile, the room changed under it from case
// to case: each line's count of matches, and for the first line (the chosen
// one) what the panel lists, as node's answers have them.
TEST(RegexProgram, MatchesTheCasesOfTheTableInTheGuestAsNodeDoes) {
    const RegexTable table;
    ASSERT_GT(table.rows.size(), 100U);
    // One guest serves the whole table, so this also shows that nothing from one case lingers into
    // the next.
    auto g = GuestTile("regex", std::nullopt, kRegexNow, regex_room("x", "", {"x"}));
    ASSERT_TRUE(g.started()) << g.start_error();
    regex_settle(g);
    // `stamp` gives each new pattern entry a larger "u" than the one before.
    int stamp = 10, listed_cases = 0;
    for (const RegexCase& row : table.rows) {
        SCOPED_TRACE(fmt::format("/{}/{}", row.pattern, row.flags));
        // A case with fewer samples than the last would otherwise keep some of the old lines.
        std::erase_if(g.tile().kv, [](const auto& kv) { return kv.first.starts_with("s:"); });
        // Only the first six samples are put in the room; the native test above goes through all
        // of them.
        const std::size_t shown = std::min<std::size_t>(row.samples.size(), 6);
        for (std::size_t i = 0; i < shown; ++i)
            g.tile().kv[fmt::format("s:l{}", i)] = fmt::format(R"({{"t":{},"c":{}}})", regex_quoted(row.samples[i]), i);
        const std::string value =
            fmt::format(R"({{"p":{},"i":{},"m":{},"s":{},"u":{}}})", regex_quoted(row.pattern), int(row.flags.contains('i')),
                        int(row.flags.contains('m')), int(row.flags.contains('s')), stamp++);
        // The lines were changed straight in the store, but the pattern arrives as a message from
        // the room, which is how the guest learns of the change.
        ASSERT_EQ(g.realtime(1, fmt::format(R"({{"op":"put","id":"pattern","v":{}}})", value)), std::nullopt);
        regex_settle(g);
        std::vector<std::pair<double, std::string>> statuses;
        // Positions between 74 and 306 hold the list of lines and those below 306 the details
        // panel. The limits keep the panel's text and the summary out of the statuses, and sorting
        // by height puts them in line order.
        for (const auto& d : g.tile().drawn)
            if (d.y > 74 && d.y < 306 && (d.text == "no match" || d.text.ends_with(" match") || d.text.ends_with(" matches")))
                statuses.emplace_back(d.y, d.text);
        std::ranges::sort(statuses);
        // A refused pattern must leave every line without a status and the room without a summary,
        // rather than showing zero matches.
        if (row.answer->find("error")) {
            EXPECT_TRUE(statuses.empty());
            EXPECT_FALSE(g.drew(" lines match") || g.drew(" line matches"));
            continue;
        }
        std::vector<std::string> got, want;
        for (const auto& [y, text] : statuses) got.push_back(text);
        for (std::size_t i = 0; i < shown; ++i) {
            const std::size_t n = (*row.answer->find("lines")->as_array())[i].as_array()->size();
            want.push_back(n == 0 ? "no match" : n == 1 ? "1 match" : fmt::format("{} matches", n));
        }
        EXPECT_EQ(got, want);
        const bool first_matches = want[0] != "no match";
        // Without a match the panel has no details to compare, and regex_details can't spell out
        // samples that aren't ASCII.
        if (!first_matches || !regex_ascii(row.samples)) continue;
        std::vector<std::string> listed;
        // Taken in drawing order and not sorted, since regex_details lists label and value in that
        // same order.
        for (const auto& d : g.tile().drawn)
            if (d.y > 306) listed.push_back(d.text);
        EXPECT_EQ(listed, regex_details(row, 0));
        ++listed_cases;
    }
    // Keeps the skips above from leaving the panel checked in only a few cases, or none.
    EXPECT_GT(listed_cases, 50);
}

TEST(RegexProgram, StopsOnlyTheLineThatTakesTooLong) {
    auto g = GuestTile("regex", std::nullopt, kRegexNow,
                       regex_room("(a+)+b", "", {"aab", std::string(30, 'a'), "xyz", std::string(30, 'a') + "b"}));
    ASSERT_TRUE(g.started()) << g.start_error();
    regex_settle(g);
    const DrawnText* stopped = g.find_drawn("Stopped: this pattern takes too long on this line");
    ASSERT_NE(stopped, nullptr);
    const DrawnText* long_line = g.find_drawn(std::string(30, 'a'));
    ASSERT_NE(long_line, nullptr);
    // The notice has to sit just under the line it speaks of, less than 38 below it, and not
    // beside another one.
    EXPECT_GT(stopped->y, long_line->y);
    EXPECT_LT(stopped->y - long_line->y, 38);
    int matched = 0;
    for (const auto& d : g.tile().drawn) matched += d.text == "1 match";
    EXPECT_EQ(matched, 2);
    EXPECT_TRUE(regex_drew_exactly(g, "no match"));
    EXPECT_TRUE(g.drew("2 of 4 lines match"));
}

TEST(RegexProgram, ShowsWhatIsWrongWithAPatternAndChangesNothingElse) {
    struct Case {
        std::string pattern;
        std::string_view sentence;
    };
    const std::vector<Case> cases{
        {std::string(65, '(') + std::string(65, ')'), "This pattern nests its groups too deeply."},
        {"(", "A group is opened with ( but never closed."},
        {"[z-a]", "A range in [ ] runs backwards, like z-a."},
        {"a**", "A *, +, ? or {} has nothing before it to repeat."},
        {"(?<=a)b", "Lookbehind, (?<= or (?<!, isn't supported here; only lookahead is."},
        {"(?<!a)b", "Lookbehind, (?<= or (?<!, isn't supported here; only lookahead is."},
        {"a{1001}", "A repeat count can be at most 1000."},
        {"a{2,1001}", "A repeat count can be at most 1000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto g = GuestTile("regex", std::nullopt, kRegexNow, regex_room(c.pattern, "", {"ab", "ba"}));
        ASSERT_TRUE(g.started()) << g.start_error();
        // Taken before the first frame, as showing an error mustn't write anything, not even while
        // the room settles.
        const auto before = g.tile().kv;
        regex_settle(g);
        // The first case has 65 nested groups, one more than the 64 accepted below. The lines stay
        // on screen without a status, so the sentence is the only thing that tells of the pattern.
        EXPECT_TRUE(regex_drew_exactly(g, c.sentence));
        EXPECT_TRUE(regex_drew_exactly(g, "ab") && regex_drew_exactly(g, "ba"));
        EXPECT_FALSE(regex_drew_exactly(g, "no match") || regex_drew_exactly(g, "1 match") || g.drew("Trying"));
        EXPECT_EQ(g.tile().kv, before);
        EXPECT_TRUE(g.tile().published.empty());
    }
    // The largest counts and the deepest nesting it takes still run in the guest.
    for (const std::string& pattern : {std::string("a{1000}"), std::string(64, '(') + "a{1000}" + std::string(64, ')')}) {
        // The text is exactly as long as the count, so there is a match only if all thousand
        // repeats run in the guest.
        auto g = GuestTile("regex", std::nullopt, kRegexNow, regex_room(pattern, "", {std::string(1000, 'a')}));
        ASSERT_TRUE(g.started());
        regex_settle(g);
        EXPECT_TRUE(regex_drew_exactly(g, "1 match")) << pattern;
    }
}

TEST(RegexProgram, APatternChangedInOneTileShowsInTheRoomsOther) {
    const FakeTile room = regex_room("cat", "", {"a cat and a dog", "dogs only"});
    // Both tiles start from the same room but keep their own entries. Nothing passes between them
    // except the message handed over by hand below.
    auto a = GuestTile("regex", std::nullopt, kRegexNow, room), b = GuestTile("regex", std::nullopt, kRegexNow, room);
    ASSERT_TRUE(a.started() && b.started());
    regex_settle(a);
    regex_settle(b);
    EXPECT_TRUE(b.drew("1 of 2 lines match"));
    ASSERT_EQ(a.press(200, 27), std::nullopt);
    ASSERT_EQ(a.frame(), std::nullopt);
    regex_answer(a, "dogs?");
    ASSERT_EQ(a.tile().published.size(), 1U);
    EXPECT_TRUE(a.tile().published[0].second.starts_with(R"({"op":"put","id":"pattern")"));
    // The published text is handed on untouched, so what one tile sends must be just what the
    // other can read.
    ASSERT_EQ(b.realtime(1, a.tile().published[0].second), std::nullopt);
    // Within a second of frames.
    bool shown = false;
    for (int i = 0; i < 60 && !shown; ++i) {
        ASSERT_EQ(b.frame(), std::nullopt);
        // Both the new pattern and its count have to show in the same frame. "dogs?" matches "dog"
        // in the first line and "dogs" in the second, hence 2 of 2, where "cat" matched one.
        shown = b.drew("dogs?") && b.drew("2 of 2 lines match");
    }
    EXPECT_TRUE(shown);
    // The receiving tile keeps the entry exactly as it was sent, so the two rooms end up equal in
    // every field.
    EXPECT_EQ(b.tile().kv, a.tile().kv);
}

} // namespace
} // namespace kestrin_host_test
