/*
 * Runs one catalog program in the sealed vault and turns each way the run can be refused into a
 * `VaultError`. `vault::run` goes from checks that charge nothing, through admission against the
 * grant, to one request and one bounded wait. Admission hands out a ticket that the returns after
 * it settle, so the charge follows how far the request got. The link in `VaultAccess` supplies
 * both the grant to charge and the client to ask, and `no_vault` makes a client that answers with
 * a refusal.
 */
#include "zemlar-workload/secrets/vault.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/keeper_consent.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/secrets/linked_call.hpp"
#include "zemlar-workload/secrets/names.hpp"
#include "zemlar-workload/shared_grant.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr std::string_view kNoVaultHere = "this computer can't reach the sealed vault";

std::unexpected<VaultError> vault_refusal(VaultError::Code code, std::string detail) {
    return std::unexpected(VaultError{.code = code, .detail = std::move(detail)});
}

// `ask` still completes its reply, ignoring request and deadline, so a caller that skips
// `available` gets `Unreachable` and isn't left waiting.
class NoVault final : public VaultClient {
  public:
    bool available() const override { return false; }
    Pending<VaultReply> ask(VaultRequest, WaitDeadline) override {
        return Pending<VaultReply>::spawn([](Completer<VaultReply>& done) {
            done.complete(vault_refusal(VaultError::Code::Unreachable, std::string(kNoVaultHere)));
        });
    }
};

// An admission refusal arrives as text. One that is over budget keeps its own detail under
// `Budget`; the rest become `Denied`, and the stock sentence fills in only when the text carried
// no detail.
VaultError vault_admission_refusal(const std::string& text) {
    auto refusal = linked_call::read_fabric_refusal(text);
    if (refusal.over_budget) return {.code = VaultError::Code::Budget, .detail = std::move(refusal.detail)};
    if (refusal.detail.empty())
        refusal.detail = "this machine may not reach other computers, so it can't ask the vault";
    return {.code = VaultError::Code::Denied, .detail = std::move(refusal.detail)};
}

} // namespace

std::shared_ptr<VaultClient> no_vault() { return std::make_shared<NoVault>(); }

std::string_view VaultError::code_word() const {
    switch (code) {
    case Code::Denied:
        return "vault_denied";
    case Code::Unverified:
        return "vault_unverified";
    case Code::Unreachable:
        return "vault_unreachable";
    case Code::Budget:
        return "vault_budget";
    case Code::TooLarge:
        return "vault_too_large";
    case Code::Trap:
        return "vault_trap";
    case Code::Io:
        return "vault_io";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "vault_io";
}

std::string VaultError::text() const { return fmt::format("{}: {}", code_word(), detail); }

namespace vault {

// Goes through the text form, so the refusal is read from a message like "vault_denied: <detail>";
// a change to `text` or `code_word` changes what is parsed here.
obrixnet::Refusal refusal_of(const VaultError& error) { return obrixnet::Refusal::from_message(error.text()); }

VaultReply run(const VaultAccess& access, std::string_view owner, std::string_view program,
               std::span<const std::string> argv, std::span<const uint8_t> stdin_bytes,
               std::optional<ProgramIdentity> asker, uint64_t clock_unix_ms,
               std::optional<WaitDeadline> call_deadline) {
    using Code = VaultError::Code;
    if (access.in_look) return vault_refusal(Code::Denied, "looking at a machine never asks the vault");
    if (!access.is_owner)
        return vault_refusal(
            Code::Denied,
            "the vault is asked only by this machine's owner's programs, and this run is not the owner's");
    if (!keeper::is_persona(owner))
        return vault_refusal(Code::Denied,
                             std::string(secrets::first_characters(owner, 80)) +
                                 " is not a person; name whose secrets to use as name@meridel, like ann@meridel");
    // A name that parses but has no publisher is refused too. The parsed key serves only this
    // check: the request carries `program` as it was given.
    auto key = ProgramIdentity::parse(program);
    if (!key || !key->publisher)
        return vault_refusal(Code::Denied, std::string(secrets::first_characters(program, 120)) +
                                               " is not a program from the catalog; the vault runs only those, named "
                                               "as catalog PUBLISHER NAME");
    // Saturates so that huge sizes can't wrap round to a small sum and pass the limit. Two
    // arguments of 10 bytes with 100 bytes of input make 120; exactly `kInputMax` still passes.
    uint64_t n = stdin_bytes.size();
    for (const auto& a : argv)
        n = saturating_add(n, a.size());
    if (n > kInputMax)
        return vault_refusal(Code::TooLarge,
                             fmt::format("a vault run takes at most {} bytes of arguments and input together (1 MiB "
                                         "less what the request itself needs); this one is {}",
                                         kInputMax, n));
    // Empty arguments add nothing to `n`, so the byte limit alone would let 5,000 of them through;
    // the count stops them at 4,097.
    if (argv.size() > kArgsMax)
        return vault_refusal(Code::TooLarge, fmt::format("a vault run takes at most {} arguments; this one has {}",
                                                         kArgsMax, argv.size()));

    const GrantSlot slot = access.link ? access.link->slot() : GrantSlot{};
    const std::shared_ptr<VaultClient> client = access.link ? access.link->get() : nullptr;
    // Comes before admission, so a machine without a reachable vault is refused without a charge.
    if (!client || !client->available()) return vault_refusal(Code::Unreachable, std::string(kNoVaultHere));

    // One context serves both `admit_call` and the `settle` calls, so the ticket is settled
    // against the grant and meter that admitted it.
    const GrantContext charged =
        slot.held ? GrantContext{.grant = slot.held->grant, .meter = slot.held->meter, .flags_taken_at = {}}
                  : GrantContext{};
    auto ticket = Grant::admit_call(charged, RungKind::Fabric, n);
    if (!ticket) return std::unexpected(vault_admission_refusal(ticket.error()));

    const WaitDeadline now = std::chrono::steady_clock::now();
    const WaitDeadline deadline =
        linked_call::nearest(now, std::chrono::seconds(30), call_deadline, access.instance_deadline);
    // Nothing has been sent yet, so the ticket settles at 0. With 60 ms left the run ends here;
    // with exactly 100 ms it goes on.
    if (deadline < now + std::chrono::milliseconds(100)) {
        Grant::settle(charged, *ticket, 0);
        return vault_refusal(Code::Unreachable, "there is no time left in this call to ask the vault");
    }

    VaultRequest request{.owner = std::string(owner),
                         .program = std::string(program),
                         .argv = {argv.begin(), argv.end()},
                         .stdin_bytes = {stdin_bytes.begin(), stdin_bytes.end()},
                         .asker = std::move(asker),
                         .id = linked_call::fresh_request_id(),
                         .at_unix_ms = clock_unix_ms != 0 ? clock_unix_ms : wall_clock::now_unix_ms()};

    // The answer has two layers: an empty outer one means the wait ran out, an error in the inner
    // one is the client's own refusal. Both settle at `n`, because the request was already handed
    // over.
    auto answer = client->ask(std::move(request), deadline).wait_until(deadline);
    if (!answer) {
        Grant::settle(charged, *ticket, n);
        return vault_refusal(Code::Unreachable, "the vault didn't answer in time");
    }
    if (!*answer) {
        Grant::settle(charged, *ticket, n);
        return std::unexpected(std::move(*answer).error());
    }
    VaultOutcome outcome = std::move(**answer);
    const uint64_t a = saturating_add(outcome.out.size(), outcome.err.size());
    // Settled before the size check, so an answer too large to give back is still paid for: 1,000
    // bytes in and 2,000,000 out charge 2,001,000, then the run answers `TooLarge`.
    Grant::settle(charged, *ticket, saturating_add(n, a));
    if (a > kAnswerMax)
        return vault_refusal(
            Code::TooLarge,
            fmt::format("the vault's answer was {} bytes, more than the {} a run gives back", a, kAnswerMax));
    return outcome;
}

} // namespace vault
} // namespace zemlar_workload
