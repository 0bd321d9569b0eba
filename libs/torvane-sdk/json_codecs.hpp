/*
 * Converts between parsed JSON values and the client's UUID and enumeration types. An Enum table
 * pairs enumerators with their words, and the Codec for the same type inherits EnumCodec, which
 * searches that table in both directions. UUIDs go through Uuid::parse and text() instead. Both
 * read() functions assign their out argument only on success and otherwise return the Reader's
 * fail() with the offending value. The specialisations stand at global scope because a template of
 * base::json cannot be specialised from inside torvane_sdk.
 */
#pragma once
// How the service's UUIDs and enumeration words read and write as JSON, for
// the record tables of the client and of the agent-service plug-in.

#include "base/json.hpp"
#include "torvane-sdk/records.hpp"

#include <array>
#include <string>
#include <string_view>

namespace torvane_sdk::detail {

// Why `text` is no UUID, as "UUID parsing failed: {reason}".
[[nodiscard]] std::string uuid_refusal(std::string_view text);

// An enumeration word as a string, or as an object whose one key is the word
// and whose value is null; any other word is refused with the list of words.
template <class E>
struct EnumCodec {
    static constexpr std::string_view expected = "a string";
    static bool read(const base::json::Value& v, E& out, base::json::Reader& r) {
        namespace json = base::json;
        const std::string* word = v.as_string();
        // The object form must have exactly one key: {"ACTIVE": null} reads like "ACTIVE", while
        // {} or an object with two keys leaves word null and is refused below as a wrong type.
        if (const json::Object* members = v.as_object(); members && members->size() == 1) {
            const json::Value& unit = members->front().value;
            // The failure is pinned to the inner value, not to the object, so {"ACTIVE": 1} is
            // reported at the 1.
            if (!unit.is_null()) return r.fail(json::message::invalid_type(unit, "unit variant"), unit);
            word = &members->front().key;
        }
        if (word == nullptr)
            return r.fail(json::message::invalid_type(v, "enum " + std::string(json::Enum<E>::name)), v);
        // The comparison is exact, case included: "ACTIVE" matches AgentStatus, but "active" falls
        // through to the refusal.
        for (const auto& [value, w] : json::Enum<E>::values) {
            if (w == *word) {
                out = value;
                return true;
            }
        }
        // Sized from the table itself, so a new row shows up in the refusal's word list, in table
        // order, with no change here.
        std::array<std::string_view, std::tuple_size_v<decltype(json::Enum<E>::values)>> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = json::Enum<E>::values[i].second;
        return r.fail(json::message::unknown_variant(*word, names.data(), names.size()), v);
    }
    static void write(base::json::Writer& w, E e) {
        // The loop does not stop at a match, so a table needs exactly one row for each enumerator:
        // without a row nothing is written, and with two rows two strings are.
        for (const auto& [value, word] : base::json::Enum<E>::values)
            if (value == e) w.string(word);
    }
};

} // namespace torvane_sdk::detail

template <>
struct base::json::Codec<torvane_sdk::Uuid> {
    static constexpr std::string_view expected = "a formatted UUID string";
    static bool read(const Value& v, torvane_sdk::Uuid& out, Reader& r) {
        const std::string* s = v.as_string();
        if (s == nullptr) return r.fail(message::invalid_type(v, expected), v);
        const auto id = torvane_sdk::Uuid::parse(*s);
        // Only the text is handed on, so uuid_refusal works out the reason from it afresh after
        // parse has given no id.
        if (!id) return r.fail(torvane_sdk::detail::uuid_refusal(*s), v);
        out = *id;
        return true;
    }
    static void write(Writer& w, const torvane_sdk::Uuid& id) { w.string(id.text()); }
};

// Row order matters only for the list of words in a refusal; reading and writing search by word or
// by enumerator.
template <>
struct base::json::Enum<torvane_sdk::AgentStatus> {
    using S = torvane_sdk::AgentStatus;
    static constexpr std::string_view name = "AgentStatus";
    static constexpr std::array values{
        std::pair{S::Active, std::string_view("ACTIVE")},
        std::pair{S::Inactive, std::string_view("INACTIVE")},
        std::pair{S::Paused, std::string_view("PAUSED")},
        std::pair{S::Error, std::string_view("ERROR")},
        std::pair{S::Initializing, std::string_view("INITIALIZING")},
        std::pair{S::Stopped, std::string_view("STOPPED")},
    };
};
template <>
struct base::json::Enum<torvane_sdk::AgentRuntimeMode> {
    using M = torvane_sdk::AgentRuntimeMode;
    static constexpr std::string_view name = "AgentRuntimeMode";
    static constexpr std::array values{
        std::pair{M::Embedded, std::string_view("EMBEDDED")},
        std::pair{M::Remote, std::string_view("REMOTE")},
        std::pair{M::SelfRegistered, std::string_view("SELF_REGISTERED")},
        std::pair{M::Machine, std::string_view("MACHINE")},
    };
};
template <>
struct base::json::Enum<torvane_sdk::AgentRuntimeActsAs> {
    using A = torvane_sdk::AgentRuntimeActsAs;
    static constexpr std::string_view name = "AgentRuntimeActsAs";
    static constexpr std::array values{
        std::pair{A::Agent, std::string_view("agent")},
        std::pair{A::Owner, std::string_view("owner")},
    };
};
template <>
struct base::json::Enum<torvane_sdk::RunStatus> {
    using R = torvane_sdk::RunStatus;
    static constexpr std::string_view name = "RunStatus";
    static constexpr std::array values{
        std::pair{R::Pending, std::string_view("PENDING")},
        std::pair{R::Running, std::string_view("RUNNING")},
        std::pair{R::Completed, std::string_view("COMPLETED")},
        std::pair{R::Failed, std::string_view("FAILED")},
        std::pair{R::Cancelled, std::string_view("CANCELLED")},
    };
};

// The bodies are empty because read() and write() come from EnumCodec, instantiated for the same
// type. A further enumeration needs both an Enum table and a Codec like these.
template <>
struct base::json::Codec<torvane_sdk::AgentStatus> : torvane_sdk::detail::EnumCodec<torvane_sdk::AgentStatus> {};
template <>
struct base::json::Codec<torvane_sdk::AgentRuntimeMode>
    : torvane_sdk::detail::EnumCodec<torvane_sdk::AgentRuntimeMode> {};
template <>
struct base::json::Codec<torvane_sdk::AgentRuntimeActsAs>
    : torvane_sdk::detail::EnumCodec<torvane_sdk::AgentRuntimeActsAs> {};
template <>
struct base::json::Codec<torvane_sdk::RunStatus> : torvane_sdk::detail::EnumCodec<torvane_sdk::RunStatus> {};
