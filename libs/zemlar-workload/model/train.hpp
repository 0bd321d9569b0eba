#pragma once
// One training round an attempt asks this computer's trainer for. The host
// keeps the round's inputs and its trained adapter; the guest sends only the
// spec. An attempt asks once, and the round ends by the attempt's deadline.
// This computer has no trainer of its own, so a run is given no train state
// and every round is refused in one sentence.

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/wait.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload::model {

inline constexpr size_t kTrainSpecBytes = 65'536;
inline constexpr std::string_view kNoTrainer = "train_unavailable: this computer has no trainer";

struct RoundReport {
    uint32_t steps = 0;
    float final_loss = 0;
    uint64_t peak_memory_bytes = 0;
    uint64_t adapter_bytes = 0;
    friend bool operator==(const RoundReport&, const RoundReport&) = default;
};

struct TrainerError {
    enum class Kind : uint8_t { BadSpec, Unavailable, Failed };
    Kind kind = Kind::Failed;
    std::string code; // a failure's class: "diverged", "not_enough_memory", …
    std::string detail;
    // "train_bad_spec: …", "train_unavailable: …", "train_failed: <code>: …".
    [[nodiscard]] std::string text() const;
};

struct TrainedRound {
    std::vector<uint8_t> adapter;
    RoundReport report;
};
using TrainOutcome = std::expected<TrainedRound, TrainerError>;

// The computer's trainer: trains one round in a process of its own and
// answers through `done`; a completer nobody waits for any more stops it.
class Trainer {
  public:
    virtual ~Trainer() = default;
    virtual void train_round(std::string spec, Completer<TrainOutcome> done) = 0;
};

struct TrainState {
    std::vector<uint8_t> trained; // the adapter of the one round that succeeded
    MonotonicInstant deadline{};
    std::shared_ptr<Trainer> trainer;
    bool asked = false;
};

// `train-round` on a run with `state` (none: no trainer here).
[[nodiscard]] std::expected<RoundReport, std::string> train_round(TrainState* state, std::string_view spec);

// The `train` interface's bodies on a run host.
[[nodiscard]] ChargedBodies train_bodies();

} // namespace zemlar_workload::model
