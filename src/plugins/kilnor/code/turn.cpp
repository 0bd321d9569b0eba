/*
 * Condenses a Dunmark's event stream into one DunmarkTurn. read_turn_stream pulls events from an
 * SseReader and hands each to apply, which reads the JSON payload into a DunmarkFrame and updates
 * the turn according to its kind. The loop stops when apply returns false, the stream ends or a
 * read fails, and in each case the caller gets what was gathered so far.
 */
#include "plugins/kilnor/code/turn.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <limits>

namespace kc = tallowin::plugins::kilnor_code;

template <> struct base::json::Record<kc::DunmarkFrame> {
    using R = kc::DunmarkFrame;
    static constexpr std::string_view name = "DunmarkFrame";
    static constexpr auto fields = std::tuple{
        field("type", &R::type, Default | NullIsDefault),
        field("text", &R::text, Default),
        field("tool", &R::tool, Default),
        field("ok", &R::ok, Default),
        field("vibeId", &R::vibe_id, Default),
        field("branch", &R::branch, Default),
        field("title", &R::title, Default),
        field("instanceId", &R::instance_id, Default),
        field("inputTokens", &R::input_tokens, Default),
        field("outputTokens", &R::output_tokens, Default),
        field("messageId", &R::message_id, Default),
    };
};

namespace tallowin::plugins::kilnor_code {

namespace {

constexpr std::string_view kTimedOut = "the turn ran out of time before the Dunmark finished";
constexpr std::string_view kCut = "the stream passed its size cap and was cut";

bool blank(std::string_view text) { return base::trim(text).empty(); }

// Sums saturate rather than wrap.
std::int64_t add_tokens(std::int64_t sum, std::int64_t more) {
    // more must be positive, since a negative one would overflow top - more; apply checks this
    // before both calls.
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    return sum > top - more ? top : sum + more;
}

void add_name(std::vector<std::string>& names, const std::optional<std::string>& tool) {
    if (!tool || names.size() >= kTurnToolCap) return;
    const std::string_view name = base::trim(*tool);
    if (name.empty() || std::ranges::find(names, name) != names.end()) return;
    names.emplace_back(name);
}

void add_text(DunmarkTurn& turn, std::string_view more) {
    if (turn.text.size() + more.size() <= kTurnTextCap) {
        turn.text.append(more);
        return;
    }
    turn.text_cut = true;
    // Here more is longer than room, so more[room] is in bounds. With room 2 and "a€", whose bytes
    // are 61 E2 82 AC, more[2] is a continuation byte, room drops to 1 and only "a" is added.
    std::size_t room = kTurnTextCap - turn.text.size();
    // Back off to a character boundary: a character that does not fit is left out whole.
    while (room > 0 && (static_cast<unsigned char>(more[room]) & 0xC0) == 0x80)
        --room;
    turn.text.append(more.substr(0, room));
}

// False once the turn is finished.
bool apply(DunmarkTurn& turn, const SseEvent& event) {
    DunmarkFrame frame;
    if (auto read = base::json::from_text<DunmarkFrame>(event.data)) {
        frame = std::move(*read);
    } else {
        // An error event may carry plain text, and its raw data then becomes the message. Any
        // other unreadable event is skipped and reading goes on.
        if (event.event != "error" || blank(event.data)) return true;
        frame.type = "error";
        frame.text = event.data;
    }
    // The payload's type outranks the event name: {"type":"done"} under "message" finishes the
    // turn.
    const std::string_view kind = blank(frame.type) ? std::string_view(event.event) : std::string_view(frame.type);
    if (kind == "text" || kind == "delta" || kind == "token") {
        if (frame.text) add_text(turn, *frame.text);
    } else if (kind == "vibe") {
        if (frame.vibe_id && !blank(*frame.vibe_id))
            turn.vibe = TurnVibe{*frame.vibe_id, frame.branch.value_or(""), frame.title.value_or("")};
    } else if (kind == "dispatched") {
        // Set even without an id, so an empty string still says the turn was handed off.
        turn.dispatched = frame.instance_id.value_or("");
    } else if (kind == "usage") {
        if (frame.input_tokens && *frame.input_tokens > 0)
            turn.input_tokens = add_tokens(turn.input_tokens, *frame.input_tokens);
        if (frame.output_tokens && *frame.output_tokens > 0)
            turn.output_tokens = add_tokens(turn.output_tokens, *frame.output_tokens);
    } else if (kind == "error") {
        // Reading goes on after an error, and a later one replaces it.
        turn.error = frame.text && !blank(*frame.text) ? *frame.text : "the Dunmark reported an error";
    } else if (kind == "tool_start") {
        add_name(turn.tools, frame.tool);
    } else if (kind == "tool_end") {
        // A missing ok is not equal to false, so it doesn't count as a failure.
        if (frame.ok == false) add_name(turn.failed_tools, frame.tool);
    } else if (kind == "done" || kind == "end") {
        turn.finished = true;
        // Takes the larger value, not the sum: usage events of 100 and 50 make 150, and a final
        // 150 leaves it at 150 instead of 300.
        if (frame.input_tokens) turn.input_tokens = std::max(turn.input_tokens, *frame.input_tokens);
        if (frame.output_tokens) turn.output_tokens = std::max(turn.output_tokens, *frame.output_tokens);
        return false;
    }
    return true;
}

} // namespace

DunmarkTurn read_turn_stream(std::unique_ptr<ByteReader> body) {
    DunmarkTurn turn;
    SseReader reader(std::move(body), kTurnStreamCap);
    for (;;) {
        auto next = reader.next_event();
        if (!next) {
            turn.stopped =
                error_is_timeout(next.error()) ? std::string(kTimedOut) : "the stream broke: " + next.error().message;
            return turn;
        }
        if (!*next) {
            // A plain end before "done" leaves stopped empty and finished false; only the cap gets
            // a reason here.
            if (reader.cut()) turn.stopped = std::string(kCut);
            return turn;
        }
        if (!apply(turn, **next)) return turn;
    }
}

} // namespace tallowin::plugins::kilnor_code
