/*
 * Runs the Knowledge handle against the in-memory service and a temporary folder, and closes with
 * the JSON of the request bodies. The tests follow a memory through its life: finding or creating
 * the store, warming the recent list, uploading, queueing after a failure, healing failed
 * documents and moving old local files into the store. Most of them call resolve_store directly to
 * get there in step; those that call open wait with eventually. Captured log lines and the fake's
 * record of calls serve as evidence.
 */
#include "daemon/memory/knowledge.hpp"
#include "daemon/memory/legacy.hpp"

#include "daemon/memory/tests/fake_service.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <regex>
#include <thread>

using namespace tallowin::daemon;
using test_support::FakeKnowledgeService;
using test_support::LogCapture;
namespace fs = std::filesystem;

namespace {

// The first value is the time-out of a service call. At 15 seconds it does not matter to a fake
// that answers at once; tests of time-outs pass a short one of their own.
constexpr Knowledge::Timing kQuick{std::chrono::milliseconds(15'000), std::chrono::milliseconds(0)};

// Polls every 5 ms, for work that goes on after open has returned. The predicate is tested before
// the deadline, so a condition that becomes true during the last sleep still counts.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A higher n means a later time, so "newest" in these tests is the highest number. The id is fixed
// by n, which lets a test work out the document name in advance.
MemoryRecord memory(int n, MemoryKind kind = MemoryKind::Note) {
    MemoryRecord m;
    m.id = fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n);
    m.at = std::chrono::sys_seconds(std::chrono::seconds(1'750'000'000 + n));
    m.kind = kind;
    m.body = fmt::format("memory {}", n);
    return m;
}

// Produces one complete zstd frame. The buffer starts at the worst-case size and is then cut to
// the bytes really written; leaving the rest would put zeros after the frame. Empty text still
// gives a valid frame.
std::string frame(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

// The old JSON form of memory(n), with the same id and kind and therefore the same document name.
// The time differs from memory(n), with n % 10 filling the single digit left for the seconds.
std::string memory_line(int n) {
    const MemoryRecord m = memory(n);
    return fmt::format(R"({{"id":"{}","at":"2025-06-15T12:00:0{}Z","kind":"note","body":"{}"}})", m.id, n % 10, m.body) +
           "\n";
}

struct KnowledgeFixture : ::testing::Test {
    testing_support::TempDir dir{"knowledge"};
    std::shared_ptr<FakeKnowledgeService> service = std::make_shared<FakeKnowledgeService>();
    LogCapture log;

    // Handles made in one test share the folder and the service, so a second one behaves like the
    // next start of the program.
    std::shared_ptr<Knowledge> make(Knowledge::Timing timing = kQuick) {
        return std::make_shared<Knowledge>(dir.path(), "tallowin-memories", service, timing);
    }
    // A handle whose store is resolved, as after start-up.
    std::shared_ptr<Knowledge> resolved() {
        service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
        auto k = make();
        k->resolve_store();
        return k;
    }
    // Sorted, because a directory iterator gives no fixed order.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
};

TEST_F(KnowledgeFixture, WithoutAServiceTheLogSaysWhetherTheTokenIsMissing) {
    const std::string no_token = "daemon knowledge :: no [torvane].pat — memories will NOT persist this session";
    const std::string no_client = "daemon knowledge :: [torvane].pat is set, but no agent-service client could be "
                                  "made — memories are kept only until tallowin closes";
    // Without a service open fails either way; the flag decides only which of the two messages is
    // logged, and each must appear once and without the other.
    for (const bool token : {false, true}) {
        LogCapture seen;
        auto k = std::make_shared<Knowledge>(dir.path(), "tallowin-memories", nullptr);
        EXPECT_FALSE(k->open(token));
        EXPECT_EQ(seen.count(no_token), token ? 0u : 1u) << token;
        EXPECT_EQ(seen.count(no_client), token ? 1u : 0u) << token;
    }
}

TEST_F(KnowledgeFixture, AReflectionThatCannotBeStoredWaitsForTheNextFlush) {
    service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
    auto k = make();
    ReflectionRecord reflection{"00000000-0000-4000-8000-00000000000f", {}, "looked back", {}, {}};
    EXPECT_FALSE(k->keep_reflection(reflection)) << "the store is not resolved yet";
    EXPECT_EQ(k->reflections_queued(), 1u);
    k->resolve_store();
    // A successful save also sends what is waiting, so the queue must be empty afterwards.
    ASSERT_TRUE(k->remember(memory(1)));
    EXPECT_EQ(k->reflections_queued(), 0u);
    // Exactly one upload may carry the reflection's name: none would mean it was lost, two that it
    // was sent again after a success.
    EXPECT_EQ(std::ranges::count(service->ingested, std::optional<std::string>(reflection.document_name()),
                                 &IngestTextRequest::name),
              1);
}

TEST_F(KnowledgeFixture, WithoutAServiceMemoriesStayHereAndTheUserIsTold) {
    auto k = std::make_shared<Knowledge>(dir.path(), "tallowin-memories", nullptr);
    EXPECT_FALSE(k->open());
    EXPECT_EQ(k->status(), "memory: kept only until tallowin closes");
    EXPECT_EQ(log.count("daemon knowledge :: no [torvane].pat — memories will NOT persist this session"), 1u);
    ASSERT_FALSE(k->require_store());
    EXPECT_EQ(k->require_store().error().message, "torvane not configured — set [torvane].pat in config.toml");

    // The error says that the upload failed, not that the memory is gone: it is in the recent list
    // and in the retry queue at the same time. decide_memory_save depends on this when it reports
    // such a memory as saved.
    auto kept = k->remember(memory(1));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message,
              "torvane not configured — set [torvane].pat in config.toml — queued for retry (lost if tallowin exits "
              "first)");
    EXPECT_EQ(k->recent(8).size(), 1u);
    EXPECT_EQ(k->status_line(), "memory: kept only until tallowin closes · 1 save(s) queued");
}

TEST_F(KnowledgeFixture, StoreResolutionPicksTheFirstExactNameOrCreatesOne) {
    struct Case {
        std::vector<KnowledgeStore> stores;
        std::string expected_id; // empty: a new store
    };
    // In turn: of two equal names the first wins; a store marked as not the user's own is passed
    // over for one that is; a name that differs in case does not match; and an empty list leads to
    // a new store.
    const std::vector<Case> cases{
        {{{"s-1", "tallowin-memories", {}}, {"s-2", "tallowin-memories", {}}}, "s-1"},
        {{{"s-1", "tallowin-memories", false}, {"s-2", "tallowin-memories", true}}, "s-2"},
        {{{"s-1", "Tallowin-Memories", {}}}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // A new service for each case, so that stores and created hold nothing from the case
        // before. make picks up whichever service the fixture holds at that moment.
        service = std::make_shared<FakeKnowledgeService>();
        service->stores = c.stores;
        auto k = make();
        ASSERT_TRUE(k->open());
        ASSERT_TRUE(eventually([&] { return k->require_store().has_value(); }));
        const std::string id = k->require_store()->store_id;
        if (c.expected_id.empty()) {
            ASSERT_EQ(service->created.size(), 1u);
            EXPECT_EQ(service->created[0].name, "tallowin-memories");
            EXPECT_EQ(service->created[0].description,
                      "tallowin daemon agent long-term memory (auto-provisioned, ADR-020)");
            // For the case with different capitals, this shows that the similar store was not used
            // after all.
            EXPECT_NE(id, "s-1");
        } else {
            EXPECT_TRUE(service->created.empty());
            EXPECT_EQ(id, c.expected_id);
        }
        // Polled separately, because the status text may change a little later than the store
        // becomes available.
        EXPECT_TRUE(eventually([&] { return k->status() == "memory: kept in your Meridel (`tallowin-memories`)"; }));
    }
}

TEST_F(KnowledgeFixture, ASilentServiceLeavesMemoryLocalAfterTheTimeOut) {
    service->silent = true;
    auto k = make({std::chrono::milliseconds(100), std::chrono::milliseconds(0)});
    EXPECT_EQ(k->status(), "memory: connecting to `tallowin-memories`…");
    ASSERT_TRUE(k->open());
    // Waits for any change of status rather than for the expected text, so a wrong text shows up
    // in the next check instead of as a 30-second wait.
    ASSERT_TRUE(eventually([&] { return k->status() != "memory: connecting to `tallowin-memories`…"; }));
    EXPECT_EQ(k->status(),
              "memory: can't reach your Meridel (list stores timed out), so it is kept only until tallowin closes");
    // Differs from the message for a missing configuration: here there is a service, but it did
    // not answer.
    EXPECT_EQ(k->require_store().error().message, "knowledge store not resolved (hub unreachable at boot?)");
}

TEST_F(KnowledgeFixture, WarmUpReadsTheNewestSixteenMemoryDocuments) {
    for (int i = 0; i < 20; ++i)
        service->add_document(memory(i).document_name(), memory(i).to_document(), "PROCESSED",
                              fmt::format("2025-06-15T12:00:{:02}Z", i));
    service->add_document("MEM-1", memory(90).to_document());
    // "2099" sorts after the 2025 times, so this document takes one of the sixteen places. It is
    // then dropped because its text has no marker, which leaves memories 5 to 19, oldest first.
    service->add_document("mem-note-x", "not a memory document", "PROCESSED", "2099");
    auto k = resolved();
    const auto recent = k->recent(100);
    ASSERT_EQ(recent.size(), 15u); // the newest 16 names, one of them no memory
    EXPECT_EQ(recent.front().id, memory(5).id);
    EXPECT_EQ(recent.back().id, memory(19).id);
    EXPECT_TRUE(log.has("daemon knowledge :: recent cache warmed (15 memories)"));
}

TEST_F(KnowledgeFixture, FailedSavesAreRetriedNewestFirst) {
    auto k = resolved();
    // Three failures for three saves: a failed save must not go on to flush the queue, or the
    // additional upload would use up the script and a later one would succeed.
    service->ingest_script = {false, false, false};
    for (int i : {1, 2, 3}) EXPECT_FALSE(k->remember(memory(i)));
    EXPECT_EQ(k->queued(), 3u);

    // D succeeds, then the flush retries C, B (fails) and stops.
    service->ingested.clear();
    service->ingest_script = {true, true, false};
    ASSERT_TRUE(k->remember(memory(4)));
    std::vector<std::string> order;
    for (const auto& r : service->ingested) order.push_back(*r.name);
    EXPECT_EQ(order, (std::vector<std::string>{memory(4).document_name(), memory(3).document_name(),
                                               memory(2).document_name()}));
    // Memory 3 went up, 2 failed and stayed queued, and 1 was not tried, as the order above shows.
    // A flush stops at its first failure.
    EXPECT_EQ(k->queued(), 2u);
    EXPECT_TRUE(log.has("daemon knowledge :: retry still failing: torvane ingest: HTTP error 500: ingest broke"));

    // The queue is now A, B: the next flush tries B first.
    service->ingested.clear();
    // With an empty script all uploads succeed, so this flush can clear the queue.
    service->ingest_script = {};
    ASSERT_TRUE(k->remember(memory(5)));
    order.clear();
    for (const auto& r : service->ingested) order.push_back(*r.name);
    EXPECT_EQ(order, (std::vector<std::string>{memory(5).document_name(), memory(2).document_name(),
                                               memory(1).document_name()}));
    EXPECT_EQ(k->queued(), 0u);
}

TEST_F(KnowledgeFixture, AnUploadThatTimesOutIsQueued) {
    auto slow = std::make_shared<Knowledge>(dir.path(), "tallowin-memories", service,
                                            Knowledge::Timing{std::chrono::milliseconds(50), {}});
    // The same store, reached through a handle with a short time-out.
    service->silent = false;
    // The store must be resolved while the service still answers. Otherwise the save would fail
    // for want of a store, and the upload's time-out would go untested.
    slow->resolve_store();
    service->silent = true;
    auto kept = slow->remember(memory(1));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message, "torvane ingest timed out — queued for retry (lost if tallowin exits first)");
    EXPECT_EQ(slow->queued(), 1u);
}

TEST_F(KnowledgeFixture, RecentKeepsTheNewestSixteen) {
    auto k = std::make_shared<Knowledge>(dir.path(), "s", nullptr);
    // Without a service each save returns an error, which is discarded here; the recent list fills
    // all the same.
    for (int i = 0; i < 17; ++i) (void)k->remember(memory(i));
    const auto all = k->recent(100);
    // Seventeen saves leave sixteen, so memory 0 is gone and memory 1 comes first. Asking for 100
    // does not raise the cap.
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all.front().id, memory(1).id);
    // recent(3) gives the last three, 14, 15 and 16, still oldest first.
    EXPECT_EQ(k->recent(3).front().id, memory(14).id);
    EXPECT_TRUE(k->recent(0).empty());
}

TEST_F(KnowledgeFixture, HealingReplacesOnlyOurFailedDocumentsAfterTheirCopyIsUp) {
    auto k = resolved();
    service->add_document(memory(1).document_name(), memory(1).to_document(), "FAILED");
    auto& long_ok = service->add_document("reflection-a", "", "FAILED");
    // Set before the next add_document, which may move the vector and leave this reference
    // dangling. 1,989 characters is the longest preview still taken as complete; at 1,990 it may
    // have been cut, and uploading it could replace a whole document with a part of one.
    long_ok.preview = std::string(1'989, 'x');
    auto& too_long = service->add_document("mem-note-b", "", "FAILED");
    too_long.preview = std::string(1'990, 'x');
    const auto foreign = service->add_document("report.pdf", "theirs", "FAILED").doc.id;
    service->ingested.clear();

    k->reingest_failed();
    // The total is 3 and not 4, because report.pdf does not carry one of the Daemon's names and is
    // not considered at all.
    EXPECT_TRUE(log.has("daemon knowledge :: healed 2/3 FAILED document(s)"));
    EXPECT_TRUE(log.has("daemon knowledge :: FAILED doc mem-note-b may be preview-truncated — skipping"));
    ASSERT_EQ(service->ingested.size(), 2u);
    // One deletion for each copy that went up; the skipped document and the foreign one keep their
    // places.
    EXPECT_EQ(service->deleted.size(), 2u);
    EXPECT_EQ(std::ranges::count(service->deleted, foreign), 0);
    for (const auto& d : service->documents()) {
        if (d.doc.filename == "report.pdf") {
            EXPECT_EQ(d.doc.status, "FAILED");
        }
    }
}

TEST_F(KnowledgeFixture, AFailedReUploadKeepsTheOriginal) {
    auto k = resolved();
    const auto original = service->add_document(memory(1).document_name(), memory(1).to_document(), "FAILED").doc.id;
    // The copy goes up before the original is deleted, so a failed upload must end the attempt. In
    // the other order this failure would lose the only copy.
    service->ingest_script = {false};
    k->reingest_failed();
    EXPECT_TRUE(service->deleted.empty());
    EXPECT_TRUE(log.has(fmt::format("daemon knowledge :: re-ingest of {} failed: torvane ingest: HTTP error 500: "
                                    "ingest broke",
                                    memory(1).document_name())));
    EXPECT_EQ(std::ranges::count_if(service->documents(), [&](const auto& d) { return d.doc.id == original; }), 1);
    // The summary line is left out when nothing was healed.
    EXPECT_TRUE(log.starting_with("daemon knowledge :: healed").empty());
}

// Adds the old local files to the fixture. Resolving the store is what starts the migration, so a
// test writes its file before it calls resolve_store.
struct Migration : KnowledgeFixture {
    void write_memories(int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += memory_line(i);
        dir.write(kLegacyMemoryFile, frame(text));
    }
    // Both halves matter: a file with the date and time suffix must exist and the old name must be
    // gone. A mere copy would be read again at the next start.
    bool retired() const {
        static const std::regex name(R"(memory\.jsonl\.zst\.migrated-\d{8}-\d{6})");
        const auto all = files();
        return std::ranges::any_of(all, [](const std::string& f) { return std::regex_match(f, name); }) &&
               std::ranges::count(all, std::string(kLegacyMemoryFile)) == 0;
    }
};

TEST_F(Migration, FailuresAndReadErrorsKeepTheFile) {
    service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
    auto k = make();

    // Five memories, the last upload fails.
    write_memories(5);
    // One entry for each memory in file order, so memory 5 is the one that fails.
    service->ingest_script = {true, true, true, true, false};
    k->resolve_store();
    EXPECT_TRUE(log.has("daemon knowledge :: migration incomplete (4/5 up, 1 failed) — local file kept for next boot"));
    EXPECT_FALSE(retired());

    // The next start finds four in the store and sends only the missing one.
    service->ingested.clear();
    // A new handle on the same folder and service stands for the next start. It compares document
    // names with the store, which is why a repeated migration makes no duplicates.
    auto again = make();
    again->resolve_store();
    ASSERT_EQ(service->ingested.size(), 1u);
    EXPECT_EQ(*service->ingested[0].name, memory(5).document_name());
    EXPECT_TRUE(retired());
    // The total counts the four memories that were already in the store as well as the one just
    // sent.
    EXPECT_TRUE(log.has("daemon knowledge :: migrated 5/5 memories to torvane; local file retired"));
}

TEST_F(Migration, ACorruptTailKeepsTheFileButSendsWhatWasRead) {
    service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
    // The first frame is complete and gives two memories; the bytes after it cannot be
    // decompressed. What was read is sent, but the file stays, because retiring it would give up
    // whatever the rest held.
    dir.write(kLegacyMemoryFile, frame(memory_line(1) + memory_line(2)) + "garbage that is no zstd frame");
    auto k = make();
    k->resolve_store();
    EXPECT_EQ(service->ingested.size(), 2u);
    EXPECT_FALSE(retired());
    EXPECT_EQ(log.starting_with("daemon knowledge :: migrated").size(), 0u);
    EXPECT_EQ(log.starting_with(fmt::format("daemon knowledge :: {} could not be read to its end",
                                            (dir / kLegacyMemoryFile).string()))
                  .size(),
              1u);
}

TEST_F(Migration, AnEmptyStreamAndMalformedLinesStillRetire) {
    service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
    // One good memory, two blank lines and an object without the needed fields. Blank lines are
    // passed over silently and the object is logged and skipped; neither counts towards the 1/1 or
    // keeps the file from being retired.
    dir.write(kLegacyMemoryFile, frame(memory_line(1) + "\n  \n{\"kind\":\"Project\"}\n"));
    dir.write(kLegacyReflectionFile, frame(""));
    auto k = make();
    k->resolve_store();
    // retired looks at the memory file only; the log line about 0 reflections covers the other
    // file.
    EXPECT_TRUE(retired());
    EXPECT_TRUE(log.has("daemon knowledge :: migrated 1/1 memories to torvane; local file retired"));
    EXPECT_TRUE(log.has("daemon knowledge :: migrated 0 reflections; local file retired"));
    EXPECT_EQ(log.starting_with("daemon knowledge :: skipping malformed legacy line: ").size(), 1u);
}

TEST_F(Migration, NothingIsSentWhenTheStoreCannotBeListed) {
    service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
    write_memories(3);
    // Without the listing there is no telling which memories are already up, so sending them could
    // create duplicates. The file stays for a later start.
    service->fail_list_documents = true;
    auto k = make();
    k->resolve_store();
    EXPECT_TRUE(service->ingested.empty());
    EXPECT_FALSE(retired());
}

TEST_F(Migration, AFailedDocumentOfTheSameNameIsReplaced) {
    service->stores = {{"33333333-0000-4000-8000-000000000001", "tallowin-memories", std::nullopt}};
    // A failed document must not count as present, or the migration would skip this memory and
    // retire the file with no usable copy in the store.
    const auto failed = service->add_document(memory(1).document_name(), "broken", "FAILED").doc.id;
    write_memories(1);
    auto k = make();
    k->resolve_store();
    EXPECT_EQ(std::ranges::count(service->deleted, failed), 1);
    EXPECT_TRUE(retired());
}

} // namespace

namespace {

TEST(KnowledgeWire, RequestBodiesKeepTheServiceOrderAndLeaveOutAbsentKeys) {
    // The text holds a real line break, which must come out as the two characters \n for the JSON
    // to be valid.
    EXPECT_EQ((IngestTextRequest{"a\nb", "mem-note-x"}.to_json()), R"({"text":"a\nb","name":"mem-note-x"})");
    EXPECT_EQ((IngestTextRequest{"a", std::nullopt}.to_json()), R"({"text":"a"})");
    // Filled by position, so the values must follow the order in which the struct declares its
    // fields. Moving a field there changes what this test sends.
    KnowledgeSearchRequest all{"q",  std::vector<std::string>{"s"}, 5, 2u, std::vector<std::string>{"k"},
                               std::vector<std::string>{"en"},     "src/", std::vector<std::string>{"d"},
                               std::vector<std::string>{"t"},      true};
    EXPECT_EQ(all.to_json(), R"({"query":"q","storeIds":["s"],"limit":5,"offset":2,"kinds":["k"],"languages":["en"],)"
                             R"("sourceRefPrefix":"src/","documentIds":["d"],"topicKeys":["t"],"graphEnrich":true})");
    EXPECT_EQ(KnowledgeSearchRequest{"q"}.to_json(), R"({"query":"q"})");
}

TEST_F(KnowledgeFixture, TheIndexSplitsFailedFromPresentAndTheLastFailedWins) {
    auto k = resolved();
    service->add_document("mem-note-a", "", "FAILED");
    // Both documents share a name and the index keeps one id for each name, so the later id
    // replaces the earlier one.
    const auto second = service->add_document("mem-note-a", "", "FAILED").doc.id;
    // The status is compared exactly: lower-case "failed" and an empty status both count as
    // present.
    service->add_document("mem-note-b", "", "failed");
    service->add_document("mem-note-c", "", "");
    const auto index = k->document_index();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->failed, (std::map<std::string, std::string>{{"mem-note-a", second}}));
    EXPECT_EQ(index->present, (std::set<std::string>{"mem-note-b", "mem-note-c"}));
    service->fail_list_documents = true;
    // A failed listing must be an error, not an empty index. Migration would take an empty index
    // to mean that nothing is stored yet and send everything again.
    EXPECT_FALSE(k->document_index());
}

} // namespace
