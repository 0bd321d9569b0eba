/*
 * Translates refusals between the text "code: sentence" and the typed record, and sorts failed
 * calls into refused or error. Everything rests on one table that pairs each known code with a
 * kind; it is checked while compiling and then split into two arrays sharing an index. Text is cut
 * at its first colon, the part before it is tested for the syntax of a code, and a binary search
 * then finds the kind. A well-formed code that is not in the table is kept, with the kind `Other`.
 * The arrays are constant, so no call changes shared state.
 */
#include "obrixnet-wire/refusal.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace obrixnet {
namespace {

using K = RefusalKind;

// Code and kind stand side by side here so that a row is edited as a whole; the lookup uses the
// split arrays below.
struct Entry {
    std::string_view code;
    RefusalKind kind;
};

// Sorted by the bytes of the code; kinds of codes added later go here too.
constexpr std::array<Entry, 159> table{{
    {"actor_busy", K::Busy},
    {"actor_down", K::Trapped},
    {"actor_schema", K::Invalid},
    {"actor_timeout", K::Timeout},
    {"actor_too_large", K::TooLarge},
    {"bus_cannot_seal", K::Denied},
    {"bus_key_pending", K::Unreachable},
    {"bus_key_revoked", K::Denied},
    {"bus_key_unknown", K::Unreachable},
    {"bus_malformed", K::Invalid},
    {"bus_no_route", K::Denied},
    {"bus_not_yours", K::UnknownTarget},
    {"bus_open_failed", K::Denied},
    {"bus_quota", K::QuotaExceeded},
    {"bus_rate_limited", K::OverBudget},
    {"bus_recipient_offline", K::Unreachable},
    {"bus_replay", K::Denied},
    {"bus_route_mismatch", K::Denied},
    {"bus_route_unverified", K::Denied},
    {"bus_sender_mismatch", K::Denied},
    {"bus_sender_unverified", K::Denied},
    {"bus_stale", K::Timeout},
    {"bus_unsealed", K::Denied},
    {"egress_budget", K::OverBudget},
    {"egress_io", K::Io},
    {"egress_refused", K::Denied},
    {"egress_timeout", K::Timeout},
    {"egress_tls", K::Denied},
    {"egress_too_large", K::TooLarge},
    {"egress_unreachable", K::Unreachable},
    {"exec_bad_signature", K::Denied},
    {"exec_budget", K::OverBudget},
    {"exec_call_cap", K::CallCap},
    {"exec_deadline", K::Timeout},
    {"exec_io", K::Io},
    {"exec_not_an_image", K::Invalid},
    {"exec_over_budget", K::OverBudget},
    {"exec_refused", K::Denied},
    {"exec_too_large", K::TooLarge},
    {"exec_trap", K::Trapped},
    {"exec_unknown_image", K::UnknownTarget},
    {"exec_unreachable", K::Unreachable},
    {"exec_unsupported_world", K::Unsupported},
    {"executor_too_old", K::Unsupported},
    {"fabric_budget", K::OverBudget},
    {"fabric_call_cap", K::CallCap},
    {"fabric_hops", K::CallCap},
    {"fabric_io", K::Io},
    {"fabric_refused", K::Denied},
    {"fabric_timeout", K::Timeout},
    {"fabric_too_large", K::TooLarge},
    {"fabric_unknown_target", K::UnknownTarget},
    {"fabric_unreachable", K::Unreachable},
    {"fs_denied", K::Denied},
    {"fs_exists", K::Exists},
    {"fs_invalid_path", K::Invalid},
    {"fs_io", K::Io},
    {"fs_is_a_directory", K::IsADirectory},
    {"fs_no_space", K::QuotaExceeded},
    {"fs_not_a_directory", K::NotADirectory},
    {"fs_not_empty", K::NotEmpty},
    {"fs_not_found", K::NotFound},
    {"fs_read_only", K::ReadOnly},
    {"fs_too_deep", K::TooLarge},
    {"fs_too_large", K::TooLarge},
    {"gpu_budget", K::OverBudget},
    {"gpu_buffer_too_large", K::TooLarge},
    {"gpu_busy", K::Busy},
    {"gpu_call_cap", K::CallCap},
    {"gpu_dispatch_failed", K::Io},
    {"gpu_dispatch_too_large", K::TooLarge},
    {"gpu_empty_dispatch", K::Invalid},
    {"gpu_map_channel_closed", K::Io},
    {"gpu_map_failed", K::Io},
    {"gpu_over_budget", K::OverBudget},
    {"gpu_pipeline_cap", K::CallCap},
    {"gpu_refused", K::Denied},
    {"gpu_shader_too_large", K::TooLarge},
    {"gpu_unavailable", K::Unsupported},
    {"gpu_unknown_buffer", K::Invalid},
    {"gpu_unknown_pipeline", K::Invalid},
    {"gpu_write_out_of_bounds", K::Invalid},
    {"gpu_write_unaligned", K::Invalid},
    {"gpu_zero_size_buffer", K::Invalid},
    {"infer_backend", K::Io},
    {"infer_call_cap", K::CallCap},
    {"infer_deadline", K::Timeout},
    {"infer_embed_too_large", K::TooLarge},
    {"infer_embed_too_many", K::TooLarge},
    {"infer_input_too_large", K::TooLarge},
    {"infer_model_single_session", K::Busy},
    {"infer_no_prompt", K::Invalid},
    {"infer_no_vision", K::Unsupported},
    {"infer_prompt_once", K::Invalid},
    {"infer_refused", K::Denied},
    {"infer_session_churn", K::Busy},
    {"infer_session_limit", K::Busy},
    {"infer_token_budget", K::OverBudget},
    {"infer_unavailable", K::Unreachable},
    {"infer_unknown_model", K::UnknownTarget},
    {"infer_unknown_session", K::Invalid},
    {"keeper_budget", K::OverBudget},
    {"keeper_denied", K::Denied},
    {"keeper_invalid", K::Invalid},
    {"keeper_io", K::Io},
    {"keeper_pending", K::Busy},
    {"keeper_stale", K::Timeout},
    {"keeper_too_large", K::TooLarge},
    {"keeper_unreachable", K::Unreachable},
    {"kv_call_cap", K::CallCap},
    {"kv_io", K::Io},
    {"kv_key_too_large", K::TooLarge},
    {"kv_quota_exceeded", K::QuotaExceeded},
    {"kv_value_too_large", K::TooLarge},
    {"mail_budget", K::OverBudget},
    {"mail_call_cap", K::CallCap},
    {"mail_full", K::QuotaExceeded},
    {"mail_io", K::Io},
    {"mail_refused", K::Denied},
    {"mail_too_large", K::TooLarge},
    {"mail_unknown_target", K::UnknownTarget},
    {"mail_unreachable", K::Unreachable},
    {"model_budget", K::OverBudget},
    {"model_busy", K::Busy},
    {"model_invalid", K::Invalid},
    {"model_not_allowed", K::Denied},
    {"model_timeout", K::Timeout},
    {"model_too_large", K::TooLarge},
    {"model_unavailable", K::Unreachable},
    {"model_unknown", K::UnknownTarget},
    {"owner_away", K::Denied},
    {"owner_budget", K::OverBudget},
    {"owner_call_cap", K::CallCap},
    {"owner_conflict", K::Invalid},
    {"owner_denied", K::Denied},
    {"owner_exists", K::Exists},
    {"owner_failed", K::Trapped},
    {"owner_invalid", K::Invalid},
    {"owner_none", K::Denied},
    {"owner_not_found", K::NotFound},
    {"owner_timeout", K::Timeout},
    {"owner_too_large", K::TooLarge},
    {"owner_unreachable", K::Unreachable},
    {"owner_unready", K::Unsupported},
    {"secret_call_cap", K::CallCap},
    {"secret_denied", K::Denied},
    {"secret_io", K::Io},
    {"secret_name", K::Invalid},
    {"secret_quota", K::QuotaExceeded},
    {"secret_too_large", K::TooLarge},
    {"secret_unavailable", K::Unreachable},
    {"shader_compile_failed", K::Invalid},
    {"vault_budget", K::OverBudget},
    {"vault_denied", K::Denied},
    {"vault_io", K::Io},
    {"vault_too_large", K::TooLarge},
    {"vault_trap", K::Trapped},
    {"vault_unreachable", K::Unreachable},
    {"vault_unverified", K::Denied},
}};

// The binary search needs ascending order, and the strict comparison also rules out duplicates.
// `Other` is barred because it is the answer for an absent code. In byte order '_' comes after the
// digits but before the small letters, which is why "exec_unsupported_world" stands before
// "executor_too_old".
constexpr bool sorted_and_typed() {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].kind == K::Other) return false;
        if (i > 0 && !(table[i - 1].code < table[i].code)) return false;
    }
    return true;
}
// This also guards the array's size. With fewer rows than the declared 159, the remaining entries
// would have empty codes and break the order, while too many rows do not compile. Adding a code
// therefore means raising that number.
static_assert(sorted_and_typed(), "the code table must be strictly ascending and name no `other`");

// The codes apart from their kinds, so the search walks a dense array.
constexpr auto codes = [] {
    std::array<std::string_view, table.size()> a{};
    for (size_t i = 0; i < table.size(); ++i) a[i] = table[i].code;
    return a;
}();
// Built from the same rows in the same order, so an index found in `codes` is valid here.
constexpr auto kinds = [] {
    std::array<RefusalKind, table.size()> a{};
    for (size_t i = 0; i < table.size(); ++i) a[i] = table[i].kind;
    return a;
}();

// Indexed by the numeric value of RefusalKind, so the order must follow the enum exactly.
constexpr std::array<std::string_view, refusal_kind_count> kind_names{
    "not-found", "exists",         "not-a-directory", "is-a-directory", "not-empty", "quota-exceeded", "too-large",
    "invalid",   "denied",         "read-only",       "unknown-target", "unreachable", "timeout",      "call-cap",
    "over-budget", "busy",         "unsupported",     "trapped",        "io",        "other",
};

// The trimmed text before the first colon, or of the whole text without one.
std::string_view head_of(std::string_view text) {
    // Without a colon, find gives npos and substr takes the whole text. The result is a view into
    // the caller's text and lives no longer than that text.
    return base::trim(text.substr(0, text.find(':')));
}

} // namespace

std::string_view kind_name(RefusalKind kind) {
    // A kind cast from a number outside the enum reads nothing past the array and is named
    // "other".
    auto i = size_t(kind);
    return i < kind_names.size() ? kind_names[i] : "other";
}

std::string_view outcome_name(CallOutcome outcome) {
    // Without a default case, compilers can warn when a new outcome is not handled. The return
    // after the switch covers values outside the enum.
    switch (outcome) {
    case CallOutcome::Ok: return "ok";
    case CallOutcome::Refused: return "refused";
    case CallOutcome::Error: return "error";
    case CallOutcome::Trap: return "trap";
    }
    return "error";
}

Refusal Refusal::make(std::string code, std::string message) {
    // The kind must be looked up before `code` is moved into the record. A code unknown to the
    // table is stored unchanged with the kind `Other`.
    RefusalKind kind = refusal::kind_of_code(code);
    return Refusal{kind, std::move(code), std::move(message)};
}

Refusal Refusal::from_message(std::string_view text) {
    size_t colon = text.find(':');
    // A text without a colon is all message, even if it looks like a code: "kv_io" gives `Other`
    // and an empty code. `code_of` differs here, as it accepts a bare code.
    if (colon == std::string_view::npos) return Refusal{K::Other, {}, std::string(text)};
    std::string_view code = base::trim(text.substr(0, colon));
    // The whole text is kept, colon included, so `text` returns "Word: x" unchanged.
    if (!refusal::is_code(code)) return Refusal{K::Other, {}, std::string(text)};
    std::string_view message = text.substr(colon + 1);
    // Drops just the blank that `text` puts after the colon. Any further blank or a tab belongs to
    // the message: "kv_io:  x" gives " x".
    if (message.starts_with(' ')) message.remove_prefix(1);
    return Refusal{refusal::kind_of_code(code), std::string(code), std::string(message)};
}

std::string Refusal::text() const {
    // With no code there is no separator either, which lets plain messages pass through unchanged.
    if (code.empty()) return message;
    std::string out;
    out.reserve(code.size() + 2 + message.size());
    out.append(code).append(": ").append(message);
    return out;
}

namespace refusal {

bool is_code(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    // The first byte must be a letter, so "_a" and "9_x" are not codes.
    if (text[0] < 'a' || text[0] > 'z') return false;
    bool underscore = false;
    for (char c : text) {
        if (c == '_') {
            underscore = true;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    // The underscore sets codes apart from ordinary words: in "boom: x" the word before the colon
    // is not taken for a code.
    return underscore;
}

RefusalKind kind_of_code(std::string_view code) {
    // lower_bound gives the first code not less than the one sought, so equality must still be
    // tested: "fs_not_foun" lands on "fs_not_found" and is rejected. The end test comes first
    // because "zzz_last" sorts after every row and leaves nothing to read.
    auto it = std::lower_bound(codes.begin(), codes.end(), code);
    return it != codes.end() && *it == code ? kinds[size_t(it - codes.begin())] : K::Other;
}

std::string code_of(std::string_view error_text) {
    std::string_view head = head_of(error_text);
    // Only the syntax is tested, so a well-formed code is returned even when the table lacks it.
    return is_code(head) ? std::string(head) : std::string("error");
}

CallOutcome call_outcome(std::string_view error_text) {
    std::string_view head = head_of(error_text);
    if (!is_code(head)) return CallOutcome::Error;
    // These four kinds count as errors and the rest as refusals. That includes `Trapped` and also
    // `Other`, so "model_backend: y" is refused although its code is not in the table.
    // `CallOutcome::Trap` is not produced here.
    switch (kind_of_code(head)) {
    case K::Unreachable:
    case K::Timeout:
    case K::Busy:
    case K::Io: return CallOutcome::Error;
    default: return CallOutcome::Refused;
    }
}

// Both spans view constant arrays of static storage, so callers may keep them.
std::span<const std::string_view> table_codes() { return codes; }
std::span<const RefusalKind> table_kinds() { return kinds; }

} // namespace refusal
} // namespace obrixnet
