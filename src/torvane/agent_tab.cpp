// The agent tab's turns: a message sent as one streamed turn, and the turn's
// events folded into the transcript.

#include "torvane/agent_tab.hpp"

#include "torvane/shared.hpp"

#include "base/text.hpp"
#include "torvane-sdk/client.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tallowin::torvane {

std::string agent_title(std::string_view name, std::string_view tag) {
    return tag.empty() ? std::string(name) : fmt::format("{}#{}", name, tag);
}

// The box is shared by the tab and the turn's callback, so whichever lets go last frees it. The
// mutex guards all three fields; the two flags let each end learn that the other has left without
// waiting for it.
struct TurnInbox {
    std::mutex mutex;
    std::vector<ChatEvent> events;
    bool sender_gone = false;
    bool receiver_gone = false;
};

namespace {

// Held by the turn's event callback: its end is the sender's end.
struct InboxSender {
    std::shared_ptr<TurnInbox> inbox;
    explicit InboxSender(std::shared_ptr<TurnInbox> to) : inbox(std::move(to)) {}
    InboxSender(const InboxSender&) = delete;
    InboxSender& operator=(const InboxSender&) = delete;
    // Runs when the last copy of the callback is gone. Any event was pushed before this flag is
    // set, so a reader that sees the flag under the lock also sees the last event.
    ~InboxSender() {
        std::lock_guard lock(inbox->mutex);
        inbox->sender_gone = true;
    }
    bool send(ChatEvent event) const {
        std::lock_guard lock(inbox->mutex);
        // The refusal travels back through the callback as false, which makes the turn stop
        // producing.
        if (inbox->receiver_gone) return false;
        inbox->events.push_back(std::move(event));
        return true;
    }
};

} // namespace

TorvaneTab::TorvaneTab(AgentSummary who, std::optional<std::string> saved_session,
                       std::shared_ptr<TorvaneShared> shared)
    : agent(std::move(who)), shared_(std::move(shared)) {
    // Only the test is trimmed: a blank id counts as no session, while any other is kept exactly
    // as given.
    if (saved_session && !base::trim(*saved_session).empty()) {
        session = std::move(saved_session);
        lines.push_back({TranscriptLine::Note{std::string(kResumeNote)}});
    }
}

TorvaneTab::~TorvaneTab() { end_turn(); }

// Also called on an idle tab, where there is no inbox to mark. The lock's scope closes before
// inbox_ is reset, because that reset may free the mutex itself.
void TorvaneTab::end_turn() {
    if (inbox_) {
        std::lock_guard lock(inbox_->mutex);
        inbox_->receiver_gone = true;
    }
    inbox_.reset();
    // Dropping the thread ends the turn; it is never waited for.
    turn_.reset();
    status.reset();
}

// Two Text events "Hel" and "lo" in a row give one Assistant line "Hello". A Tool or Note line in
// between makes the next Text start a new line.
bool TorvaneTab::apply(ChatEvent event) {
    struct Apply {
        TorvaneTab& tab;
        bool operator()(ChatEvent::Text& e) const {
            tab.status.reset();
            if (!tab.lines.empty())
                if (auto* last = std::get_if<TranscriptLine::Assistant>(&tab.lines.back().value)) {
                    last->text += e.text;
                    return false;
                }
            tab.lines.push_back({TranscriptLine::Assistant{std::move(e.text)}});
            return false;
        }
        bool operator()(ChatEvent::ToolCall& e) const {
            tab.status = fmt::format("running {}…", e.name);
            tab.lines.push_back({TranscriptLine::Tool{std::move(e.name), std::move(e.arguments)}});
            return false;
        }
        bool operator()(ChatEvent::Notice& e) const {
            // Copied here because the next line moves the text away.
            tab.status = e.text;
            tab.lines.push_back({TranscriptLine::Note{std::move(e.text)}});
            return false;
        }
        bool operator()(ChatEvent::Done& e) const {
            // An event without an id leaves the known session in place for the next message.
            if (e.session_id) tab.session = std::move(e.session_id);
            if (e.input_tokens != 0 || e.output_tokens != 0)
                tab.lines.push_back({TranscriptLine::Note{fmt::format("{} in / {} out", e.input_tokens, e.output_tokens)}});
            return true;
        }
        bool operator()(ChatEvent::Error& e) const {
            tab.error = e.text;
            tab.lines.push_back({TranscriptLine::Error{std::move(e.text)}});
            return true;
        }
    };
    return std::visit(Apply{*this}, event.value);
}

// Called with no turn running, it does nothing. The swap keeps the lock short, so the turn can go
// on delivering while the events are applied.
void TorvaneTab::take_events() {
    if (!inbox_) return;
    std::vector<ChatEvent> taken;
    bool sender_gone = false;
    {
        std::lock_guard lock(inbox_->mutex);
        taken.swap(inbox_->events);
        // Read under the same lock as the swap: if the sender is gone, everything it left is
        // already in taken.
        sender_gone = inbox_->sender_gone;
    }
    bool over = false;
    // apply stands on the left of || so that it runs for the events after a final one too.
    for (auto& event : taken) over = apply(std::move(event)) || over;
    // A sender that left without Done or Error also ends the turn, or the tab would stay waiting.
    // end_turn locks the same mutex, so the lock above must be released by now.
    if (over || sender_gone) end_turn();
}

void TorvaneTab::send() {
    const std::string message(base::trim(input));
    if (message.empty() || inbox_) return;
    lines.push_back({TranscriptLine::User{message}});
    input.clear();
    error.reset();
    status = "thinking…";
    // From here waiting() is true and a second send is refused until end_turn clears the inbox.
    inbox_ = std::make_shared<TurnInbox>();
    auto client = shared_ ? shared_->signed_in_client() : nullptr;
    if (!client) {
        {
            std::lock_guard lock(inbox_->mutex);
            // The failure takes the same road as a real turn's: the next take_events shows it and
            // ends the turn.
            inbox_->events.push_back({ChatEvent::Error{std::string(kNotConfigured)}});
            inbox_->sender_gone = true;
        }
        if (shared_) shared_->repaint();
        return;
    }
    ChatTurn turn;
    // A std::function must be copyable and InboxSender is not, so the copies share one sender.
    auto sender = std::make_shared<const InboxSender>(inbox_);
    turn.events = [sender](ChatEvent e) { return sender->send(std::move(e)); };
    turn.message = message;
    // Read before the next statement moves the client away.
    turn.grpc_url = client->grpc_url();
    turn.client = std::move(client);
    turn.session_id = session;
    turn.repaint = shared_->repaint_handle();
    turn.agent_id = base::uuid_text(agent.id);
    turn_.emplace(std::move(turn));
}

} // namespace tallowin::torvane
