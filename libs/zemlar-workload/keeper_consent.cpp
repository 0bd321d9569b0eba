/*
 * Lets a machine's owner allow, withdraw and list the personas its programs may ask. Each of the
 * three operations first goes through access, which checks the host and returns the directory
 * together with the owner id and label that key the consents. The directory call follows, and any
 * KeeperError from either step is turned into a wire Refusal. No consent is stored here; the
 * KeeperDirectory holds them.
 */
#include "zemlar-workload/keeper_consent.hpp"

#include "zemlar-workload/secrets/names.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr size_t kPersonaMax = 160;

bool persona_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '@' || c == '_';
}

} // namespace

std::string_view KeeperError::code_word() const {
    switch (code) {
    case Code::Denied:
        return "keeper_denied";
    case Code::Pending:
        return "keeper_pending";
    case Code::Unreachable:
        return "keeper_unreachable";
    case Code::Budget:
        return "keeper_budget";
    case Code::TooLarge:
        return "keeper_too_large";
    case Code::Stale:
        return "keeper_stale";
    case Code::Invalid:
        return "keeper_invalid";
    case Code::Io:
        return "keeper_io";
    }
    // Reached only if code holds a value outside the enumerators; the switch has no default, so a
    // compiler can warn when a new code lacks a word.
    return "keeper_io";
}

std::string KeeperError::text() const { return fmt::format("{}: {}", code_word(), detail); }

obrixnet::Refusal from_keeper_error(const KeeperError& error) {
    return obrixnet::Refusal::make(std::string(error.code_word()), error.detail);
}

namespace keeper {

// After the length and byte tests, the text needs exactly one '@' with something on both sides.
// "ada@meridel" passes; "@meridel" fails because '@' is at 0, "ada@" because nothing follows it,
// and "a@b@c" because of the second '@'.
bool is_persona(std::string_view text) {
    if (text.empty() || text.size() > kPersonaMax || !std::ranges::all_of(text, persona_byte)) return false;
    const size_t at = text.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
           text.find('@', at + 1) == std::string_view::npos;
}

// The order of the checks decides which error is reported when several apply: a look first, then a
// malformed persona, then an unreachable keeper, and the grant last. A malformed persona is
// therefore reported even on a computer with no keeper.
std::expected<Access, KeeperError> access(const KeeperConsentHost& host, std::optional<std::string_view> persona) {
    if (host.in_look)
        return std::unexpected(KeeperError{.code = KeeperError::Code::Denied,
                                           .detail = "looking at a machine never changes whom it may ask"});
    if (persona && !is_persona(*persona))
        return std::unexpected(KeeperError{.code = KeeperError::Code::Invalid,
                                           .detail = fmt::format("{} is not a person or an agent on {} (name@meridel)",
                                                                 secrets::quoted(*persona), host.network)});
    // Takes a shared handle, which goes on into Access, so the directory stays alive through the
    // caller's operation even if the slot is set to another one meanwhile.
    auto directory = host.slot ? host.slot->get() : nullptr;
    if (!directory || !directory->reachable())
        return std::unexpected(
            KeeperError{.code = KeeperError::Code::Unreachable, .detail = "this computer cannot reach a keeper"});
    const Grant* grant = host.grant.get();
    // The owner id and label together name the machine in the directory, so a grant that is
    // unsigned or lacks either one cannot be used for a consent.
    if (!grant || !grant->is_signed || grant->owner_id.empty() || grant->label.empty())
        return std::unexpected(KeeperError{
            .code = KeeperError::Code::Denied,
            .detail = "this computer has not said whose machine this is, so its programs ask no keeper yet"});
    // The strings are copied, so the result does not depend on the host's grant staying alive.
    return Access{.directory = std::move(directory),
                  .owner_id = grant->owner_id,
                  .label = grant->label,
                  .owner = grant->owner.name};
}

std::expected<void, obrixnet::Refusal> keeper_allow(const KeeperConsentHost& host, std::string_view persona) {
    // The persona always arrives here as a present optional, so an empty one is refused as
    // keeper_invalid instead of being skipped as in the listing.
    auto granted = access(host, persona);
    if (!granted) return std::unexpected(from_keeper_error(granted.error()));
    if (auto done = granted->directory->allow(granted->owner_id, granted->label, persona); !done)
        return std::unexpected(from_keeper_error(done.error()));
    return {};
}

std::expected<bool, obrixnet::Refusal> keeper_disallow(const KeeperConsentHost& host, std::string_view persona) {
    auto granted = access(host, persona);
    if (!granted) return std::unexpected(from_keeper_error(granted.error()));
    auto existed = granted->directory->disallow(granted->owner_id, granted->label, persona);
    if (!existed) return std::unexpected(from_keeper_error(existed.error()));
    // Passes on the directory's own answer; false is a successful result, not a refusal.
    return *existed;
}

std::expected<std::vector<std::string>, obrixnet::Refusal> keepers_allowed(const KeeperConsentHost& host) {
    auto granted = access(host, std::nullopt);
    if (!granted) return std::unexpected(from_keeper_error(granted.error()));
    auto listed = granted->directory->list(granted->owner_id, granted->label);
    if (!listed) return std::unexpected(from_keeper_error(listed.error()));
    // std::unique drops only adjacent repeats, so the sort has to come first: b@m, a@m, b@m
    // becomes a@m, b@m.
    std::ranges::sort(*listed);
    listed->erase(std::unique(listed->begin(), listed->end()), listed->end());
    return std::move(*listed);
}

} // namespace keeper
} // namespace zemlar_workload
