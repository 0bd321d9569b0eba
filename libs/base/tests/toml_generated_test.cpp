// Generated documents and edits against both writers: whatever the names and
// the shapes, what is written reads back as the document meant.

#include "base/toml.hpp"
#include "base/toml_keep.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes random TOML text and makes random changes to parsed documents, all from one seeded
// engine. Each draw moves the engine on, so adding, dropping or reordering a draw changes
// everything generated after it.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps round to the largest size.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    // A name no other in the document has, often one that needs quotes.
    std::string name() {
        // No stem ends in a digit, so stem and counter can't run together into a name already
        // given. The empty stem yields a name of digits alone.
        static const std::vector<std::string> kStems = {"a",      "font_size", "it's",  "Bob's", "two words", "tab\there",
                                                        "new\nline", "é",       "q\"uote", "back\\slash", "dot.ted",
                                                        "",       "-x",        "#hash", "[br]",  "=eq"};
        // The counter is not reset between documents, so names stay unique through the whole run
        // and a document never defines the same key twice by accident.
        return kStems[below(kStems.size())] + std::to_string(++counter_);
    }

    // How the name is spelled in the text, in one of the ways TOML allows.
    std::string spelled(const std::string& key) {
        if (chance(40)) return base::toml::render_key(key);
        // A literal key in single quotes has no escapes: it can't hold a quote or a newline, but
        // keeps a backslash as it stands. Names with a quote, a newline or a tab go to render_key.
        if (key.find('\'') == std::string::npos && key.find('\n') == std::string::npos &&
            key.find('\t') == std::string::npos)
            return "'" + key + "'";
        return base::toml::render_key(key);
    }

    std::string value(int depth = 0) {
        // Below depth 2 all nine kinds are open; from there only the six scalars are, which ends
        // the recursion. An array in an array therefore holds scalars alone.
        switch (below(depth > 1 ? 6 : 9)) {
        case 0: return std::to_string(static_cast<long long>(below(2000)) - 1000);
        case 1: return chance(80) ? (chance(50) ? "1.5" : "14.0") : (chance(50) ? "nan" : "-inf");
        case 2: return chance(50) ? "true" : "false";
        case 3: return base::toml::render_value(toml::value<std::string>(name()));
        case 4: return "'lit" + std::to_string(below(9)) + "'";
        case 5: return "1979-05-27T07:32:00Z";
        case 6: {
            std::string out = "[";
            // Three in ten top-level arrays may reach 29 items; the others, and nested ones, have
            // at most 3.
            const std::size_t n = below(depth == 0 && chance(30) ? 30 : 4);
            // These breaks are plain newlines even in a CRLF document, so a value over several
            // lines can mix line ends by itself.
            for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(chance(50) ? "\n  " : "") + value(depth + 1);
            // The trailing comma needs an item before it, as `[,]` is not valid TOML.
            return out + (n > 0 && chance(30) ? ",\n]" : "]");
        }
        case 7: {
            // Entries are joined by commas with none after the last, which TOML 1.0 forbids in an
            // inline table. Without entries the text is `{ }`.
            std::string out = "{";
            const std::size_t n = below(4);
            for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : " ") + spelled(name()) + " = " + value(depth + 1);
            return out + " }";
        }
        default: {
            // An array of inline tables, never empty: two items come out as `[{ a1 = 1 }, { a2 = 2
            // }]`.
            std::string out = "[";
            const std::size_t n = 1 + below(3);
            for (std::size_t i = 0; i < n; ++i) out += (i ? ", {" : "{ ") + spelled(name()) + " = " + value(depth + 1) + " }";
            return out + "]";
        }
        }
    }

    // `&&` binds before `?:`, so `mixed_` matters only with `crlf_` set: then each line end is
    // drawn afresh, otherwise the document keeps to one kind.
    std::string eol() { return crlf_ && (mixed_ ? chance(50) : true) ? "\r\n" : "\n"; }

    void keys(std::string& out, std::size_t most) {
        const std::size_t n = below(most + 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (chance(15)) out += "# note" + eol();
            if (chance(10)) out += eol();
            std::string key = spelled(name());
            // The two chances are independent, so a key has one to three parts. Every part is a
            // new name, so a dotted key can't reopen a table or clash with a value.
            if (chance(20)) key += "." + spelled(name());
            if (chance(10)) key += "." + spelled(name());
            out += (chance(20) ? "  " : "") + key + (chance(20) ? "   =  " : " = ") + value() + (chance(15) ? " # why" : "") + eol();
        }
    }

    std::string document() {
        // Both flags are drawn before any line is written, since eol() reads them.
        crlf_ = chance(30);
        mixed_ = chance(30);
        std::string out;
        if (chance(50)) out += "# mine" + eol() + eol();
        keys(out, 3);
        const std::size_t sections = below(5);
        for (std::size_t s = 0; s < sections; ++s) {
            std::string header = spelled(name());
            const std::size_t deeper = below(3);
            for (std::size_t d = 0; d < deeper; ++d) header += "." + spelled(name());
            if (chance(20)) {
                // Repeating the same `[[header]]` adds one more element to the same array of
                // tables.
                for (std::size_t e = 0, n = 1 + below(3); e < n; ++e) {
                    out += eol() + "[[" + header + "]]" + eol();
                    keys(out, 3);
                    if (chance(30)) {
                        // The sub-table belongs to the newest element. It comes after that
                        // element's own keys, because keys written below its header would be its
                        // own.
                        out += "[" + header + "." + spelled(name()) + "]" + eol();
                        keys(out, 2);
                    }
                }
                continue;
            }
            out += eol() + "[" + header + "]" + (chance(20) ? " # section" : "") + eol();
            keys(out, 4);
            if (chance(30)) {
                out += "[" + header + "." + spelled(name()) + "]" + eol();
                keys(out, 3);
            }
        }
        return out;
    }

    // One random change of the document: a value changed, removed or added,
    // a table removed or added, anywhere, in arrays of tables too.
    void edit(toml::table& doc) {
        // Both lists point into `doc`, and a change may make the pointers stale, so they are
        // gathered anew for each edit and only one change follows.
        std::vector<toml::table*> tables;
        std::vector<std::pair<toml::table*, std::string>> entries;
        collect(doc, tables, entries);
        const std::size_t kind = below(5);
        // Kind 0 removes an entry, 1 replaces one, 2 adds a table, 3 and 4 add a value. In a
        // document without entries, 0 and 1 fall through and add a value too.
        if (kind <= 1 && !entries.empty()) {
            auto& [table, key] = entries[below(entries.size())];
            if (kind == 0) {
                table->erase(key);
            } else {
                // The random text becomes a node by parsing it under a throwaway key `v`, which
                // also gives the edit values in spellings a user might write.
                auto parsed = base::toml::parse("v = " + value());
                if (parsed) table->insert_or_assign(key, *parsed->get("v"));
            }
            return;
        }
        // The list is never empty, as collect puts the document itself first.
        toml::table* into = tables[below(tables.size())];
        if (kind == 2) {
            toml::table fresh;
            // About three in ten new tables stay empty, so a table with nothing to write is
            // covered too.
            if (chance(70)) fresh.insert(name(), static_cast<std::int64_t>(below(9)));
            into->insert_or_assign(name(), std::move(fresh));
            return;
        }
        auto parsed = base::toml::parse("v = " + value());
        if (parsed) into->insert_or_assign(name(), *parsed->get("v"));
    }

private:
    // Walks depth first and records every table with its entries, including tables that are direct
    // items of an array. Arrays inside arrays are not searched. The key is copied, so it outlives
    // the entry it names.
    void collect(toml::table& table, std::vector<toml::table*>& tables,
                 std::vector<std::pair<toml::table*, std::string>>& entries) {
        tables.push_back(&table);
        for (auto&& [key, node] : table) {
            entries.emplace_back(&table, std::string(key.str()));
            if (auto* sub = node.as_table()) collect(*sub, tables, entries);
            if (auto* array = node.as_array())
                for (auto& item : *array)
                    if (auto* sub = item.as_table()) collect(*sub, tables, entries);
        }
    }

    std::mt19937 rng_;
    std::size_t counter_ = 0;
    bool crlf_ = false, mixed_ = false;
};

TEST(TomlGenerated, EveryWriteReadsBackAsTheDocumentMeant) {
    // The fixed seed makes a failing round come back in the next run.
    Generator gen(243);
    int documents = 0, kept_in_place = 0;
    for (int round = 0; round < 6000; ++round) {
        const std::string text = gen.document();
        auto before = base::toml::parse(text);
        ASSERT_TRUE(before) << before.error().message << "\n" << text;
        ++documents;
        toml::table after = *before;
        for (std::size_t e = 0, n = 1 + gen.below(3); e < n; ++e) gen.edit(after);

        // The whole-document writer is tried on the parsed document and on the edited one, so its
        // faults show apart from those of the in-place writer.
        for (const toml::table* doc : {&*before, &after}) { // NOLINT
            auto whole = base::toml::render(*doc);
            ASSERT_TRUE(whole);
            auto again = base::toml::parse(*whole);
            ASSERT_TRUE(again) << again.error().message << "\nwritten:\n" << *whole << "\nfrom:\n" << text;
            // A document may hold nan, which `==` finds unequal to itself, so plain comparison
            // could not serve here.
            ASSERT_TRUE(base::toml::same_values(*again, *doc)) << "written:\n" << *whole << "\nfrom:\n" << text;
        }

        auto over = base::toml::render_over(text, *before, after);
        // An empty result means this shape is not written in place. The round is skipped here but
        // counts against the share required at the end.
        if (!over) continue;
        ++kept_in_place;
        auto again = base::toml::parse(*over);
        ASSERT_TRUE(again) << again.error().message << "\nwritten:\n" << *over << "\nfrom:\n" << text;
        ASSERT_TRUE(base::toml::same_values(*again, after)) << "written:\n" << *over << "\nfrom:\n" << text;
        // Only the opening comment is spelled this way, so finding it in the source text means the
        // in-place result must still carry it.
        if (text.find("# mine") != std::string::npos) {
            EXPECT_NE(over->find("# mine"), std::string::npos) << *over;
        }
    }
    EXPECT_EQ(documents, 6000);
    // Most edits are made over the file's own lines; the rest are the shapes
    // the in-place writer leaves to the whole one.
    EXPECT_GT(kept_in_place, documents * 9 / 10) << kept_in_place << " of " << documents;
}

} // namespace
