/*
 * Settles which program a run keeps secrets as, and carries out the guest's calls to get, set,
 * remove and list them. At the start of a run, program_identity removes and checks the claim in
 * the environment, and identity_for_run joins the outcome with the store in a SecretContext. Each
 * call then passes enter, which counts it and asks the context for its identity, before a secret
 * is read or changed. Errors from there on go through refused, which traces them and makes the
 * guest's refusal. identity_line reads the same claim separately, to describe the run in one line.
 */
#include "zemlar-workload/secrets.hpp"

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/secrets/names.hpp"
#include "zemlar-workload/signatures.hpp"
#include "zemlar-workload/trace_event.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"

#include <string.h>

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr std::string_view kProgramVariable = "VORTEL_PROGRAM";
constexpr std::string_view kNoStore = "this computer keeps no secrets for programs";
constexpr std::string_view kUnconfirmed = "this program's name could not be confirmed, so it keeps no secrets";
constexpr size_t kNameMax = 64;
constexpr size_t kLineMax = 160;

SecretError denied(std::string_view detail) {
    return {.code = SecretError::Code::Denied, .detail = std::string(detail)};
}

// Plain ASCII ranges: unlike std::isalnum the answer does not depend on the locale, and the bytes
// of a multi-byte character fail.
bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool program_name_ok(std::string_view name) {
    // The size test has to come first, as front() and back() are undefined on an empty view.
    // Hyphens inside are free, so "a--b" passes while "-ab" does not.
    if (name.size() < 2 || name.size() > 32 || name.front() == '-' || name.back() == '-') return false;
    return std::ranges::all_of(name, [](char c) { return lower_alnum(c) || c == '-'; });
}

// The views point into env and last only as long as its strings stay put. All matches are
// collected so that the caller can tell a single claim from several.
std::vector<std::string_view> program_values(const EnvList& env) {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : env)
        if (key == kProgramVariable) values.emplace_back(value);
    return values;
}

// The claim's identity when the source confirms it for `digest`.
std::optional<ProgramIdentity> confirmed(std::string_view value, const Digest& digest, ComponentSource& source) {
    auto claim = ProgramClaim::parse(value);
    if (!claim) return std::nullopt;
    // Parsing has only settled the claim's form. The source's answer for this key, signature,
    // publisher, name and digest decides whether it counts, and a no looks the same to the caller
    // as a malformed claim.
    if (!source.verify_claim(claim->key_id, claim->signature, claim->publisher_text, claim->name, digest))
        return std::nullopt;
    return ProgramIdentity{.publisher = claim->publisher, .name = claim->name};
}

// Writes one event when the run is traced; never the value or its size.
void note(TraceBuffer* trace, std::string kind, TraceFields fields) {
    if (trace) trace->push(TraceEvent::host(std::move(kind), std::move(fields)));
}

// Steps shared by every body: the context, the call cap, the identities.
std::expected<SecretContext::Call, SecretError> enter(SecretContext& context) {
    // fetch_add returns the count before this call: the 64th call sees 63 and goes on, the 65th
    // sees 64 and is refused. Calls that fail later, for a bad name for instance, have already
    // been counted.
    if (context.calls.fetch_add(1) >= secrets::kCallsPerRun)
        return std::unexpected(SecretError{.code = SecretError::Code::CallCap, .detail = "64 secret calls a run"});
    return context.identity();
}

obrixnet::Refusal refused(TraceBuffer* trace, std::string_view name, const SecretError& error) {
    // The event carries the name and the code word but not the detail, which goes to the guest
    // alone. Details may mention a value's size, and that must stay out of the trace.
    note(trace, "secret.refused", {{"name", std::string(name)}, {"code", std::string(error.code_word())}});
    return from_secrets_error(error);
}

// Built once on first use, then copied into each caller's result. These refusals do not pass
// through refused, so they leave no trace event.
const obrixnet::Refusal& no_store() {
    static const obrixnet::Refusal refusal = obrixnet::Refusal::make("secret_unavailable", std::string(kNoStore));
    return refusal;
}

} // namespace

std::string_view SecretError::code_word() const {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a Code is added.
    switch (code) {
    case Code::Name:
        return "secret_name";
    case Code::TooLarge:
        return "secret_too_large";
    case Code::Quota:
        return "secret_quota";
    case Code::Denied:
        return "secret_denied";
    case Code::Unavailable:
        return "secret_unavailable";
    case Code::CallCap:
        return "secret_call_cap";
    case Code::Io:
        return "secret_io";
    }
    return "secret_io";
}

std::string SecretError::text() const { return fmt::format("{}: {}", code_word(), detail); }

obrixnet::Refusal from_secrets_error(const SecretError& error) {
    return obrixnet::Refusal::make(std::string(error.code_word()), error.detail);
}

void wipe(std::span<uint8_t> bytes) {
    // An empty span may have a null data pointer, so it is skipped.
    if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

SecretValue& SecretValue::operator=(SecretValue&& other) noexcept {
    if (this != &other) {
        // Must come before the move, which may free the old buffer without zeroing it.
        wipe_capacity(m_bytes);
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

SecretValue::~SecretValue() { wipe_capacity(m_bytes); }

void wipe_capacity(std::vector<uint8_t>& bytes) {
    // Growing into the capacity never reallocates, so every byte the buffer ever held is reached.
    bytes.resize(bytes.capacity());
    wipe(bytes);
}

std::optional<ProgramClaim> ProgramClaim::parse(std::string_view text) {
    std::array<std::string_view, 5> fields;
    size_t count = 0;
    size_t start = 0;
    // With <= a trailing blank still yields a last, empty field: "a " splits into "a" and "". Two
    // blanks in a row also make an empty field, so stray blanks are never quietly skipped.
    while (start <= text.size()) {
        const size_t blank = text.find(' ', start);
        const size_t end = blank == std::string_view::npos ? text.size() : blank;
        // A sixth field ends the parse before it could be written past the array.
        if (count == fields.size()) return std::nullopt;
        fields[count++] = text.substr(start, end - start);
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    if (count != fields.size() || fields[0] != "catalog" || !signature::is_uuid_text(fields[1]) ||
        !program_name_ok(fields[2]))
        return std::nullopt;
    const std::string_view kid = fields[3];
    // Printable ASCII without the blank, from '!' (33) to '~' (126).
    if (kid.empty() || kid.size() > 128 || !std::ranges::all_of(kid, [](char c) { return c >= 33 && c <= 126; }))
        return std::nullopt;
    const std::string_view sig = fields[4];
    // 64 bytes are 21 groups of three and one byte over, so base64 needs 22 groups of four
    // characters, 88 in all, and the last group ends in "==".
    if (sig.size() != 88 || !sig.ends_with("==")) return std::nullopt;
    auto decoded = base::decode_base64(sig);
    // The decoded length is checked as well, because copy_n below reads exactly 64 bytes.
    if (!decoded || decoded->size() != 64) return std::nullopt;
    auto publisher = base::parse_uuid(fields[1]);
    if (!publisher) return std::nullopt;
    ProgramClaim claim{.publisher = *publisher,
                       .publisher_text = std::string(fields[1]),
                       .name = std::string(fields[2]),
                       .key_id = std::string(kid),
                       .signature = {}};
    std::copy_n(reinterpret_cast<const uint8_t*>(decoded->data()), 64, claim.signature.begin());
    return claim;
}

std::expected<SecretContext::Call, SecretError> SecretContext::identity() const {
    // The store comes before the program's error, so a run with both troubles reports the store's.
    // Asking on each call also means a store that becomes unavailable during the run is noticed.
    if (!store->store().available) return std::unexpected(secrets::keeper_programs_refusal(*store));
    if (!program) return std::unexpected(program.error());
    return Call{.store = store.get(), .machine = &machine, .program = &*program};
}

namespace secrets {

std::expected<ProgramIdentity, SecretError> program_identity(EnvList& env, const Digest& digest,
                                                             ComponentSource& source, bool as_owner, bool in_look) {
    std::vector<std::string> values;
    // Done ahead of every check, so the variable is gone from env on all paths, refusals included.
    // The values are copied out because their entries are erased.
    std::erase_if(env, [&values](const auto& entry) {
        if (entry.first != kProgramVariable) return false;
        values.push_back(entry.second);
        return true;
    });
    // The order decides which reason is reported: looking at a machine first, then not being the
    // owner, then a missing claim, and only then one that is repeated or not confirmed.
    if (in_look) return std::unexpected(denied("looking at a machine never opens its secrets"));
    if (!as_owner)
        return std::unexpected(denied("secrets are kept for this machine's owner, and this run is not the owner's"));
    if (values.empty())
        return std::unexpected(
            denied("this program was installed before programs could keep secrets; install it again"));
    // With several claims none is tried, even if one of them would be confirmed.
    if (values.size() > 1) return std::unexpected(denied(kUnconfirmed));
    auto identity = confirmed(values.front(), digest, source);
    if (!identity) return std::unexpected(denied(kUnconfirmed));
    return *identity;
}

std::unique_ptr<SecretContext> identity_for_run(std::shared_ptr<SecretStore> store,
                                                std::expected<ProgramIdentity, SecretError> program) {
    // The null context is what later makes each secrets call answer that this computer keeps none.
    if (!store) return nullptr;
    auto context = std::make_unique<SecretContext>();
    context->store = std::move(store);
    context->program = std::move(program);
    if (!context->store->store().available) return context;
    auto machine = context->store->owner();
    // Entries are keyed by the machine's identity, so both halves must be present. If either is
    // empty, or the store names no owner, the denial replaces whatever program held, even a
    // confirmed identity.
    if (machine && !machine->owner.empty() && !machine->machine.empty())
        context->machine = std::move(*machine);
    else
        context->program = std::unexpected(
            denied("this computer has not said whose machine this is, so its programs keep no secrets yet"));
    return context;
}

bool is_program_name(std::string_view name) { return program_name_ok(name); }

bool is_secret_name(std::string_view name) {
    // The empty test protects front(). Because the first character must be a letter or digit, "."
    // and ".." are not names, while "a..b" is.
    if (name.empty() || name.size() > kNameMax || !lower_alnum(name.front())) return false;
    return std::ranges::all_of(name, [](char c) { return lower_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::expected<void, SecretError> check_caps(SecretStore& store, const MachineIdentity& machine,
                                            const ProgramIdentity& program, std::string_view name, uint64_t size) {
    // Works from the store's current list, adding up the sizes of the entries under other names.
    // The entry being replaced is left out, since its old bytes give way to the new ones, and the
    // sum stops at UINT64_MAX instead of wrapping.
    auto kept = store.list(machine, program);
    if (!kept) return std::unexpected(kept.error());
    uint64_t total = 0;
    bool replaces = false;
    for (const auto& entry : *kept) {
        if (entry.name == name)
            replaces = true;
        else
            total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
    }
    // A program that already keeps 64 secrets can still replace one of them; only a new name is
    // refused.
    if (!replaces && kept->size() >= kKeptMax)
        return std::unexpected(SecretError{.code = SecretError::Code::Quota,
                                           .detail = "this program already keeps 64 secrets on this machine"});
    // The first test keeps the subtraction in the second from wrapping below zero. With 1,000,000
    // bytes under other names, a value of 48,576 just fits and one of 48,577 is refused.
    if (total > kTotalMax || size > kTotalMax - total)
        return std::unexpected(SecretError{.code = SecretError::Code::Quota,
                                           .detail = "this program's secrets would pass 1 MiB on this machine"});
    return {};
}

SecretError keeper_programs_refusal(SecretStore& store) {
    std::string description = store.store().description;
    // The trimmed text serves only to detect a blank description; otherwise the store's wording is
    // passed on untouched.
    if (base::trim(description).empty()) description = std::string(kNoStore);
    return {.code = SecretError::Code::Unavailable, .detail = std::move(description)};
}

// A name with nothing kept under it is a success holding no value; only failures become refusals.
// A successful read leaves no trace event.
std::expected<std::optional<SecretValue>, obrixnet::Refusal> get(SecretContext* context, TraceBuffer* trace,
                                                                 std::string_view name) {
    if (!context) return std::unexpected(no_store());
    auto call = enter(*context);
    if (!call) return std::unexpected(refused(trace, name, call.error()));
    if (auto bad = secrets::bad_name(name)) return std::unexpected(refused(trace, name, *bad));
    auto value = call->store->get(*call->machine, *call->program, name);
    if (!value) return std::unexpected(refused(trace, name, value.error()));
    return std::move(*value);
}

// Owns value, so its bytes are zeroed on every way out, refusals included. The store is handed
// only a view of them.
std::expected<void, obrixnet::Refusal> set(SecretContext* context, TraceBuffer* trace, std::string_view name,
                                           SecretValue value) {
    if (!context) return std::unexpected(no_store());
    auto call = enter(*context);
    if (!call) return std::unexpected(refused(trace, name, call.error()));
    if (auto bad = secrets::bad_name(name)) return std::unexpected(refused(trace, name, *bad));
    // Tested before check_caps, so a value that is too large costs no listing of the store.
    // Exactly 65,536 bytes is still accepted.
    if (value.size() > kValueMax)
        return std::unexpected(
            refused(trace, name,
                    SecretError{.code = SecretError::Code::TooLarge,
                                .detail = fmt::format("a secret holds at most {} bytes; this one is {}", kValueMax,
                                                      value.size())}));
    if (auto caps = check_caps(*call->store, *call->machine, *call->program, name, value.size()); !caps)
        return std::unexpected(refused(trace, name, caps.error()));
    if (auto stored = call->store->set(*call->machine, *call->program, name, value.bytes(), SetFrom::Program); !stored)
        return std::unexpected(refused(trace, name, stored.error()));
    // Recorded only once the store has accepted the value.
    note(trace, "secret.set", {{"name", std::string(name)}});
    return {};
}

std::expected<bool, obrixnet::Refusal> remove(SecretContext* context, TraceBuffer* trace, std::string_view name) {
    if (!context) return std::unexpected(no_store());
    auto call = enter(*context);
    if (!call) return std::unexpected(refused(trace, name, call.error()));
    if (auto bad = secrets::bad_name(name)) return std::unexpected(refused(trace, name, *bad));
    auto removed = call->store->remove(*call->machine, *call->program, name);
    if (!removed) return std::unexpected(refused(trace, name, removed.error()));
    // Removing a name that was not kept is a success that returns false, and it is not traced.
    if (*removed) note(trace, "secret.delete", {{"name", std::string(name)}});
    return *removed;
}

std::expected<std::vector<std::string>, obrixnet::Refusal> names(SecretContext* context, TraceBuffer* trace) {
    if (!context) return std::unexpected(no_store());
    auto call = enter(*context);
    if (!call) return std::unexpected(refused(trace, {}, call.error()));
    auto kept = call->store->list(*call->machine, *call->program);
    if (!kept) return std::unexpected(refused(trace, {}, kept.error()));
    std::vector<std::string> out;
    out.reserve(kept->size());
    for (auto& entry : *kept)
        out.push_back(std::move(entry.name));
    // unique drops only neighbouring duplicates, so the sort has to come first. It also makes the
    // guest's order independent of the store's.
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace secrets

namespace run {

// Only reads env, so it has to run before program_identity takes the claim out of the same list;
// afterwards even a confirmed program would be described as local.
std::string identity_line(const EnvList& env, const Digest& digest, ComponentSource& source,
                          std::optional<std::string_view> first_argument) {
    std::string line;
    const auto values = program_values(env);
    std::optional<ProgramIdentity> identity;
    if (values.size() == 1) identity = confirmed(values.front(), digest, source);
    if (identity)
        line = identity->text();
    else
        line = fmt::format("local {}", first_argument && !first_argument->empty() ? *first_argument : "program");
    // Characters, not bytes: a cut never splits one.
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<uint8_t>(line[i]);
        const bool continuation = (b & 0xC0) == 0x80;
        // Continuation bytes (10xxxxxx) are not counted, so a two-byte letter such as C3 A9 counts
        // once. The loop stops at the first byte of character 161, before any part of it is
        // copied.
        if (!continuation && ++characters > kLineMax) break;
        // Control bytes become blanks, so a line break in an argument cannot split the result into
        // two lines.
        out.push_back(b < 0x20 || b == 0x7F ? ' ' : line[i]);
    }
    return out;
}

} // namespace run
} // namespace zemlar_workload
