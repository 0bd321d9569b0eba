/*
 * Exercises the model catalogue, embedding and the usage record against a scripted engine. Listing
 * models and asking for vision turn a failure into an empty or false answer, so the tests read the
 * reason from the log, while embed hands its refusal back directly. Call counters and the engine's
 * record of questions then show how far a refused call got. Each take() is compared with the
 * warnings since the one before it, so the order of the checks matters.
 */
#include "zemlar-workload/infer/catalogue.hpp"

#include "scripted_engine.hpp"

#include "zemlar-workload/infer/session.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/log_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using testing::LogRecords;
using testing::ScriptedEngine;
using Lines = std::vector<std::pair<base::log::Level, std::string>>;

// A run with a machine's inference state around a scripted engine. The engine pointer is kept
// beside the run so that a test can change the script and count questions. Passing a deadline in
// the past gives a run whose budget is already spent.
struct CatalogueRun {
    std::shared_ptr<ScriptedEngine> engine;
    RunHost run;
    explicit CatalogueRun(ScriptedEngine::Script script = {},
                          MonotonicInstant deadline = std::chrono::steady_clock::now() + 30s)
        : engine(std::make_shared<ScriptedEngine>(std::move(script))) {
        run.infer = infer::machine_state({.engine = engine, .clock = {}, .token_budget = {}}, deadline);
    }
};

const ModelInfo kLlama{.digest = "sha256:aa", .name = "llama", .family = "llama", .context_len = 8192};

// A thousand notes of "m0" take one place, and "m1" to "m63" fill the other 63 without a warning.
TEST(InferUsage, HoldsSixtyFourDigestsOnceEachAndWarnsOnceWhenFull) {
    LogRecords log("obrixnet::infer");
    UsageRecord usage;
    for (int i = 0; i < 1000; ++i)
        usage.note_model("m0");
    for (int i = 1; i < 64; ++i)
        usage.note_model("m" + std::to_string(i));
    EXPECT_TRUE(log.take().empty());
    // "m64" is the first digest without a place and causes the warning; "m65" is dropped silently,
    // and "m3" is already held.
    usage.note_model("m64");
    usage.note_model("m65");
    usage.note_model("m3");
    ASSERT_EQ(usage.models().size(), 64u);
    EXPECT_EQ(usage.models().front(), "m0");
    EXPECT_EQ(usage.models().back(), "m63");
    EXPECT_EQ(log.take(), (Lines{{base::log::Level::Warn, "this run has touched more models than the usage record "
                                                          "carries; further digests are not attributed; cap=64"}}));
}

TEST(InferCatalogue, WithoutAModelTheCatalogueIsEmptyAndEmbedIsRefusedBeforeTheGrant) {
    LogRecords log("obrixnet::infer");
    RunHost run;
    // With a grant that would refuse, the "holds no model" text shows that embed looks for a model
    // first.
    Grant g{.label = "m", .is_signed = true}; // no infer rung: the grant would refuse
    run.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = std::make_shared<HostRecord>()};
    EXPECT_TRUE(infer::list_models(run).empty());
    EXPECT_FALSE(infer::supports_vision(run, "m1"));
    EXPECT_EQ(infer::embed(run, "m1", {"a"}).error(), "infer_unavailable: this device holds no model");
    EXPECT_TRUE(log.take().empty());

    // Once there is an engine the same grant does refuse, and the counter at 0 shows that this
    // happens before the call is counted.
    run.infer = infer::machine_state({.engine = std::make_shared<ScriptedEngine>()}, std::chrono::steady_clock::now() + 30s);
    EXPECT_EQ(infer::embed(run, "m1", {"a"}).error(), "infer_refused: this machine has no model");
    EXPECT_EQ(run.infer->infer_calls, 0u);
}

TEST(InferCatalogue, ListsTheEngineModelsAndSaysWhenItCannot) {
    LogRecords log("obrixnet::infer");
    // The same model twice: the list is passed on as the engine gave it, with duplicates kept.
    CatalogueRun r({.models = {kLlama, kLlama}});
    EXPECT_EQ(infer::list_models(r.run), (std::vector<ModelInfo>{kLlama, kLlama}));
    EXPECT_FALSE(infer::supports_vision(r.run, "sha256:aa")); // the contract's own answer
    EXPECT_TRUE(log.take().empty());

    r.engine->set({.fails = InferError::backend("the model plane is away")});
    EXPECT_TRUE(infer::list_models(r.run).empty());
    EXPECT_EQ(log.take(), (Lines{{base::log::Level::Warn, "list-models failed; reporting no models; "
                                                          "error=infer_backend: the model plane is away"}}));

    // This script has no failure in it, so the engine answers again.
    r.engine->set({.vision = true});
    EXPECT_TRUE(infer::supports_vision(r.run, "sha256:aa"));
    EXPECT_FALSE(infer::supports_vision(r.run, "not a digest"));
    EXPECT_EQ(log.take(), (Lines{{base::log::Level::Warn, "supports-vision refused; refusal=infer_unknown_model: a "
                                                          "model digest is a content address, not free text"}}));
    // The two are the questions about "sha256:aa", one under the first script and one under this.
    EXPECT_EQ(r.engine->count("supports_vision"), 2u); // a refused digest never reaches the engine

    // Puts the counter at its limit instead of making 10,000 calls; the next call of any kind is
    // then refused.
    r.run.infer->infer_calls = InferState::kCallCap;
    EXPECT_TRUE(infer::list_models(r.run).empty());
    EXPECT_FALSE(infer::supports_vision(r.run, "sha256:aa"));
    const std::string cap = "infer_call_cap: at most 10000 inference calls per run";
    EXPECT_EQ(log.take(), (Lines{{base::log::Level::Warn, "list-models refused; refusal=" + cap},
                                 {base::log::Level::Warn, "supports-vision refused; refusal=" + cap}}));
    // Even an empty list is refused, so the call cap applies before embed looks at what it was
    // given.
    EXPECT_EQ(infer::embed(r.run, "sha256:aa", {}).error(), cap);
    EXPECT_TRUE(r.run.infer->usage.models().empty()); // the catalogue attributes nothing
}

TEST(InferCatalogue, EmbedChecksCountsBeforeBytesAndAsksWithAnyListThatFits) {
    // 64 * 4,096 is 262,144, so the first case meets both limits exactly. The second breaks the
    // count with just 65 bytes, and the third breaks the size by one byte with two texts.
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string refusal; // empty: asked
    } cases[] = {
        {"64 texts of 262,144 bytes in all", std::vector<std::string>(64, std::string(4096, 'x')), ""},
        {"65 short texts", std::vector<std::string>(65, "x"), "infer_embed_too_many: 65 texts, at most 64 per call"},
        {"262,145 bytes", {std::string(262'144, 'x'), "y"}, "infer_embed_too_large: 262145 bytes, at most 262144 per call"},
        {"no texts", {}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueRun r;
        // Read before the texts are moved into embed.
        const size_t n = c.texts.size();
        auto vectors = infer::embed(r.run, "sha256:aa", std::move(c.texts));
        if (c.refusal.empty()) {
            ASSERT_TRUE(vectors) << vectors.error();
            EXPECT_EQ(vectors->size(), n);
            EXPECT_EQ(r.engine->count("embed"), 1u);
        } else {
            EXPECT_EQ(vectors.error(), c.refusal);
            EXPECT_EQ(r.engine->count("embed"), 0u);
        }
        // Holds for refused cases too: embed counts the call before it checks the texts.
        EXPECT_EQ(r.run.infer->infer_calls, 1u);
    }

    CatalogueRun chat_only({.fails = InferError::backend("this machine's model is chat-only and cannot embed")});
    EXPECT_EQ(infer::embed(chat_only.run, "sha256:aa", {"a"}).error(),
              "infer_backend: this machine's model is chat-only and cannot embed");
}

TEST(InferCatalogue, PastTheDeadlineEmbedStillCountsAndAttributes) {
    // One millisecond in the past is enough: ask_engine refuses at or after the deadline without
    // asking.
    CatalogueRun r({}, std::chrono::steady_clock::now() - 1ms);
    EXPECT_EQ(infer::embed(r.run, "", {"a"}).error(), "infer_unknown_model: a model digest is required");
    EXPECT_EQ(infer::embed(r.run, "sha256:aa", {"a"}).error(), "infer_deadline: the run's time budget is spent");
    // Both calls count, but only the second is attributed, since the empty digest is refused
    // before it is noted.
    EXPECT_EQ(r.run.infer->infer_calls, 2u);
    EXPECT_EQ(r.run.infer->usage.models(), std::vector<std::string>{"sha256:aa"});
    EXPECT_TRUE(r.engine->asked().empty());

    LogRecords log("obrixnet::infer");
    EXPECT_TRUE(infer::list_models(r.run).empty());
    EXPECT_FALSE(infer::supports_vision(r.run, "sha256:aa"));
    // list_models words a spent budget as a failure, supports_vision as a missing answer; both
    // keep the reason in the log line.
    EXPECT_EQ(log.take(),
              (Lines{{base::log::Level::Warn,
                      "list-models failed; reporting no models; error=infer_deadline: the run's time budget is spent"},
                     {base::log::Level::Warn, "supports-vision did not answer; reporting text-only; "
                                              "error=infer_deadline: the run's time budget is spent"}}));
}

} // namespace
} // namespace zemlar_workload
