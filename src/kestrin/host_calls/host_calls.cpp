/*
 * Runs one pass over the outboxes of kestrin tiles and answers what they asked. A host call goes
 * through the grant check first; a read-only verb is then answered from a cache that lives for the
 * pass, while an acting verb is turned into a readable ask, put through the gate and parked on its
 * tile as the pending request. A later pass finds the approval in the outbox and carries the ask
 * out on the desktop, looking again at the shell or tile it names. Refusals go back as error
 * answers under the id of the call.
 */
#include "kestrin/host_calls/host_calls.hpp"

#include "kestrin/verbs/answers.hpp"
#include "kestrin/verbs/catalog.hpp"
#include "platform/helpers.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <map>
#include <system_error>

namespace tallowin::kestrin::host_calls {

namespace {

constexpr std::string_view kCallsLog = "tallowin::kestrin::view";

namespace ti = kestrin_runtime::tile_input;
namespace kv = kestrin_verbs;

// These two lists are the whole set of verbs: verb_of refuses a name in neither, and the list a
// verb is in decides whether the person is asked.
constexpr std::string_view kReadOnly[] = {"tiles.list", "agents.list", "activity.recent", "meters.read", "theme.read"};
constexpr std::string_view kActing[] = {"shell.open", "shell.type", "clipboard.write", "tile.focus"};

// The result of the send is dropped, so an answer that can't be delivered doesn't stop the pass.
void send_answer(tile::KestrinTile& t, bool ok, std::uint32_t id, const std::string& json) {
    (void)t.send(ti::HostCallAnswer{ok, id, std::vector<std::uint8_t>(json.begin(), json.end())});
}

tile::KestrinTile* find(std::span<const CallingTile> tiles, std::uint64_t id) {
    const auto it = std::ranges::find(tiles, id, &CallingTile::id);
    return it == tiles.end() ? nullptr : it->tile;
}

// The grants kept on the tile win over those in its Granted state; null when neither is there. The
// pointer leads into the tile, so it is good only while those fields stay as they are.
const tile::GrantedAsks* grants_in_force(const tile::KestrinTile& t) {
    if (t.grants) return &*t.grants;
    if (const auto* granted = std::get_if<tile::tile_state::Granted>(&t.state)) return &granted->asks;
    return nullptr;
}

bool is_folder(const std::filesystem::path& folder) {
    // With an error_code, a missing or unreadable folder gives false and doesn't throw.
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

// The folder as the person reads it: "~" for home, one clean line.
std::string shown_folder(const std::optional<std::filesystem::path>& folder) {
    // Only the wording says home: the request keeps its empty cwd, and open_shell is handed none.
    if (!folder) return "your home folder";
    return verbs::clean_text(platform::tilde_path(base::lossy_utf8(folder->string())), kShownFolderChars);
}

// The read-only answers of one pass, each computed at most once.
class ReadOnlyAnswers {
public:
    explicit ReadOnlyAnswers(const verbs::VerbSource& source) : source_(source) {}
    // The reference stays good as long as this object, since a std::map doesn't move its nodes. A
    // verb without an answer is stored as the text of a null value, so that too is computed once
    // and goes back as ok.
    const std::string& of(const std::string& verb) {
        auto it = known_.find(verb);
        if (it == known_.end()) {
            ++computed;
            it = known_.emplace(verb, verbs::answer_text(verbs::answer(verb, source_).value_or(nullptr))).first;
        }
        return it->second;
    }
    std::size_t computed = 0;

private:
    const verbs::VerbSource& source_;
    std::map<std::string, std::string, std::less<>> known_;
};

// The state of one pass. The tiles and the desktop are borrowed, so it must not outlive the call
// that made it, and one `now` serves each gate check.
class Pass {
public:
    Pass(std::span<const CallingTile> tiles, Desktop& desktop, Clock::time_point now)
        : tiles_(tiles), desktop_(desktop), now_(now), reads_(desktop.verb_source()) {}

    void host_call(std::uint64_t from, const tile::outbox::HostCall& call) {
        tile::KestrinTile* t = find(tiles_, from);
        // Grants can still be set on a tile that is loading, so granted() must hold as well.
        // Otherwise the call is dropped with no answer and isn't counted.
        const tile::GrantedAsks* grants = t && t->granted() ? grants_in_force(*t) : nullptr;
        if (!grants) return;
        const auto answered = [&](bool ok, const std::string& json) {
            base::log::debug(kCallsLog, "kestrins :: tab {} asked {}: {}", from, verbs::clean_text(call.method, 120),
                             ok ? "answered" : "refused");
            send_answer(*t, ok, call.id, json);
            ++counts.answered;
        };
        auto verb = verb_of(call.method, *grants);
        if (!verb) return answered(false, tile::error_answer(verb.error()));
        // The payload isn't looked at here, and the gate isn't involved, so these are answered
        // even while a request waits for the person.
        if (is_read_only(*verb)) return answered(true, reads_.of(*verb));
        auto request = kv::check_request(*verb, call.payload);
        if (!request) return answered(false, tile::error_answer(request.error()));
        // This comes before the gate because the gate records the time of what it lets through: a
        // request with nothing to act on must not use up one of the kAsksPerWindow places.
        auto ask = ask_for(std::move(*request), call.id, desktop_);
        if (!ask) return answered(false, tile::error_answer(ask.error()));
        base::log::debug(kCallsLog, "kestrins :: tab {} asked {}: put to the person", from,
                         verbs::clean_text(call.method, 120));
        if (auto refused = gate(gate_view(*t), t->recent_asks, now_)) {
            base::log::debug(kCallsLog, "kestrins :: {} asked to write; refused: {}", t->name, *refused);
            send_answer(*t, false, call.id, tile::error_answer(*refused));
            ++counts.answered;
            return;
        }
        // No answer is sent yet; the kestrin hears back under this id when approved() runs. The
        // gate has just turned away a tile with a waiting request, so nothing is overwritten.
        t->pending_request = std::move(*ask);
        t->request_shown_at = now_;
        if (t->repaint) t->repaint();
    }

    void approved(std::uint64_t from, const tile::HostCallAsk& ask) {
        tile::KestrinTile* t = find(tiles_, from);
        if (!t) return;
        // The action comes before the send, so it is done even when the kestrin has stopped
        // meanwhile.
        const auto done = carry_out(ask, desktop_);
        base::log::debug(kCallsLog, "kestrins :: tab {} was allowed a request: {}", from,
                         done ? "done" : done.error());
        send_answer(*t, done.has_value(), ask.id, done ? *done : tile::error_answer(done.error()));
        ++counts.answered;
    }

    PassCounts counts;

    std::size_t computed() const { return reads_.computed; }

private:
    std::span<const CallingTile> tiles_;
    Desktop& desktop_;
    Clock::time_point now_;
    ReadOnlyAnswers reads_;
};

} // namespace

std::string done_answer(std::optional<std::uint64_t> tile) {
    base::json::Object o;
    o.push_back(base::json::Member{"ok", true});
    if (tile) o.push_back(base::json::Member{"tile", *tile});
    return base::json::write(base::json::Value(std::move(o)), base::json::Style::Compact);
}

std::expected<std::string, std::string> verb_of(std::string_view sent, const tile::GrantedAsks& grants) {
    const std::string name(base::trim(sent));
    // Both the capability and the exact name are needed. As this check stands first, a kestrin
    // learns whether a verb exists only for names it was granted.
    if (!grants.has(kestrin_runtime::Capability::HostCall) || !grants.host_calls.contains(name))
        return std::unexpected("this kestrin didn't ask to use that, so tallowin won't answer it");
    const auto colon = name.find(':');
    if (colon == std::string::npos) return std::unexpected("that isn't a request tallowin knows");
    // Split at the first colon: "other:thing" gives the surface "other". The view points into
    // name, which has to stay unchanged while it is used.
    const std::string_view surface = std::string_view(name).substr(0, colon);
    if (surface != verbs::kSurface)
        return std::unexpected("asking " + verbs::clean_text(surface, 60) + " isn't available in tallowin yet");
    // Nothing is trimmed after the colon, so "tallowin: tiles.list" gives " tiles.list" with its
    // space, which matches no verb.
    std::string verb = name.substr(colon + 1);
    if (!is_read_only(verb) && !is_acting(verb))
        return std::unexpected("tallowin doesn't have " + verbs::clean_text(name, 120));
    return verb;
}

bool is_read_only(std::string_view verb) { return std::ranges::find(kReadOnly, verb) != std::end(kReadOnly); }
bool is_acting(std::string_view verb) { return std::ranges::find(kActing, verb) != std::end(kActing); }

GateView gate_view(const tile::KestrinTile& t) {
    return {.on_screen = t.instance && t.sent_running == tile::Sent::True &&
                         std::holds_alternative<kestrin_runtime::instance_status::Running>(t.status),
            .waiting = t.pending_request.has_value(),
            .last_declined_at = t.last_declined_at};
}

std::optional<std::string> gate(const GateView& view, std::deque<Clock::time_point>& recent_asks,
                                Clock::time_point now) {
    if (!view.on_screen) return "this kestrin isn't on screen, so it can't ask for that now";
    if (view.waiting) return "this kestrin is already waiting on an answer; ask again after it";
    // A clock that went backwards counts as too soon.
    if (view.last_declined_at && (now < *view.last_declined_at || now - *view.last_declined_at < kGapAfterNo))
        return "the person just said no; ask again in a moment";
    // The oldest ask is at the front. One exactly 60 s old is dropped and one 59 s old still
    // counts. A stamp later than now stops the loop and goes on counting.
    while (!recent_asks.empty() && recent_asks.front() <= now && now - recent_asks.front() >= kAskWindow)
        recent_asks.pop_front();
    // With five left the request goes through and becomes the sixth; with six it is refused and
    // the list stays at six.
    if (recent_asks.size() >= kAsksPerWindow) return "this kestrin is asking to do things too often; ask again in a minute";
    recent_asks.push_back(now);
    return std::nullopt;
}

// The request is taken by value because a missing cwd is filled in here, and that filled-in
// request is what carry_out later works from.
std::expected<tile::HostCallAsk, std::string> ask_for(kv::HostRequest request, std::uint32_t id,
                                                      const Desktop& desktop) {
    tile::HostCallAsk ask;
    ask.id = id;
    if (auto* open = std::get_if<kv::ShellOpen>(&request)) {
        // Resolved now: the shell opens where the person was told, wherever they are by the yes.
        if (!open->cwd)
            if (const auto shell = desktop.shell_tile()) open->cwd = shell->folder;
        ask.title = "open a new shell in " + shown_folder(open->cwd);
        if (open->command) {
            ask.text = *open->command;
            ask.note = "It's typed at the new shell's prompt and waits there: nothing runs until you press Enter.";
        }
    } else if (const auto* type = std::get_if<kv::ShellType>(&request)) {
        const auto shell = desktop.shell_tile();
        if (!shell) return std::unexpected("there's no shell open to type into");
        if (!desktop.shell_idle(shell->id))
            return std::unexpected("that shell is running something; it can only be typed into at its prompt");
        ask.title = "type into " + (shell->name.empty() ? std::string("a shell") : shell->name);
        ask.text = type->text;
        ask.note = "It isn't run: you press Enter yourself, in that shell.";
        // The shell is fixed by id now: if the person has moved to another one by the yes, the
        // text still goes to the shell named in the title.
        ask.tile = shell->id;
    } else if (const auto* copy = std::get_if<kv::ClipboardWrite>(&request)) {
        ask.title = "put this on your clipboard";
        ask.text = copy->text;
    } else {
        // What is left after the three kinds above. std::get throws if a new kind of request gets
        // here without a branch of its own.
        const auto focus = std::get<kv::TileFocus>(request);
        const auto name = desktop.open_tile_name(focus.id);
        if (!name) return std::unexpected("there's no open tile with that id");
        ask.title = "move the keyboard to " + *name;
        ask.tile = focus.id;
    }
    // Moved last, since open, type and copy point into request.
    ask.request = std::move(request);
    return ask;
}

std::expected<std::string, std::string> carry_out(const tile::HostCallAsk& ask, Desktop& desktop) {
    // An ask without its request is only wording, and nothing is carried out from wording.
    if (!ask.request) return std::unexpected("that request can't be carried out");
    const kv::HostRequest& request = *ask.request;
    if (const auto* open = std::get_if<kv::ShellOpen>(&request)) {
        // ask_for doesn't test the folder, so one deleted while the person was deciding is noticed
        // here.
        if (open->cwd && !is_folder(*open->cwd)) return std::unexpected("there's no such folder");
        const auto id = desktop.open_shell(open->cwd, open->command);
        if (!id) return std::unexpected("the shell didn't start");
        return done_answer(*id);
    }
    if (const auto* type = std::get_if<kv::ShellType>(&request)) {
        // Asked before shell_idle, so that a closed shell is reported as closed and not as busy.
        if (!ask.tile || !desktop.terminal_open(*ask.tile)) return std::unexpected("that shell has closed");
        if (!desktop.shell_idle(*ask.tile)) return std::unexpected("that shell is running something now");
        // Once the text is in, the request counts as done, whether or not the focus that follows
        // succeeds.
        desktop.type_into(*ask.tile, type->text);
        (void)desktop.focus(*ask.tile);
        return done_answer(*ask.tile);
    }
    if (const auto* copy = std::get_if<kv::ClipboardWrite>(&request)) {
        desktop.copy(copy->text);
        return done_answer(std::nullopt);
    }
    const auto focus = std::get<kv::TileFocus>(request);
    // focus alone would also accept a held tile; looking up the name first limits this to open
    // ones.
    if (!desktop.open_tile_name(focus.id) || !desktop.focus(focus.id)) return std::unexpected("that tile has closed");
    return done_answer(focus.id);
}

PassCounts answer_host_calls(std::span<const CallingTile> tiles, Desktop& desktop, Clock::time_point now) {
    Pass pass(tiles, desktop, now);
    for (const CallingTile& calling : tiles) {
        // Taken whole first: a yes carried out may add items to another tile.
        std::vector<tile::OutboxItem> items;
        std::erase_if(calling.tile->outbox, [&](tile::OutboxItem& item) {
            // A kept item must not be moved from, so this test comes before the push_back.
            if (std::holds_alternative<tile::outbox::SaveGrant>(item) ||
                std::holds_alternative<tile::outbox::Reopen>(item))
                return false;
            items.push_back(std::move(item));
            return true;
        });
        // An item added meanwhile to a tile further on in the span is taken in this pass; one
        // added to this tile or an earlier one waits for the next.
        for (const tile::OutboxItem& item : items) {
            if (const auto* call = std::get_if<tile::outbox::HostCall>(&item)) pass.host_call(calling.id, *call);
            else if (const auto* approved = std::get_if<tile::outbox::Approved>(&item))
                pass.approved(calling.id, approved->request);
        }
    }
    pass.counts.read_only_computed = pass.computed();
    return pass.counts;
}

} // namespace tallowin::kestrin::host_calls
