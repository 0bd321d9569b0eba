/*
 * Turns a verb's JSON arguments into one typed request, or into a sentence saying what is wrong
 * with them. read_request picks the branch by verb name, and small readers for agents, limits,
 * flags, ids and bounded texts are shared between the branches. Refusals travel up as the error
 * text of Explained, so the wording here is what the caller gets to read. No request to the
 * service is made in any of this; agent names are merely parsed, not looked up.
 */
#include "plugins/torvane/args.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::torvane {
namespace {

namespace args = util::args;
using Json = base::json::Value;

constexpr std::size_t kAgentChars = 200;
// The highest option number accepted, as opposed to kMostOptions below, which bounds how many
// different numbers one answer may hold.
constexpr std::uint64_t kMostOption = 1'000;
constexpr std::size_t kMostOptions = 50;

// A base::Result as an Explained.
template <class T>
Explained<T> explained(base::Result<T> result) {
    // Keeps just the message; anything else the base error carries is dropped here.
    if (!result) return std::unexpected(std::move(result).error().message);
    return std::move(*result);
}

Explained<AgentRef> req_agent(const Json& a) {
    auto text = TALLOWIN_TRY(explained(args::req_str(a, "agent")));
    return parse_agent(text);
}

Explained<std::uint64_t> limit(const Json& a, std::uint64_t fallback, std::uint64_t most) {
    // A limit of 0 is raised to 1 instead of being refused, so later code can count on at least
    // one item being asked for.
    auto n = TALLOWIN_TRY(explained(args::opt_u64(a, "limit", fallback, most)));
    return std::max<std::uint64_t>(n, 1);
}

Explained<bool> flag(const Json& a, std::string_view key) {
    auto value = TALLOWIN_TRY(explained(args::opt_bool(a, key)));
    // An absent flag reads as false.
    return value.value_or(false);
}

Explained<torvane_sdk::Uuid> req_uuid_value(const Json& a, std::string_view key) {
    auto text = TALLOWIN_TRY(explained(args::req_uuid(a, key)));
    // Dereferenced without a check: this relies on req_uuid having refused text that is not a
    // UUID.
    return *torvane_sdk::Uuid::parse(text);
}

// Absent stays nullopt and is not an error; a present text is measured in characters, not bytes.
Explained<std::optional<std::string>> opt_str_max(const Json& a, std::string_view key, std::size_t most) {
    auto text = TALLOWIN_TRY(explained(args::opt_str(a, key)));
    if (!text) return std::nullopt;
    auto checked = TALLOWIN_TRY(check_max_len(std::move(*text), key, most));
    return checked;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Explained<std::uint64_t> option_number(const Json& value, std::string_view name) {
    // Stays empty for each form not accepted, so wrong types, bad digits and too large numbers
    // share the one refusal below. A float such as 2.0 is neither an Integer nor a string and ends
    // up there as well.
    std::optional<std::uint64_t> n;
    if (value.kind() == base::json::Kind::Integer) {
        n = value.as_u64();
    } else if (const std::string* text = value.as_string()) {
        std::string_view digits = base::trim(*text);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        // The six-digit bound comes before the conversion, so std::stoull cannot overflow and
        // throw. "+07" reads as 7, "1001" converts but exceeds kMostOption, and "1234567" is never
        // converted.
        if (!digits.empty() && digits.size() <= 6 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            n = std::stoull(std::string(digits));
    }
    if (!n || *n > kMostOption)
        return std::unexpected(fmt::format("`{}` must be an option number (0, 1, 2…), got {}", name,
                                           util::one_line(base::json::write(value), 40)));
    return *n;
}

// Splits at commas, trims the pieces and drops blank ones. "0, 2," gives "0" and "2": the commas
// are at 1 and 4, and the last pass starts at 5, the end of the text, and finds an empty piece.
std::vector<std::string_view> options_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at <= text.size();) {
        // find returns npos after the last comma; taking the minimum with the size keeps `comma +
        // 1` from wrapping to 0, which would loop forever.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        if (const std::string_view piece = base::trim(text.substr(at, comma - at)); !piece.empty())
            pieces.push_back(piece);
        at = comma + 1;
    }
    return pieces;
}

Explained<TorvaneRequest> history_args(const Json& a) {
    auto agent = TALLOWIN_TRY(req_agent(a));
    auto session = TALLOWIN_TRY(opt_session(a));
    // opt_session allows a missing session, but a history cannot be read without one, so absence
    // is refused here with a hint where to find ids.
    if (!session) return std::unexpected(std::string("missing `session` (a session id from torvane.sessions)"));
    auto n = TALLOWIN_TRY(limit(a, 10, 50));
    return request::History{std::move(agent), std::move(*session), n};
}

Explained<TorvaneRequest> runs_args(const Json& a) {
    auto text = TALLOWIN_TRY(explained(args::opt_str(a, "agent")));
    // Here the agent may be left out, unlike in the verbs that use req_agent; a given but
    // malformed one is still refused and not treated as absent.
    std::optional<AgentRef> agent;
    if (text) {
        auto parsed = TALLOWIN_TRY(parse_agent(*text));
        agent = std::move(parsed);
    }
    auto n = TALLOWIN_TRY(limit(a, 10, 50));
    auto active = TALLOWIN_TRY(flag(a, "active"));
    return request::Runs{std::move(agent), n, active};
}

Explained<TorvaneRequest> knowledge_args(const Json& a) {
    auto query = TALLOWIN_TRY(explained(args::req_str(a, "query")));
    auto checked = TALLOWIN_TRY(check_max_len(std::move(query), "query", 4'000));
    auto store = TALLOWIN_TRY(opt_str_max(a, "store", 200));
    auto n = TALLOWIN_TRY(limit(a, 6, 20));
    return request::Knowledge{std::move(checked), std::move(store), n};
}

Explained<TorvaneRequest> ask_args(const Json& a) {
    auto agent = TALLOWIN_TRY(req_agent(a));
    auto message = TALLOWIN_TRY(explained(args::req_str(a, "message")));
    auto checked = TALLOWIN_TRY(check_max_len(std::move(message), "message", 32'000));
    auto session = TALLOWIN_TRY(opt_session(a));
    auto fresh = TALLOWIN_TRY(flag(a, "new_session"));
    // The two contradict each other, and choosing one silently could send the message into the
    // wrong conversation. An explicit `new_session: false` beside a session is fine.
    if (session && fresh) return std::unexpected(std::string("pass `session` or `new_session: true`, not both"));
    return request::Ask{std::move(agent), std::move(checked), std::move(session), fresh};
}

Explained<TorvaneRequest> decide_args(const Json& a) {
    auto assignment = TALLOWIN_TRY(req_uuid_value(a, "assignment"));
    static constexpr std::array<std::string_view, 3> kActions{"approve", "reject", "cancel"};
    auto action = TALLOWIN_TRY(explained(args::req_choice(a, "action", kActions)));
    auto reason = TALLOWIN_TRY(opt_str_max(a, "reason", 8'000));
    // req_choice was given the three words of kActions, so what is neither approve nor reject is
    // cancel. A word added to kActions needs its own case here, or it would be read as cancel.
    const auto chosen = action == "approve" ? DecideAction::Approve
                        : action == "reject" ? DecideAction::Reject
                                             : DecideAction::Cancel;
    // Approve and cancel may carry a reason; reject must.
    if (chosen == DecideAction::Reject && !reason)
        return std::unexpected(std::string("rejecting needs a `reason` — the agent reads it to know what to change"));
    return request::Decide{assignment, chosen, std::move(reason)};
}

Explained<TorvaneRequest> answer_args(const Json& a) {
    auto assignment = TALLOWIN_TRY(req_uuid_value(a, "assignment"));
    auto question = TALLOWIN_TRY(req_uuid_value(a, "question"));
    auto answer = TALLOWIN_TRY(opt_str_max(a, "answer", 8'000));
    auto options = TALLOWIN_TRY(option_numbers(a));
    // Exactly one of the two has to be given. An empty `options` list counts as not given, so
    // `answer` with `options: []` passes and `options: []` alone is reported as missing. Option
    // number 0 is a real choice, which is why the list's emptiness is tested and not its values.
    if (answer && !options.empty()) return std::unexpected(std::string("pass `answer` or `options`, not both"));
    if (!answer && options.empty())
        return std::unexpected(
            std::string("missing `answer` (or `options`, the option numbers for a choice question)"));
    return request::Answer{assignment, question, std::move(answer), std::move(options)};
}

} // namespace

Explained<std::string> check_max_len(std::string text, std::string_view key, std::size_t max_chars) {
    // Counts characters, so text in multi-byte scripts gets the same allowance as ASCII. A text of
    // exactly max_chars passes.
    if (const std::size_t count = util::char_count(text); count > max_chars)
        return std::unexpected(fmt::format("`{}` is {} characters — keep it under {}", key, count, max_chars));
    return text;
}

// Reads in order of certainty: UUID first, then name#discriminator, then the whole text as a name.
// Text that fits neither of the first two forms is kept as a plain name, leaving it to
// resolve_agent to find it or not.
Explained<AgentRef> parse_agent(std::string_view text) {
    std::string_view t = base::trim(text);
    while (t.starts_with('@')) t.remove_prefix(1);
    // Trimmed again because removing the mention sign can expose blanks: "@ Scout" becomes
    // "Scout". A text of nothing but "@" signs ends up empty and is refused.
    t = base::trim(t);
    if (t.empty()) return std::unexpected(std::string("`agent` is empty"));
    if (const std::size_t count = util::char_count(t); count > kAgentChars)
        return std::unexpected(
            fmt::format("`agent` is {} characters — pass the agent's name, name#discriminator, or id", count));
    // Walks by code point, not by byte, so control characters encoded in several bytes are found
    // too.
    for (std::size_t at = 0; at < t.size();) {
        const auto ch = base::decode_utf8(t, at);
        if (base::is_control(ch.cp))
            return std::unexpected(std::string("`agent` has control characters in it — pass the agent's name or id"));
        at += ch.length;
    }
    if (util::is_uuid(t)) return AgentRef(*torvane_sdk::Uuid::parse(t));
    // The last "#" splits, and only when a short alphanumeric tag follows it. "C# helper#2" gives
    // name "C# helper" and tag "2"; in "C# helper" the tag would be " helper", whose blank
    // disqualifies it, so the whole text stays the name.
    if (const std::size_t hash = t.rfind('#'); hash != std::string_view::npos) {
        const std::string_view name = base::trim(t.substr(0, hash));
        const std::string_view tag = t.substr(hash + 1);
        if (!name.empty() && !tag.empty() && tag.size() <= 8 && std::ranges::all_of(tag, is_ascii_alnum))
            return AgentRef(AgentName{std::string(name), std::string(tag)});
    }
    return AgentRef(AgentName{std::string(t), std::nullopt});
}

bool usable_session_id(std::string_view id) {
    // The length test has to come first: front() on an empty view is undefined. Sizes here are
    // bytes, which equal characters because non-ASCII bytes fail the last test.
    return id.size() >= 8 && id.size() <= 128 && is_ascii_alnum(id.front()) &&
           std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

Explained<std::optional<std::string>> opt_session(const Json& a) {
    auto text = TALLOWIN_TRY(explained(args::opt_str(a, "session")));
    if (!text) return std::nullopt;
    // Checking the shape tells nothing about whether the session exists; for ask, choose_session
    // looks it up in the agent's list.
    if (!usable_session_id(*text))
        return std::unexpected(fmt::format("`session` is not a torvane session id (`{}`) — torvane.sessions lists them",
                                           util::one_line(*text, 60)));
    return text;
}

// Accepts a single number, a comma-separated string or an array, so 2, "0, 2" and [0, 2] all work.
// Absent, null and an empty array or string give an empty list, and callers decide whether that is
// an error.
Explained<std::vector<std::uint64_t>> option_numbers(const Json& a) {
    const Json* value = a.is_object() ? a.find("options") : nullptr;
    std::vector<std::uint64_t> numbers;
    if (!value || value->is_null()) return numbers;
    const auto add = [&](Explained<std::uint64_t> n) -> Explained<void> {
        if (!n) return std::unexpected(std::move(n).error());
        // Duplicates are dropped and first-seen order is kept, so [2, 0, 2] becomes {2, 0}. The
        // first bad entry ends the whole read.
        if (std::ranges::find(numbers, *n) == numbers.end()) numbers.push_back(*n);
        return {};
    };
    // Floats are let in here so that they get option_number's message about option numbers and not
    // the one about needing a list.
    if (value->kind() == base::json::Kind::Integer || value->kind() == base::json::Kind::Float) {
        if (auto done = add(option_number(*value, "options")); !done) return std::unexpected(done.error());
    } else if (const std::string* text = value->as_string()) {
        for (std::string_view piece : options_pieces(*text))
            if (auto done = add(option_number(Json(piece), "options")); !done) return std::unexpected(done.error());
    } else if (const auto* list = value->as_array()) {
        // The index goes into the name, so a refusal points at the entry, as in `options[1]`.
        for (std::size_t i = 0; i < list->size(); ++i)
            if (auto done = add(option_number((*list)[i], fmt::format("options[{}]", i))); !done)
                return std::unexpected(done.error());
    } else {
        return std::unexpected(std::string("`options` must be a list of option numbers, like [0, 2]"));
    }
    // Applied after duplicates are gone, so it limits distinct numbers: 60 copies of option 1 pass
    // as one.
    if (numbers.size() > kMostOptions)
        return std::unexpected(fmt::format("`options` names {} options — a question has far fewer", numbers.size()));
    return numbers;
}

std::string name_tally(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const std::string& raw : names) {
        // Cleaned before counting, so names that differ just in what one_line removes or cuts are
        // tallied together.
        std::string name = util::one_line(raw, 60);
        auto found = std::ranges::find(counts, name, &std::pair<std::string, std::size_t>::first);
        if (found == counts.end()) counts.emplace_back(std::move(name), 1);
        else ++found->second;
    }
    std::vector<std::string> shown;
    // Shows the first 12 distinct names; later ones are left out without a mark.
    for (std::size_t i = 0; i < counts.size() && i < 12; ++i)
        shown.push_back(counts[i].second == 1 ? counts[i].first
                                              : fmt::format("{} ×{}", counts[i].first, counts[i].second));
    return fmt::format("{}", fmt::join(shown, ", "));
}

// The names are compared in full, prefix included. A new verb needs a branch here and an
// alternative in TorvaneRequest; without the branch it is answered as an unknown tool.
Explained<TorvaneRequest> read_request(std::string_view verb, const Json& a) {
    if (verb == "torvane.agents") {
        auto query = TALLOWIN_TRY(opt_str_max(a, "query", 200));
        return request::Agents{std::move(query)};
    }
    if (verb == "torvane.agent") {
        auto agent = TALLOWIN_TRY(req_agent(a));
        return request::Agent{std::move(agent)};
    }
    if (verb == "torvane.runs") return runs_args(a);
    if (verb == "torvane.sessions") {
        auto agent = TALLOWIN_TRY(req_agent(a));
        auto n = TALLOWIN_TRY(limit(a, 10, 50));
        return request::Sessions{std::move(agent), n};
    }
    if (verb == "torvane.history") return history_args(a);
    if (verb == "torvane.knowledge") return knowledge_args(a);
    if (verb == "torvane.assignments") {
        auto agent = TALLOWIN_TRY(req_agent(a));
        auto waiting = TALLOWIN_TRY(flag(a, "waiting"));
        return request::Assignments{std::move(agent), waiting};
    }
    if (verb == "torvane.assignment") {
        auto id = TALLOWIN_TRY(req_uuid_value(a, "assignment"));
        return request::Assignment{id};
    }
    if (verb == "torvane.ask") return ask_args(a);
    if (verb == "torvane.run_cancel") {
        auto agent = TALLOWIN_TRY(req_agent(a));
        auto run = TALLOWIN_TRY(req_uuid_value(a, "run"));
        return request::RunCancel{std::move(agent), run};
    }
    if (verb == "torvane.assignment_decide") return decide_args(a);
    if (verb == "torvane.answer") return answer_args(a);
    // The name comes from the caller, so it is flattened and shortened before being quoted back.
    return std::unexpected(fmt::format("unknown tool `{}`", util::one_line(verb, 60)));
}

} // namespace tallowin::plugins::torvane
