/*
 * Carries one request from a program to the keeper client and brings the answer back. A run's
 * identity text is turned into an asker first; each ask then passes its checks, takes an admission
 * ticket from the machine's grant, builds the request and blocks until the answer or the deadline.
 * The early checks charge nothing, but once a ticket is held, each way out settles it with the
 * bytes to charge. Failures come back as a KeeperError with a code and a sentence.
 */
#include "zemlar-workload/secrets/keeper.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/secrets/linked_call.hpp"
#include "zemlar-workload/secrets/names.hpp"
#include "zemlar-workload/shared_grant.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr std::string_view kNoKeeperHere = "this computer cannot reach a keeper";
constexpr size_t kKeyNameMax = 64;

std::unexpected<KeeperError> keeper_refusal(KeeperError::Code code, std::string detail) {
    return std::unexpected(KeeperError{.code = code, .detail = std::move(detail)});
}

// Stands in where no keeper can be reached. Its ask completes with the same refusal keeper::ask
// gives for an unreachable client, so a caller that skips reachable() gets an error instead of
// waiting out its deadline.
class NoKeeper final : public KeeperClient {
  public:
    bool reachable() const override { return false; }
    Pending<KeeperReply> ask(KeeperAsk, WaitDeadline) override {
        return Pending<KeeperReply>::spawn([](Completer<KeeperReply>& done) {
            done.complete(keeper_refusal(KeeperError::Code::Unreachable, std::string(kNoKeeperHere)));
        });
    }
};

bool key_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// A refused admission in the keeper's words.
KeeperError from_admission(const std::string& text) {
    auto refusal = linked_call::read_fabric_refusal(text);
    if (refusal.over_budget) return {.code = KeeperError::Code::Budget, .detail = std::move(refusal.detail)};
    // A text such as "fabric_refused" arrives here with an empty detail, because
    // read_fabric_refusal leaves the wording to its caller.
    if (refusal.detail.empty()) refusal.detail = "this machine may not reach other computers, so it can't ask a keeper";
    return {.code = KeeperError::Code::Denied, .detail = std::move(refusal.detail)};
}

} // namespace

std::shared_ptr<KeeperClient> no_keeper() { return std::make_shared<NoKeeper>(); }

std::string_view keeper_op_text(KeeperOp op) {
    switch (op) {
    case KeeperOp::Sign:
        return "sign";
    case KeeperOp::Mac:
        return "mac";
    case KeeperOp::Open:
        return "open";
    case KeeperOp::PublicKey:
        return "public-key";
    }
    return "sign";
}

namespace keeper {

bool is_key(std::string_view key) {
    // The first slash splits the key. In "ann@meridel/release-signing" it is at index 11, so the
    // persona is the 11 bytes before it and the name the 15 after. A second slash would fall into
    // the name and fail key_name_byte.
    const size_t slash = key.find('/');
    if (slash == std::string_view::npos || !is_persona(key.substr(0, slash))) return false;
    const std::string_view name = key.substr(slash + 1);
    // The empty test has to come first, since front() on an empty view is undefined.
    if (name.empty() || name.size() > kKeyNameMax || name.front() == '.' || name.front() == '-' || name.front() == '_')
        return false;
    return std::ranges::all_of(name, key_name_byte);
}

std::expected<KeeperAsker, KeeperError> asker_of(std::expected<std::string, KeeperError> name) {
    if (!name) return std::unexpected(std::move(name).error());
    // Just a claim text with its digest makes a catalog asker. Any other text is taken whole as a
    // local name, with no claim and no publisher.
    if (auto argument = ProgramArgument::parse(*name); argument && argument->kind == ProgramArgument::Kind::Claim)
        return KeeperAsker{.claim = std::move(*name),
                           .program = {.publisher = argument->claim->publisher, .name = argument->claim->name}};
    return KeeperAsker{.claim = {}, .program = {.publisher = std::nullopt, .name = std::move(*name)}};
}

KeeperReply ask(const KeeperRun& run, KeeperOp op, std::string_view key, std::span<const uint8_t> message,
                uint64_t now_unix_ms, std::optional<WaitDeadline> call_deadline) {
    using Code = KeeperError::Code;
    if (!run.asker) return std::unexpected(run.asker.error());
    if (!is_key(key))
        return keeper_refusal(Code::Invalid, secrets::quoted(secrets::first_characters(key, 80)) +
                                                 " is not a key: write it as the keeper's person and the key's name, "
                                                 "like ann@meridel/release-signing");
    if (message.size() > kMessageMax)
        return keeper_refusal(Code::TooLarge, fmt::format("a keeper call carries at most {} bytes; this one is {}",
                                                          kMessageMax, message.size()));

    // The slot is kept in a local for the whole call: the grant pointer below and the charge both
    // come from this one reading, so the grant that is checked is the grant that pays.
    const GrantSlot slot = run.link ? run.link->slot() : GrantSlot{};
    const std::shared_ptr<KeeperClient> client = run.link ? run.link->get() : nullptr;
    if (!client || !client->reachable()) return keeper_refusal(Code::Unreachable, std::string(kNoKeeperHere));

    const Grant* grant = slot.held ? slot.held->grant.get() : nullptr;
    if (!grant || !grant->is_signed || grant->owner_id.empty() || grant->label.empty())
        return keeper_refusal(Code::Denied,
                              "this computer has not said whose machine this is, so its programs ask no keeper yet");

    // is_key has passed, so the slash is there. A key of the machine's own owner skips the consent
    // list.
    const std::string_view persona = key.substr(0, key.find('/'));
    if (persona != grant->owner.name) {
        auto directory = run.consents ? run.consents->get() : nullptr;
        // Stays empty when there is no directory or the listing fails, and an empty list refuses:
        // consent that can't be read counts as none.
        std::vector<std::string> allowed;
        if (directory)
            if (auto listed = directory->list(grant->owner_id, grant->label)) allowed = std::move(*listed);
        if (std::ranges::find(allowed, persona) == allowed.end())
            return keeper_refusal(
                Code::Denied,
                fmt::format("this machine may not ask {}'s keeper; its owner can allow it with keeper allow", persona));
    }

    const GrantContext charged{.grant = slot.held->grant, .meter = slot.held->meter, .flags_taken_at = {}};
    // From here on each return must settle the ticket. For a 1000-byte message: 0 when no time is
    // left to send it, 1000 when the keeper refuses or doesn't answer, 1200 when it answers with
    // 200 bytes.
    auto ticket = Grant::admit_call(charged, RungKind::Fabric, message.size());
    if (!ticket) return std::unexpected(from_admission(ticket.error()));

    const WaitDeadline now = std::chrono::steady_clock::now();
    const WaitDeadline deadline = linked_call::nearest(now, kLongestWait, call_deadline, run.run_deadline);
    const auto left = deadline > now ? deadline - now : WaitDeadline::duration::zero();
    // With 80 ms left, under the least of 100 ms, the call ends here. The ticket is settled at 0
    // because no request went out.
    if (left < kLeastTimeLeft) {
        Grant::settle(charged, *ticket, 0);
        return keeper_refusal(Code::Stale, "there is no time left in this call to ask a keeper");
    }

    KeeperAsk request;
    request.key = std::string(key);
    request.message.assign(message.begin(), message.end());
    request.claim = run.asker->claim;
    request.program = run.asker->program;
    request.id = linked_call::fresh_request_id();
    request.created_unix_ms = now_unix_ms != 0 ? now_unix_ms : wall_clock::now_unix_ms();
    // The cast drops part of a millisecond, so the expiry isn't later than the time left. Created
    // at 1,000,000 with 5 s left, the request expires at 1,005,000.
    const auto left_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    // `left` is at most the longest wait, so the request expires with the call.
    request.expires_unix_ms = saturating_add(request.created_unix_ms, left_ms);
    request.op = op;

    // The result has two layers: the outer one is empty when the wait ran out, the inner one holds
    // the keeper's bytes or its refusal. The outer must be tested first.
    auto answer = client->ask(std::move(request), deadline).wait_until(deadline);
    if (!answer) {
        Grant::settle(charged, *ticket, message.size());
        return keeper_refusal(Code::Stale, "the keeper didn't answer in time");
    }
    if (!*answer) {
        Grant::settle(charged, *ticket, message.size());
        return std::unexpected(std::move(*answer).error());
    }
    std::vector<uint8_t> bytes = std::move(**answer);
    // Settled before the size check, so an answer too large to hand back is still charged in full.
    Grant::settle(charged, *ticket, saturating_add(uint64_t(message.size()), uint64_t(bytes.size())));
    if (bytes.size() > kMessageMax)
        return keeper_refusal(Code::TooLarge,
                              fmt::format("the keeper's answer was {} bytes, more than the {} a call carries back",
                                          bytes.size(), kMessageMax));
    return bytes;
}

} // namespace keeper
} // namespace zemlar_workload
