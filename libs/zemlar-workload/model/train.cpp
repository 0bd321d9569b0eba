/*
 * Runs the one training round an attempt may have and offers it to guests as the host function
 * "train-round". The checks come first, then the trainer is started and the caller blocks until it
 * answers or the deadline passes. The adapter stays on the host in the state; only the report or a
 * refusal text goes back to the guest.
 */
#include "zemlar-workload/model/train.hpp"

#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

namespace zemlar_workload::model {

std::string TrainerError::text() const {
    switch (kind) {
    case Kind::BadSpec:
        return "train_bad_spec: " + detail;
    case Kind::Unavailable:
        return "train_unavailable: " + detail;
    case Kind::Failed:
        break;
    }
    return fmt::format("train_failed: {}: {}", code, detail);
}

std::expected<RoundReport, std::string> train_round(TrainState* state, std::string_view spec) {
    if (!state) return std::unexpected(std::string(kNoTrainer));
    if (state->asked)
        return std::unexpected(
            std::string("train_once: an attempt trains one round, and this one has already asked for it"));
    // Set before the remaining checks, so a spec that is too long or a deadline that has passed
    // uses up the attempt too.
    state->asked = true;
    if (spec.size() > kTrainSpecBytes)
        return std::unexpected(
            fmt::format("train_bad_spec: the spec is {} bytes, over the host's {}", spec.size(), kTrainSpecBytes));
    if (std::chrono::steady_clock::now() >= state->deadline || !state->trainer)
        return std::unexpected(std::string("train_timeout: the attempt's deadline had passed before the round began"));
    // The closure owns a copy of the spec and a share of the trainer, so neither depends on this
    // call, which may time out and return first.
    auto pending = Pending<TrainOutcome>::spawn(
        [trainer = state->trainer, spec = std::string(spec)](Completer<TrainOutcome>& done) mutable {
            trainer->train_round(std::move(spec), std::move(done));
        });
    auto outcome = pending.wait_until(state->deadline);
    if (!outcome)
        return std::unexpected(std::string("train_timeout: the round did not finish before the attempt's deadline"));
    if (!*outcome) return std::unexpected(outcome->error().text());
    state->trained = std::move((*outcome)->adapter);
    return (*outcome)->report;
}

ChargedBodies train_bodies() {
    ChargedBodies b;
    // `run.train` may be null, which train_round answers with its no-trainer text. Refusals go to
    // the guest as an err value, so the host call itself succeeds.
    b.table.functions["train-round"] = [](RunHost& run, std::span<Val> p, std::span<Val> out) -> wasm::Result<void> {
        auto r = train_round(run.train.get(), p[0].as_string());
        out[0] = r ? Val::ok(Val::record({Val::u32(r->steps), Val::f32(r->final_loss), Val::u64(r->peak_memory_bytes),
                                          Val::u64(r->adapter_bytes)}))
                   : Val::err(Val::string(std::move(r.error())));
        return {};
    };
    return b;
}

} // namespace zemlar_workload::model
