/*
 * Decides whether a local program may go on under its name, by the entry for that name in the
 * machine's list of built programs. The list's answer is first turned into an entry. Each of the
 * two checks then takes an identity together with that entry and gives back either the same
 * identity or a refusal worded for its own kind of call. Both rest on one shared verdict, so
 * secrets and keeper keys follow the same rule and differ just in error type, code and text.
 */
#include "zemlar-workload/secrets/built_here.hpp"

namespace zemlar_workload {

namespace {

// The verdict on a local program named `name`; none when it was built here.
std::optional<BuiltStatus> refused_status(std::string_view name, const std::optional<BuiltEntry>& entry) {
    // No entry, or an entry for another name, counts as not built here: an entry for `tool` says
    // nothing about `tool2`, whatever its status.
    if (!entry || entry->name != name) return BuiltStatus::NotBuiltHere;
    if (entry->status == BuiltStatus::BuiltHere) return std::nullopt;
    return entry->status;
}

} // namespace

BuiltEntry built_entry(std::string name, const BuiltAnswer& answer) {
    // This value stands for a kind the switch doesn't know, so an unexpected answer grants
    // nothing.
    BuiltStatus status = BuiltStatus::NotBuiltHere;
    switch (answer.kind) {
    case BuiltAnswer::Kind::BuiltHere:
        status = BuiltStatus::BuiltHere;
        break;
    case BuiltAnswer::Kind::NotBuiltHere:
        break;
    case BuiltAnswer::Kind::NotSettled:
        status = BuiltStatus::Unsettled;
        break;
    case BuiltAnswer::Kind::Unreadable:
        status = BuiltStatus::Unreadable;
        break;
    }
    return {.name = std::move(name), .status = status, .reason = answer.reason};
}

namespace secrets {

SecretIdentityOf check_built_here(SecretIdentityOf identity, const std::optional<BuiltEntry>& entry) {
    if (!identity || identity->publisher) return identity;
    // `n` refers into `identity`, so `identity` must not be moved from before the refusal text is
    // made.
    const std::string& n = identity->name;
    const auto refused = refused_status(n, entry);
    if (!refused) return identity;
    SecretError error;
    switch (*refused) {
    // refused_status gives no verdict for BuiltHere; the label is here so that the switch covers
    // each status.
    case BuiltStatus::BuiltHere:
    case BuiltStatus::NotBuiltHere:
        error = {.code = SecretError::Code::Denied,
                 .detail = "This program wasn't built on this machine, so it can't read the secrets kept for " + n +
                           ". If you trust it, run `secret adopt FILE`."};
        break;
    case BuiltStatus::Unsettled:
        // Unavailable rather than Denied: the verdict can change after a restart, and the text
        // tells the user so.
        error = {.code = SecretError::Code::Unavailable,
                 .detail = "This disk came from another machine and isn't settled yet, so this program can't read the "
                           "secrets kept for " +
                           n + ". Restart the machine to settle it."};
        break;
    case BuiltStatus::Unreadable:
        error = {.code = SecretError::Code::Unavailable,
                 .detail = "This machine couldn't read its list of the programs built here, so this program can't "
                           "read the secrets kept for " +
                           n + " right now. Try again in a moment."};
        break;
    }
    return std::unexpected(std::move(error));
}

} // namespace secrets

namespace keeper {

std::expected<KeeperAsker, KeeperError> check_built_here(std::expected<KeeperAsker, KeeperError> asker,
                                                         const std::optional<BuiltEntry>& entry) {
    if (!asker || asker->program.publisher) return asker;
    const std::string& n = asker->program.name;
    const auto refused = refused_status(n, entry);
    if (!refused) return asker;
    std::string detail;
    switch (*refused) {
    case BuiltStatus::BuiltHere:
    case BuiltStatus::NotBuiltHere:
        detail = "This program wasn't built on this machine, so it can't use the keys your keeper lets " + n +
                 " use. If you trust it, run `secret adopt FILE`.";
        break;
    case BuiltStatus::Unsettled:
        detail = "This disk came from another machine and isn't settled yet, so this program can't use the keys "
                 "your keeper lets " +
                 n + " use. Restart the machine to settle it.";
        break;
    case BuiltStatus::Unreadable:
        detail = "This machine couldn't read its list of the programs built here, so this program can't use the "
                 "keys your keeper lets " +
                 n + " use right now. Try again in a moment.";
        break;
    }
    // The three refusals share the code Denied here, so just the detail tells a caller which one
    // it got.
    return std::unexpected(KeeperError{.code = KeeperError::Code::Denied, .detail = std::move(detail)});
}

} // namespace keeper
} // namespace zemlar_workload
