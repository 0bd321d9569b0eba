/*
 * Checks that an attempt gets one training round at most and that each way to fail has its own
 * sentence. A scripted trainer answers at once or holds the request for ever, and TrainRun pairs
 * it with a state and a deadline. The tests call train_round through a helper that flattens the
 * result to text, then look at the trainer's counters and the state to see what was really asked
 * and kept.
 */
#include "zemlar-workload/model/train.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zemlar_workload::model {
namespace {

// Answers each round with its outcome at once, or never when it has none.
class ScriptedTrainer final : public Trainer {
  public:
    std::optional<TrainOutcome> outcome;
    std::atomic<int> asked{0};
    size_t spec_bytes = 0;
    // Holding the completer keeps the round pending and lets a test ask later whether anybody
    // still waits for it.
    std::vector<Completer<TrainOutcome>> held;
    void train_round(std::string spec, Completer<TrainOutcome> done) override {
        ++asked;
        spec_bytes = spec.size();
        if (outcome)
            done.complete(*outcome);
        else
            held.push_back(std::move(done));
    }
};

struct TrainRun {
    std::shared_ptr<ScriptedTrainer> trainer = std::make_shared<ScriptedTrainer>();
    TrainState state;
    // The time runs from construction and not from the call to train_round.
    explicit TrainRun(std::chrono::milliseconds left = std::chrono::seconds(30)) {
        state.trainer = trainer;
        state.deadline = std::chrono::steady_clock::now() + left;
    }
};

std::string train_verdict(TrainState* state, std::string_view spec) {
    auto r = train_round(state, spec);
    return r ? "ok " + std::to_string(r->steps) : r.error();
}

// Without a state there is nowhere to note that a round was asked for, so the second call does not
// turn into train_once.
TEST(TrainRound, ARunWithoutATrainerIsAlwaysRefusedTheSame) {
    EXPECT_EQ(train_verdict(nullptr, "{}"), "train_unavailable: this computer has no trainer");
    EXPECT_EQ(train_verdict(nullptr, "{}"), "train_unavailable: this computer has no trainer");
}

TEST(TrainRound, AnAttemptAsksOnceWhateverTheFirstAnswer) {
    TrainRun run;
    run.trainer->outcome = TrainOutcome(TrainedRound{
        .adapter = {1, 2, 3}, .report = {.steps = 4, .final_loss = 0.5F, .peak_memory_bytes = 0, .adapter_bytes = 3}});
    // One byte over the limit is refused, and that refusal still uses up the attempt, as the valid
    // spec after it shows.
    EXPECT_EQ(train_verdict(&run.state, std::string(65'537, 's')),
              "train_bad_spec: the spec is 65537 bytes, over the host's 65536");
    EXPECT_EQ(train_verdict(&run.state, "{}"),
              "train_once: an attempt trains one round, and this one has already asked for it");
    EXPECT_EQ(run.trainer->asked, 0);

    TrainRun fresh;
    fresh.trainer->outcome = run.trainer->outcome;
    // The limit is inclusive: exactly 65,536 bytes reach the trainer.
    EXPECT_EQ(train_verdict(&fresh.state, std::string(65'536, 's')), "ok 4");
    EXPECT_EQ(fresh.trainer->spec_bytes, 65'536u);
    EXPECT_EQ(fresh.state.trained, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(TrainRound, TrainerFailuresAndDeadlinesAreWorded) {
    struct Case {
        TrainerError error;
        std::string want;
    };
    // Only a Failed error shows its code; the other two kinds print the detail alone.
    const std::vector<Case> cases = {
        {{.kind = TrainerError::Kind::Failed, .code = "diverged", .detail = "x"}, "train_failed: diverged: x"},
        {{.kind = TrainerError::Kind::BadSpec, .code = {}, .detail = "round 3 is not this attempt's"},
         "train_bad_spec: round 3 is not this attempt's"},
        {{.kind = TrainerError::Kind::Unavailable, .code = {}, .detail = "the card is busy"},
         "train_unavailable: the card is busy"},
    };
    for (const auto& c : cases) {
        TrainRun run;
        run.trainer->outcome = TrainOutcome(std::unexpected(c.error));
        EXPECT_EQ(train_verdict(&run.state, "{}"), c.want);
        EXPECT_TRUE(run.state.trained.empty());
    }

    TrainRun late(std::chrono::milliseconds(0));
    // With no time left the deadline counts as passed, and the trainer is not asked at all.
    EXPECT_EQ(train_verdict(&late.state, "{}"),
              "train_timeout: the attempt's deadline had passed before the round began");
    EXPECT_EQ(late.trainer->asked, 0);

    TrainRun slow(std::chrono::milliseconds(50));
    // The scripted trainer has no outcome here, so the call blocks for what is left of the 50 ms
    // and then gives up.
    EXPECT_EQ(train_verdict(&slow.state, "{}"),
              "train_timeout: the round did not finish before the attempt's deadline");
    ASSERT_EQ(slow.trainer->asked, 1);
    ASSERT_EQ(slow.trainer->held.size(), 1u);
    EXPECT_TRUE(slow.trainer->held[0].stopped()); // the trainer sees nobody waits any more
}

} // namespace
} // namespace zemlar_workload::model
