#include "daemon/memory/legacy.hpp"
#include "daemon/memory/records.hpp"
#include "daemon/tests/support.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace std::chrono;

namespace {

constexpr std::string_view kId = "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30";

MemoryRecord example() {
    MemoryRecord m;
    m.id = std::string(kId);
    m.kind = MemoryKind::Preference;
    m.tags = {"editor", "theme"};
    m.salience = 0.8f;
    m.at = sys_days(year(2025) / 3 / 14) + hours(9) + minutes(30) + seconds(5) + milliseconds(123);
    m.body = "Prefers dark themes.";
    return m;
}

TEST(MemoryDocument, TheExampleMemoryIsNineLinesAndReadsBackEqual) {
    const MemoryRecord m = example();
    EXPECT_EQ(m.to_document(), "[daemon-memory v1]\n"
                               "id: 0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30\n"
                               "kind: preference\n"
                               "tags: editor, theme\n"
                               "salience: 0.80\n"
                               "at: 2025-03-14T09:30:05.123+00:00\n"
                               "trigger: -\n"
                               "---\n"
                               "Prefers dark themes.");
    EXPECT_EQ(m.document_name(), "mem-preference-0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30");
    auto back = MemoryRecord::from_document(m.to_document());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

TEST(MemoryDocument, EmptyFieldsKeepTheirLabels) {
    MemoryRecord m = example();
    m.tags.clear();
    m.salience = 0.5f;
    EXPECT_NE(m.to_document().find("\ntags: \n"), std::string::npos);
    EXPECT_NE(m.to_document().find("\nsalience: 0.50\n"), std::string::npos);
    EXPECT_TRUE(MemoryRecord::from_document(m.to_document())->tags.empty());

    ReflectionRecord r{std::string(kId), example().at, "a quiet day", {}, {}};
    EXPECT_EQ(r.to_document(), "[daemon-reflection v1]\nid: 0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30\n"
                               "at: 2025-03-14T09:30:05.123+00:00\ndelta_reason: \nmemories: \n---\na quiet day");
    r.memories = {"a", "b"};
    EXPECT_NE(r.to_document().find("\nmemories: a,b\n"), std::string::npos);
    EXPECT_EQ(r.document_name(), "reflection-0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30");
}

TEST(MemoryDocument, TagsAndTriggerCannotForgeFields) {
    MemoryRecord m = example();
    m.tags = {"x\nid: y", "a,b"};
    m.trigger = "t\r\nkind: person";
    const std::string doc = m.to_document();
    EXPECT_NE(doc.find("\ntags: x id: y, a b\n"), std::string::npos) << doc;
    auto back = MemoryRecord::from_document(doc);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, kId);
    EXPECT_EQ(back->kind, MemoryKind::Preference);
    EXPECT_EQ(back->tags, (std::vector<std::string>{"x id: y", "a b"}));
}

TEST(MemoryDocument, ReadingFollowsTheHeaderRules) {
    struct Case {
        std::string_view text;
        bool found;
        std::string_view body;
        std::vector<std::string> tags;
        float salience;
        MemoryKind kind;
        std::optional<std::string> trigger;
    };
    const std::vector<Case> cases{
        {"title\n[daemon-memory v1]\nkind: person\n---\n  hi  \n\n", true, "hi", {}, 0, MemoryKind::Person, {}},
        {"[daemon-memory v1]\nkind: note\nno separator", false, "", {}, 0, MemoryKind::Note, {}},
        {"no marker\n---\nbody", false, "", {}, 0, MemoryKind::Note, {}},
        {"[daemon-memory v1]\n---\nfirst\n---\nsecond", true, "first\n---\nsecond", {}, 0, MemoryKind::Note, {}},
        {"[daemon-memory v1]\r\ntags: a,,b , \r\nsalience: 1.7\r\n---\nx", true, "x", {"a", "b"}, 1, MemoryKind::Note, {}},
        {"[daemon-memory v1]\ntags: Docs, CLI\nsalience: -2\n---\nx", true, "x", {"Docs", "CLI"}, 0, MemoryKind::Note, {}},
        {"[daemon-memory v1]\nsalience: high\nKind: person\ntrigger: -\n---\nx", true, "x", {}, 0, MemoryKind::Note, {}},
        {"[daemon-memory v1]\ntrigger: build\ntrigger: \nkind: PREF\n---\nx", true, "x", {}, 0, MemoryKind::Preference,
         "build"},
    };
    for (const auto& c : cases) {
        auto m = MemoryRecord::from_document(c.text);
        ASSERT_EQ(m.has_value(), c.found) << c.text;
        if (!m) continue;
        EXPECT_EQ(m->body, c.body) << c.text;
        EXPECT_EQ(m->tags, c.tags) << c.text;
        EXPECT_EQ(m->salience, c.salience) << c.text;
        EXPECT_EQ(m->kind, c.kind) << c.text;
        EXPECT_EQ(m->trigger, c.trigger) << c.text;
        EXPECT_EQ(m->id.size(), 36u);
    }
    // Without an id each reading makes a new one.
    EXPECT_NE(MemoryRecord::from_document(cases[0].text)->id, MemoryRecord::from_document(cases[0].text)->id);
}

TEST(MemoryKindText, ParsingFoldsAsciiCaseOnly) {
    const std::vector<std::pair<std::string_view, MemoryKind>> cases{
        {"Project", MemoryKind::Project}, {"PREF", MemoryKind::Preference},  {"pref", MemoryKind::Preference},
        {" project", MemoryKind::Note},   {"notes", MemoryKind::Note},       {"", MemoryKind::Note},
        {"Incident", MemoryKind::Incident}, {"PERSON", MemoryKind::Person},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(parse_memory_kind(text), kind) << text;
}

TEST(LegacyLines, MemoryLinesReadStrictly) {
    auto full = read_legacy_memory_line(
        R"({"id":"{0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30}","at":"2025-03-14T10:30:05+01:00","kind":"person",)"
        R"("tags":["a"],"body":"b","trigger":null,"salience":0.5,"salience_reason":"r","extra":[1]})");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->id, kId);
    EXPECT_EQ(full->at, sys_days(year(2025) / 3 / 14) + hours(9) + minutes(30) + seconds(5));
    EXPECT_FALSE(full->trigger);
    EXPECT_EQ(full->salience_reason, "r");

    auto bare = read_legacy_memory_line(
        R"(["0f3c2a9e5b7d4c1e9a2b6d8e4f1a7c30","2025-03-14T09:30:05Z","note",[],"b"])");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(bare->salience, 0);
    EXPECT_TRUE(bare->salience_reason.empty());

    for (std::string_view bad : {
             R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","at":"2025-03-14T09:30:05Z","kind":"Project","body":"b"})",
             R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","at":"2025-03-14T09:30:05Z","kind":"note"})",
             R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","at":"2025-03-14T09:30:05Z","kind":"note","body":"b"})",
             R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","at":"2025-03-14T09:30:05Z","kind":"note","body":"b"} x)",
             R"(["0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","2025-03-14T09:30:05Z","note",[],"b",null,0,"",9])",
         })
        EXPECT_FALSE(read_legacy_memory_line(bad)) << bad;

    auto reflection = read_legacy_reflection_line(
        R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","at":"2025-03-14T09:30:05Z","summary":"s",)"
        R"("delta_applied":{"helpful":0.02,"reason":"why"},"memories":["urn:uuid:0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30"]})");
    ASSERT_TRUE(reflection) << reflection.error().message;
    EXPECT_EQ(reflection->delta_applied.reason, "why");
    EXPECT_EQ(reflection->memories, std::vector<std::string>{std::string(kId)});
}

TEST(LegacyLines, FarTimesReadAtTheEndsOfTheClock) {
    const sys_time<nanoseconds> last{seconds(9'223'372'035)}, first{};
    std::string document = example().to_document();
    document.replace(document.find("2025-03-14T09:30:05.123"), 23, "9999-12-31T23:59:59.999");
    auto memory = MemoryRecord::from_document(document);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->at, last);
    auto line = read_legacy_memory_line(R"(["0f3c2a9e5b7d4c1e9a2b6d8e4f1a7c30","0000-01-01T00:00:00Z","note",[],"b"])");
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->at, first);
}

TEST(LegacyLines, RetiredNameCarriesTheLocalTime) {
    {
        // A POSIX zone: no tz database needed.
        const tallowin::daemon::test_support::EnvVar zone("TZ", "IST-5:30");
        tzset();
        const auto at = sys_days(year(2025) / 3 / 14) + hours(4) + minutes(0) + seconds(5);
        EXPECT_EQ(retired_name("/d/memory.jsonl.zst", at), "/d/memory.jsonl.zst.migrated-20250314-093005");
    }
    tzset();
}

} // namespace
