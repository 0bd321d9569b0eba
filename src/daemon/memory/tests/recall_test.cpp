#include "daemon/memory/recall.hpp"
#include "daemon/memory/save_worker.hpp"

#include "daemon/persona.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace tallowin::daemon;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const UtcTime kRecalledAt = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(59);
constexpr std::string_view kLine = "- [2026-03-04T05:06Z] text\n";

TEST(DaemonMdAppend, TheLineAlwaysEndsTheFileUnderOneHeading) {
    struct Case {
        std::optional<std::string> before; // none: no file
        std::string_view text;
        std::optional<std::string> after; // none: no file
    };
    const std::string line(kLine);
    const std::vector<Case> cases{
        {std::nullopt, "  text \n", "\n\n## Recent reflections\n" + line},
        {std::nullopt, " \n\t ", std::nullopt},
        {"# daemon.md\n\n\n", "text", "# daemon.md\n\n## Recent reflections\n" + line},
        {"# me\n## Recent reflections\n- old\n\n## Later\nmore\n", "text",
         "# me\n## Recent reflections\n- old\n\n## Later\nmore\n" + line},
        {"# me\r\n\n", "text", "# me\r\n\n## Recent reflections\n" + line},
        {"keep", "   ", "keep"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir("daemon-md");
        const fs::path file = dir / "daemon.md";
        if (c.before) dir.write("daemon.md", *c.before);
        ASSERT_TRUE(daemon_md::append_line(file, c.text, kRecalledAt));
        ASSERT_EQ(fs::exists(file), c.after.has_value()) << c.text;
        if (c.after) {
            EXPECT_EQ(dir.read("daemon.md"), *c.after) << c.text;
        }
    }
}

TEST(DaemonMdAppend, ANewFileIsPrivateAndAnOlderBuildsOneIsMadePrivate) {
    testing_support::TempDir dir("daemon-md");
    ASSERT_TRUE(daemon_md::append_line(dir / "new.md", "text", kRecalledAt));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    dir.write("old.md", "# me\n");
    ::chmod((dir / "old.md").c_str(), 0644);
    ASSERT_TRUE(daemon_md::append_line(dir / "old.md", "text", kRecalledAt));
    ASSERT_EQ(::stat((dir / "old.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DaemonMdAppend, TextThatIsNotUtf8IsLeftAsItIs) {
    testing_support::TempDir dir("daemon-md");
    const std::string latin1 = "# caf\xe9\n";
    dir.write("daemon.md", latin1);
    auto added = daemon_md::append_line(dir / "daemon.md", "text", kRecalledAt);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("is not UTF-8 text"), std::string::npos);
    EXPECT_EQ(dir.read("daemon.md"), latin1);
}

TEST(DaemonMdAppend, ConcurrentWritersLoseNoLine) {
    testing_support::TempDir dir("daemon-md");
    PersonaState persona;
    persona.daemon_md = dir / "daemon.md";
    dir.write("daemon.md", "# me\n");
    auto writer = [&](int who) {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(daemon_md::append_line(persona, fmt::format("{} {}", who, i)));
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    const std::string text = dir.read("daemon.md");
    std::size_t entries = 0;
    for (std::size_t at = text.find("\n- ["); at != std::string::npos; at = text.find("\n- [", at + 1)) ++entries;
    EXPECT_EQ(entries, 200u);
    EXPECT_TRUE(text.starts_with("# me\n\n## Recent reflections\n- ["));
    EXPECT_NE(text.find("] 1 99\n"), std::string::npos);
    EXPECT_NE(text.find("] 2 99\n"), std::string::npos);
}

TEST(RapportLine, CosineAndGapsWithSignsAndTwoDecimals) {
    UserModel user{1, 0, 0, 0, 0};
    PersonalityVector traits;
    const Rapport zero = rapport_of(user, traits);
    EXPECT_EQ(zero.rapport, 0.0f);
    EXPECT_EQ(zero.fmt(), "rapport=+0.00 (urgency_gap=+0.30, energy_gap=+0.55, depth_gap=+0.65)");

    // Equal vectors point the same way.
    PersonalityVector same{};
    same.playful = 0.5f;
    same.blunt = 0.5f;
    same.perfectionist = 0.5f;
    same.focus = 0.4f;
    same.urgency = 0.2f;
    same.helpful = 0.6f;
    same.curious = 0.6f;
    const UserModel mirror{0.75f, 0.4f, 0.5f, 0.6f, 0.2f};
    const Rapport r = rapport_of(mirror, same);
    EXPECT_NEAR(r.rapport, 1.0f, 1e-6);
    EXPECT_EQ(r.fmt(), "rapport=+1.00 (urgency_gap=+0.00, energy_gap=-0.10, depth_gap=+0.00)");
}

struct MemorySave : ::testing::Test {
    testing_support::TempDir dir{"memory-save"};
    std::shared_ptr<Knowledge> knowledge = std::make_shared<Knowledge>(dir.path(), "s", nullptr);
};

TEST_F(MemorySave, TheGateAndTheFloorDecide) {
    struct Case {
        std::string_view kind;
        gate::MemoryVerdict verdict;
        std::string text;
        bool kept_in_cache;
    };
    const std::vector<Case> cases{
        {"pref", {"meh", 0.34f, true}, "⨯ skipped preference memory · salience 0.34 < floor 0.35 · meh", false},
        {"Project", {"no", 0.9f, false}, "⨯ skipped project memory · gate said no · no", false},
        // Kept here and in the next prompt: a save, however long it lasts.
        {"", {"just", 0.35f, true}, "✓ saved note memory · salience 0.35 · just · kept until tallowin closes", true},
    };
    for (const auto& c : cases) {
        const std::size_t before = knowledge->recent(100).size();
        const auto outcome = decide_memory_save(*knowledge, c.kind, "body", {}, c.verdict, 0.35f);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.saved, c.kept_in_cache) << c.text;
        EXPECT_EQ(knowledge->recent(100).size(), before + (c.kept_in_cache ? 1 : 0)) << c.text;
    }
}

TEST_F(MemorySave, TheWorkerReportsInTheChatAndAsAToolResult) {
    struct AlwaysUp : KnowledgeService {
        base::Result<std::vector<KnowledgeStore>> list_stores(Timeout) override {
            return std::vector<KnowledgeStore>{{"s-1", "s", {}}};
        }
        base::Result<KnowledgeStore> create_store(const CreateStoreRequest&, Timeout) override { return base::fail("x"); }
        base::Result<std::vector<KnowledgeDocument>> list_documents(const std::string&, Timeout) override {
            return std::vector<KnowledgeDocument>{};
        }
        base::Result<KnowledgeDocumentDetail> document_detail(const std::string&, const std::string&,
                                                              Timeout) override {
            return base::fail("x");
        }
        base::Result<void> delete_document(const std::string&, const std::string&, Timeout) override { return {}; }
        base::Result<KnowledgeDocument> ingest_text(const std::string&, const IngestTextRequest&, Timeout) override {
            return KnowledgeDocument{};
        }
        base::Result<std::vector<KnowledgeSearchHit>> search(const KnowledgeSearchRequest&, Timeout) override {
            return std::vector<KnowledgeSearchHit>{};
        }
    };
    auto up = std::make_shared<Knowledge>(dir.path(), "s", std::make_shared<AlwaysUp>());
    up->resolve_store();

    MemorySaveJob job;
    job.handles.view = std::make_shared<SharedView>();
    job.handles.events = std::make_shared<ObserverChannel>(kChannelCapacity);
    job.kind_text = "chore";
    job.body = "uses fish";
    job.title = "Save note memory";
    job.gate = std::make_shared<Gate>(); // no gate model
    job.knowledge = up;
    const auto view = job.handles.view;
    const auto events = job.handles.events;
    save_memory_worker(std::move(job));

    const std::string expected = "✓ saved note memory · salience 0.50 · (gate disabled)";
    {
        std::lock_guard lock(view->mutex);
        ASSERT_EQ(view->data.transcript.lines.size(), 1u);
        EXPECT_EQ(view->data.transcript.lines[0].speaker, Speaker::Tool);
        EXPECT_EQ(view->data.transcript.lines[0].body, expected);
    }
    auto message = events->recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(message);
    const auto* result = std::get_if<ToolResultMsg>(&message->msg);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, "Save note memory");
    EXPECT_EQ(result->text, expected);
    EXPECT_TRUE(result->ok);
    ASSERT_EQ(up->recent(1).size(), 1u);
    EXPECT_EQ(up->recent(1)[0].salience_reason, "(gate disabled)");
}

} // namespace
