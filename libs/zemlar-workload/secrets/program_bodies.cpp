/*
 * Gives guest programs their `keeper` and `vault` interfaces by binding host functions to a
 * linker. Each body reads its arguments from the guest's values, makes the call with what the
 * guest's state holds, and writes one ok or err value to the first output. A refusal by the keeper
 * or the vault is thus an answer the guest can handle, and the body itself still returns success.
 * A guest state without a keeper run or a vault gets an unreachable refusal in the same form.
 */
#include "zemlar-workload/secrets/program_bodies.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/secrets/vault.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/surfaces/traced.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/trace_event.hpp"

#include "base/text.hpp"

namespace zemlar_workload {

namespace {

using wasm::canon::Val;
using Params = std::span<Val>;

// A run that was given no keeper asks none: a guest's own run, say.
const KeeperRun& keeper_run_of(const GuestState& guest) {
    // Static because the function returns a reference to it. Its asker already holds a refusal,
    // which keeper::ask returns before it looks at the key or the link.
    static const KeeperRun kNone{.asker = std::unexpected(KeeperError{.code = KeeperError::Code::Unreachable,
                                                                      .detail = "this computer cannot reach a keeper"}),
                                 .run_deadline = std::nullopt,
                                 .call_deadline = std::nullopt,
                                 .link = nullptr,
                                 .consents = nullptr};
    return guest.keeper_run ? *guest.keeper_run : kNone;
}

Val keeper_answer(KeeperReply reply) {
    if (!reply) return Val::err(refusal_val(from_keeper_error(reply.error())));
    return Val::ok(Val::bytes(std::move(*reply)));
}

Body<GuestState> keeper_call(KeeperOp op) {
    // `op` is captured by value, since the body runs long after keeper_call has returned.
    return [op](GuestState& g, Params p, Params out) -> wasm::Result<void> {
        // Declared outside the expression that fills it, because `message` may point into it and
        // must stay valid until the keeper call returns.
        std::vector<uint8_t> room;
        const std::span<const uint8_t> message =
            op == KeeperOp::PublicKey ? std::span<const uint8_t>() : list_bytes(p[1], room);
        out[0] = keeper_answer(keeper::call(keeper_run_of(g), g.tracer.get(), op, p[0].as_string(), message));
        return {};
    };
}

// A run without a secret run, a context or a program has no asker; the three are tested in this
// order because each is reached through the one before.
std::optional<ProgramIdentity> vault_asker_of(const GuestState& guest) {
    if (!guest.secret_run || !guest.secret_run->context || !guest.secret_run->context->program) return std::nullopt;
    return *guest.secret_run->context->program;
}

} // namespace

wasm::Result<void> bind_program_keeper(wasm::canon::Linker& linker) {
    BodyTable<GuestState> t;
    t.functions["sign"] = keeper_call(KeeperOp::Sign);
    t.functions["mac"] = keeper_call(KeeperOp::Mac);
    t.functions["open"] = keeper_call(KeeperOp::Open);
    t.functions["public-key"] = keeper_call(KeeperOp::PublicKey);
    // The table is moved into the binding, so functions must be added before this line.
    auto bound = bind_interface(linker, "keeper", std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

wasm::Result<void> bind_program_vault(wasm::canon::Linker& linker) {
    BodyTable<GuestState> t;
    t.functions["run"] = [](GuestState& g, Params p, Params out) -> wasm::Result<void> {
        const std::string owner = p[0].as_string();
        const std::string program = p[1].as_string();
        std::vector<std::string> argv;
        for (const auto& a : p[2].items())
            argv.push_back(a.as_string());
        std::vector<uint8_t> room;
        const std::span<const uint8_t> input = list_bytes(p[3], room);
        // A missing vault becomes an ordinary refused reply, so it goes through the same trace and
        // error path below as a refusal by the vault.
        VaultReply reply =
            g.vault ? vault::run(*g.vault, owner, program, argv, input, vault_asker_of(g), 0, std::nullopt)
                    : VaultReply(std::unexpected(VaultError{.code = VaultError::Code::Unreachable,
                                                            .detail = "this computer can't reach the sealed vault"}));
        // Traced before the reply is taken apart, so a run and a refusal both leave an event. The
        // event carries the owner, the program and, on refusal, the code word; the arguments, the
        // input and the output stay out of it.
        if (g.tracer && g.tracer->buffer) {
            // Both texts come from the guest, so they are cut to a printable prefix before they
            // enter the buffer.
            TraceFields fields = {{"owner", base::printable_prefix(owner, 128)},
                                  {"program", base::printable_prefix(program, 160)}};
            if (!reply) fields.emplace_back("code", std::string(reply.error().code_word()));
            g.tracer->buffer->push(TraceEvent{.at_unix_ms = wall_clock::now_unix_ms(),
                                              .source = g.tracer->source,
                                              .kind = reply ? "vault.run" : "vault.refused",
                                              .trace = {},
                                              .fields = std::move(fields)});
        }
        if (!reply) {
            out[0] = Val::err(refusal_val(vault::refusal_of(reply.error())));
            return {};
        }
        // The record's fields go by position: status, output, error output, release. Swapping the
        // two byte lists would still compile and hand the guest the wrong one.
        out[0] = Val::ok(Val::record({Val::u8(reply->status), Val::bytes(std::move(reply->out)),
                                      Val::bytes(std::move(reply->err)), Val::u32(reply->release)}));
        return {};
    };
    auto bound = bind_interface(linker, "vault", std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
