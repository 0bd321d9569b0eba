/*
 * Turns the JSON text of a run record into a checked RunRecord, or into a sentence saying why it
 * was refused. RunRecord::parse goes in stages: schema and id first, then state, `as`, name, tools
 * and directories, then the plain fields. The word parsers and json_* readers check single values,
 * and one fault shared by the readers inside parse holds the first refusal. A record leaves only
 * after the last fault check.
 */
#include "vortel-kernel/agent/run_record.hpp"

#include "vortel-kernel/json.hpp"
#include "vortel-kernel/text.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vortel_kernel {
namespace {

// Up to here a double holds each whole number exactly, so a count or time within it converts to an
// integer without rounding.
constexpr double kWholeLimit = 9007199254740992.0; // 2^53
constexpr std::uint64_t kBelow32 = std::uint64_t{1} << 32;
// Entries of `tools` past the sixth are neither checked nor kept.
constexpr std::size_t kToolsLooked = 6;

// The place of a word is cast to RunState, and that of a tool word to AgentTool, so both arrays
// must keep the order of their enums: "stopped" at 2 becomes RunState::stopped.
constexpr std::array<std::string_view, 4> kStateWords{"running", "completed", "stopped", "failed"};
constexpr std::array<std::string_view, 5> kToolWords{"shell", "list_dir", "read_file", "edit_file", "write_file"};

using Refused = std::unexpected<std::string>;

// Infinity equals its own truncation, so the finite test has to turn it away.
bool is_whole(double value) { return std::isfinite(value) && std::trunc(value) == value; }

std::uint64_t at_least_one(std::uint64_t value, std::uint64_t most) { return std::clamp<std::uint64_t>(value, 1, most); }

// A decimal string that fits in 64 bits: digits only, one '+' allowed in front.
std::optional<std::uint64_t> decimal_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    // Digits alone can still overflow: 18446744073709551615 passes, while 18446744073709551616
    // sets `error` and is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

namespace run_state {
std::optional<RunState> parse(std::string_view text) {
    const auto found = std::ranges::find(kStateWords, text);
    if (found == kStateWords.end()) return std::nullopt;
    return static_cast<RunState>(found - kStateWords.begin());
}
} // namespace run_state

namespace run_as {
std::optional<RunAs> parse(std::string_view text) {
    const auto word = ascii_lower(vfs::trim_white(text));
    if (word == "owner") return RunAs::owner;
    if (word == "agent") return RunAs::agent;
    return std::nullopt;
}
} // namespace run_as

bool is_run_id(std::string_view text) {
    // The length is tested first, so front() is never called on empty text. No slash, dot or
    // capital passes, which makes an accepted id a single path component.
    return text.size() == 13 && text.front() == 'r' &&
           std::ranges::all_of(text.substr(1), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<std::string, std::string> json_text(const json::Value& object, std::string_view key, std::size_t limit) {
    const auto* value = object.get(key);
    // Absent and null both read as empty, so a caller that needs the text must refuse an empty one
    // itself. The limit is in bytes, and a text of exactly that size passes.
    if (value == nullptr || value->is_null()) return std::string();
    const auto* text = value->as_string();
    if (text == nullptr) return Refused(fmt::format("`{}` is not text", key));
    if (text->size() > limit) return Refused(fmt::format("`{}` is too long", key));
    return *text;
}

std::expected<std::uint64_t, std::string> json_count(const json::Value& object, std::string_view key) {
    const auto* value = object.get(key);
    if (value == nullptr) return 0;
    const auto* number = value->as_number();
    // The range is settled before the cast below, since converting a double that doesn't fit the
    // integer is undefined. 3.0 reads as 3; 3.5 and -1 are refused.
    if (number == nullptr || !is_whole(*number) || *number < 0 || *number > kWholeLimit)
        return Refused(fmt::format("`{}` is not a count", key));
    return static_cast<std::uint64_t>(*number);
}

std::expected<std::int64_t, std::string> json_time(const json::Value& object, std::string_view key) {
    const auto* value = object.get(key);
    if (value == nullptr) return 0;
    const auto* number = value->as_number();
    if (number == nullptr || !is_whole(*number) || std::fabs(*number) > kWholeLimit)
        return Refused(fmt::format("`{}` is not a time", key));
    return static_cast<std::int64_t>(*number);
}

std::expected<RunRecord, std::string> RunRecord::parse(std::string_view text, std::string_view folder) {
    const auto doc = json::parse(text);
    if (!doc) return Refused(fmt::format("not JSON ({})", doc.error()));
    const auto* schema = doc->get("schema");
    if (schema == nullptr || schema->as_number() == nullptr || *schema->as_number() != 1.0)
        return Refused("not a record this system writes");

    RunRecord r;
    // Each reader either fills its field or ends the parse with its text.
    std::optional<std::string> fault;
    const auto text_into = [&](std::string& out, std::string_view key, std::size_t limit) {
        // After one fault the remaining readers do nothing, so a row of reads needs a single check
        // after it and the first bad field gives the message.
        if (fault) return;
        auto read = json_text(*doc, key, limit);
        if (read) out = std::move(*read);
        else fault = std::move(read.error());
    };
    const auto count = [&](std::string_view key) -> std::uint64_t {
        if (fault) return 0;
        auto read = json_count(*doc, key);
        if (!read) fault = std::move(read.error());
        return read.value_or(0);
    };
    const auto time = [&](std::string_view key) -> std::int64_t {
        if (fault) return 0;
        auto read = json_time(*doc, key);
        if (!read) fault = std::move(read.error());
        return read.value_or(0);
    };
    const auto below_32 = [&](std::string_view key) -> std::uint32_t {
        const auto value = count(key);
        // Without this check 4294967296 would be cut to 0 by the cast.
        if (!fault && value >= kBelow32) fault = fmt::format("`{}` is out of range", key);
        return static_cast<std::uint32_t>(value);
    };

    text_into(r.id, "id", 13);
    // A failed read leaves the id empty, so the fault is checked before the comparison, which
    // would otherwise hide it behind its own message.
    if (fault) return Refused(std::move(*fault));
    if (r.id != folder || !is_run_id(folder)) return Refused("its id is not the directory it is in");

    std::string word;
    text_into(word, "state", 16);
    if (fault) return Refused(std::move(*fault));
    const auto state = run_state::parse(word);
    if (!state) return Refused("its state is not one a run has");
    r.state = *state;

    text_into(word, "as", 8);
    if (fault) return Refused(std::move(*fault));
    const auto as = run_as::parse(word);
    if (!as) return Refused("its `as` is not owner or agent");
    r.as = *as;

    text_into(word, "name", 32);
    if (fault) return Refused(std::move(*fault));
    auto name = agent_name(word);
    if (!name) return Refused("its name is not an agent's name");
    r.name = std::move(*name);

    if (const auto* tools = doc->get("tools")) {
        const auto* items = tools->as_array();
        if (items == nullptr) return Refused("`tools` is not a list");
        for (std::size_t i = 0; i < std::min(items->size(), kToolsLooked); ++i) {
            const auto* tool = (*items)[i].as_string();
            // An entry that isn't text takes the same end mark as an unknown word, so one test
            // refuses both. Duplicates stay in the list.
            const auto found = tool == nullptr ? kToolWords.end() : std::ranges::find(kToolWords, *tool);
            if (found == kToolWords.end()) return Refused("it names a tool there is no such thing as");
            r.tools.push_back(static_cast<AgentTool>(found - kToolWords.begin()));
        }
    }

    text_into(r.cwd, "cwd", 1024);
    text_into(r.home, "home", 1024);
    if (fault) return Refused(std::move(*fault));
    // Both are required in effect: an absent one is empty and doesn't start with a slash.
    if (!r.cwd.starts_with('/') || !r.home.starts_with('/')) return Refused("its directories are not absolute paths");

    if (const auto* native = doc->get("native")) {
        if (native->as_bool() == nullptr) return Refused("`native` is not true or false");
        r.native = *native->as_bool();
    }

    text_into(r.reason, "reason", 4096);
    text_into(r.model, "model", 512);
    r.context_len = below_32("context_len");
    text_into(r.origin, "origin", 32);
    text_into(r.started_by, "started_by", 128);
    text_into(r.correlation, "correlation", 256);
    text_into(r.goal, "goal", 65536);
    text_into(r.system, "system", 65536);
    // An absent limit is one, as a zero one is.
    r.max_steps = static_cast<std::uint32_t>(at_least_one(count("max_steps"), 200));
    // A limit over its top is lowered, not refused: 250000000 tokens become 100000000.
    r.max_tokens = at_least_one(count("max_tokens"), 100'000'000);
    r.max_minutes = static_cast<std::uint32_t>(at_least_one(count("max_minutes"), 1440));
    r.steps = below_32("steps");
    r.tokens_in = count("tokens_in");
    r.tokens_out = count("tokens_out");
    r.started_at = time("started_at");
    r.ended_at = time("ended_at");
    if (fault) return Refused(std::move(*fault));

    const auto* order = doc->get("order");
    // The order has to be a JSON string, which carries all 64 bits where a number read as a double
    // loses whole values past 2^53. A bare 7 is refused, "7" is taken.
    const auto order_value = order && order->as_string() ? decimal_text(*order->as_string()) : std::nullopt;
    if (!order_value) return Refused("`order` is not a count");
    r.order = *order_value;

    text_into(r.answer, "answer", 65536);
    r.next_seq = std::max<std::uint64_t>(count("next_seq"), 1);
    // Saturates where `steps` would refuse: 5000000000 becomes 4294967295.
    r.resumes = static_cast<std::uint32_t>(std::min<std::uint64_t>(count("resumes"), 4294967295U));
    r.window_steps = below_32("window_steps");
    r.window_tokens = count("window_tokens");
    r.window_at = time("window_at");
    r.window_ms = count("window_ms");
    if (fault) return Refused(std::move(*fault));
    return r;
}

} // namespace vortel_kernel
