/*
 * Carries a run's key-value calls to its attached namespace and gives failures a uniform wording.
 * Each operation takes the start time, passes admit, asks the namespace, has worded turn a KvError
 * into text, and leaves through finish, which records the call in the trace. Refusals take the
 * same way out, so they are traced too. The run's kv_calls counter is shared by all four
 * operations.
 */
#include "zemlar-workload/kv.hpp"

#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

#include <memory>

namespace zemlar_workload {

// A readable phrase without the code word; message gives the form that starts with a code such as
// kv_key_too_large, which is what the operations below return.
std::string KvError::display() const {
    switch (kind_) {
    case Kind::QuotaExceeded: return "kv quota exceeded";
    case Kind::KeyTooLarge: return "kv key too large";
    case Kind::ValueTooLarge: return "kv value too large";
    case Kind::Io: return "kv io: " + io_;
    }
    return "kv io: " + io_;
}

std::string KvError::message() const {
    switch (kind_) {
    case Kind::QuotaExceeded: return "kv_quota_exceeded: the service's storage quota is full";
    case Kind::KeyTooLarge: return fmt::format("kv_key_too_large: keys are capped at {} bytes", kv::kKeyCap);
    case Kind::ValueTooLarge: return fmt::format("kv_value_too_large: values are capped at {} bytes", kv::kValueCap);
    case Kind::Io: return "kv_io: " + io_;
    }
    return "kv_io: " + io_;
}

// Asks for the keys one at a time, so results stand in the order of the keys and a repeated key is
// read again. A missing key leaves an empty optional in its place, while the first error discards
// what was gathered and ends the call.
std::expected<std::vector<std::optional<KvBytes>>, KvError> KvNamespace::get_many(std::span<const std::string> keys) {
    std::vector<std::optional<KvBytes>> values;
    values.reserve(keys.size());
    for (const auto& key : keys) {
        auto value = get(key);
        if (!value) return std::unexpected(std::move(value).error());
        values.push_back(std::move(*value));
    }
    return values;
}

namespace kv {

namespace {

constexpr std::string_view kNoNamespace = "kv_io: no kv namespace attached to this run";

// The checks every operation makes before its namespace is asked: the cap,
// then a namespace, then the key. The namespace to ask, or the failure text.
std::expected<std::shared_ptr<KvNamespace>, std::string> admit(RunHost& run, std::string_view key) {
    // Calls past the cap are not counted, but one that is refused later, for want of a namespace
    // or for a long key, has already used up a call. A key of exactly kKeyCap bytes is accepted.
    if (run.kv_calls >= kCallCap)
        return std::unexpected(fmt::format("kv_call_cap: at most {} kv calls per request", kCallCap));
    ++run.kv_calls;
    if (!run.kv) return std::unexpected(std::string(kNoNamespace));
    if (key.size() > kKeyCap) return std::unexpected(KvError(KvError::Kind::KeyTooLarge).message());
    return run.kv;
}

// Records the call, then answers it, a namespace failure in its wording.
template <class T>
std::expected<T, std::string> finish(RunHost& run, CallFamily family, MonotonicInstant start,
                                     std::expected<T, std::string> result) {
    // The outcome is derived from the error text itself, so the code word at its start matters to
    // the trace as well as to the caller. The result is returned unchanged.
    TraceStats::observe_call(run, family, start,
                             result ? CallOutcome::Ok : obrixnet::refusal::call_outcome(result.error()));
    return result;
}

// The void case needs its own branch, because there is no value to move out of r.
template <class T> std::expected<T, std::string> worded(std::expected<T, KvError> r) {
    if (!r) return std::unexpected(r.error().message());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

} // namespace

std::expected<std::optional<KvBytes>, std::string> get(RunHost& run, std::string_view key) {
    // Taken before admit so that the recorded time covers the checks, and so that a refused call
    // has a start time as well.
    const auto start = run.clocks.monotonic();
    auto ns = admit(run, key);
    // The result type is spelled out because it cannot be deduced from a std::unexpected; the
    // calls that pass a worded result do not need it.
    if (!ns) return finish<std::optional<KvBytes>>(run, CallFamily::KvGet, start, std::unexpected(ns.error()));
    return finish(run, CallFamily::KvGet, start, worded((*ns)->get(key)));
}

std::expected<void, std::string> set(RunHost& run, std::string_view key, std::span<const std::uint8_t> value) {
    const auto start = run.clocks.monotonic();
    auto ns = admit(run, key);
    if (!ns) return finish<void>(run, CallFamily::KvSet, start, std::unexpected(ns.error()));
    // Comes after admit, so an oversized value still costs a call, and when key and value are both
    // too long the key is the one reported.
    if (value.size() > kValueCap)
        return finish<void>(run, CallFamily::KvSet, start,
                            std::unexpected(KvError(KvError::Kind::ValueTooLarge).message()));
    return finish(run, CallFamily::KvSet, start, worded((*ns)->set(key, value)));
}

std::expected<void, std::string> remove(RunHost& run, std::string_view key) {
    const auto start = run.clocks.monotonic();
    auto ns = admit(run, key);
    if (!ns) return finish<void>(run, CallFamily::KvDelete, start, std::unexpected(ns.error()));
    return finish(run, CallFamily::KvDelete, start, worded((*ns)->remove(key)));
}

std::expected<std::vector<std::string>, std::string> list_keys(RunHost& run, std::string_view prefix,
                                                               std::uint32_t limit) {
    const auto start = run.clocks.monotonic();
    // The prefix is held to the same length cap as a key; an empty prefix passes that check.
    auto ns = admit(run, prefix);
    if (!ns) return finish<std::vector<std::string>>(run, CallFamily::KvList, start, std::unexpected(ns.error()));
    // A limit above kListCap is lowered without an error, so a caller that asks for more cannot
    // tell from the result alone that the cap applied.
    return finish(run, CallFamily::KvList, start, worded((*ns)->list_keys(prefix, std::min(limit, kListCap))));
}

} // namespace kv
} // namespace zemlar_workload
